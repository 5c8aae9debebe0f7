/*
 * Sends one mail per call through an SMTP client and reports the outcome as a result plus a text.
 * The server settings come from the common setup or from the module's own fields; AssignSMTPSetup
 * copies them into the client, and SendSMTPMsg calls it first whenever DmSMTPSetupUpdate is
 * raised. A send then checks the attachment's size, expands the macros into a message, opens a
 * session, logs in, sends and closes again. Client and port knock object are members shared by
 * these steps, so sends on one module must not overlap.
 */
#include "DmSMTP.h"

#include "Crypto.h"
#include "GlobalDebug.h"
#include "GlobalLists.h"
#include "MailMacros.h"
#include "SimpleMime.h"

#include <QFileInfo>

#include <exception>

namespace {

QString Trimmed(const char* what)
{
    return QString::fromLocal8Bit(what).trimmed();
}

// The control text writes true as "-1" and false as "0".
QString Flag(bool b)
{
    return b ? QStringLiteral("-1") : QStringLiteral("0");
}

// The numbers run from 0, lowest, to 4, highest. 2 and anything out of range mean Normal, so a bad
// setting does not stop a mail.
TMailPriority PriorityOf(int value)
{
    switch (value) {
        case 0:
            return TMailPriority::Lowest;
        case 1:
            return TMailPriority::Low;
        case 3:
            return TMailPriority::High;
        case 4:
            return TMailPriority::Highest;
        default:
            return TMailPriority::Normal;
    }
}

// Takes text whose macros are already expanded, so one macro may bring several addresses. Each
// address is cleaned after the split, and entries left empty by that are dropped.
QStringList Addresses(const QString& expanded)
{
    TStringList list;
    AddressTextToList(expanded, &list);
    QStringList out;
    for (int i = 0; i < list.Count(); ++i) {
        const QString item = HeaderSafe(list[i]).trimmed();
        if (!item.isEmpty()) out << item;
    }
    return out;
}

}  // namespace

// The mail data gets this module as parent and is deleted with it by Qt. Port 25 is the default
// until a setting replaces it.
TDmSMTP::TDmSMTP(QObject* parent)
    : TDmDeliverySettings(parent),
      TMailServerLogin(25, kDefaultMailSSLVersions),
      TConnectionKnock(this),
      FMailData(new TDmMailData(this))
{
    FMailData->setObjectName(QStringLiteral("MailData"));
    ElSMTP.SocketTimeout = 60000;
    // Only with UseCtrlInfo: without it the failure reaches the log through
    // the send's own text.
    ElSMTP.OnError = [this](int code, bool fatal, bool remote) {
        if (UseCtrlInfo) AddTlsAlert(QString(), code, fatal, remote, true);
    };
    cdsRegexFile.SetActive(false);
    cdsRegexDir.SetActive(false);
}

TDmSMTP::~TDmSMTP() = default;

// A source of another class is left to the base class. The two rename tables are copied by
// content, so each module keeps its own table objects. The password is copied as stored, not
// decrypted.
void TDmSMTP::Assign(const TPersistent& source)
{
    const auto* o = dynamic_cast<const TDmSMTP*>(&source);
    if (!o) {
        TPersistent::Assign(source);
        return;
    }
    Address = o->Address;
    CaseId = o->CaseId;
    DelExtention = o->DelExtention;
    DelPrefix = o->DelPrefix;
    EHLODomain = o->EHLODomain;
    AllowAuth = o->AllowAuth;
    AllowAuthWithoutTLS = o->AllowAuthWithoutTLS;
    Password = o->Password;
    Port = o->Port;
    RegExDir = o->RegExDir;
    RegExDirCheck = o->RegExDirCheck;
    FRegExDirData->Assign(*o->FRegExDirData);
    RegExDirIfExist = o->RegExDirIfExist;
    RegExFile = o->RegExFile;
    RegExFileCheck = o->RegExFileCheck;
    FRegExFileData->Assign(*o->FRegExFileData);
    Retries = o->Retries;
    RetriesTime = o->RetriesTime;
    SSLMode = o->SSLMode;
    SSLVersions = o->SSLVersions;
    UseCommonSetup = o->UseCommonSetup;
    UseDebug = o->UseDebug;
    Username = o->Username;
}

// More than a plain read: with UsePortKnock it also sets up ElPortKnock and notes the outcome in
// KnockApplied. The password leaves here decrypted, so the returned values do not belong in a log.
TMailServerValues TDmSMTP::OwnValues()
{
    TMailServerValues v;
    v.Address = Address;
    v.Port = Port;
    v.Username = Username;
    v.Password = GetDecUserPassword();
    v.SSLMode = SSLMode;
    v.SSLVersions = SSLVersions;
    v.EHLODomain = EHLODomain;
    v.AllowAuth = AllowAuth;
    v.AllowAuthWithoutTLS = AllowAuthWithoutTLS;
    v.Proxy = Proxy();
    v.UsePortKnock = UsePortKnock;
    v.SASLMechanism = SASLMechanism;
    if (UsePortKnock) v.KnockApplied = FKnockKnock->AssignSetup(ElPortKnock);
    return v;
}

// Returns false instead of throwing, since SendSMTPMsg uses the result to decide whether the setup
// stays due.
bool TDmSMTP::AssignSMTPSetup()
{
    try {
        TMailServerValues v;
        // When there is no common setup object, the module's own values serve even with
        // UseCommonSetup. The shared_ptr keeps the common object alive while it is read.
        std::shared_ptr<TDmSMTPSetup> common = UseCommonSetup ? DmSMTPSetup() : nullptr;
        if (common) {
            common->LockCS();
            // The lock is held only while the values are copied. An exception has to release it
            // before travelling on to the outer handlers, or the next user of the common setup
            // would wait for ever.
            try {
                v = common->Values(&ElPortKnock);
            } catch (...) {
                common->UnlockCS();
                throw;
            }
            common->UnlockCS();
        } else {
            v = OwnValues();
        }
        // Works on the copy, after the lock is released.
        ApplyMailServerValues(v, ElSMTP, &ElPortKnock);
        return true;
    } catch (const std::exception& e) {
        Debug(QStringLiteral("AssignSMTPSetup Exception: ") + Trimmed(e.what()));
        return false;
    } catch (...) {
        return false;
    }
}

bool TDmSMTP::InitTables(QString& error)
{
    return InitRenameTables(RegExFile, *FRegExFileData, RegExDir, *FRegExDirData, error);
}

// Returns true also when no session was open.
bool TDmSMTP::DoDisconnect()
{
    if (ElSMTP.Active()) ElSMTP.Close(false);
    return true;
}

void TDmSMTP::Debug(const QString& text) const
{
    DebugLog(UseDebug, text);
}

// True means the server accepted the mail. _Info collects the error texts and starts empty; a call
// with _Mail false returns false and leaves it empty. The size limit is checked before a session
// is opened, so a file that must be attached but is too large costs no connection.
bool TDmSMTP::SendSMTPMsg(const QString& _StepInfo, bool _Mail, const QString& _RuleName,
                          TDmMailData* _MailData, const QString& _FileName, const QString& _ReadPath,
                          const QString& _ReadSubPath, const QString& _WritePath,
                          const QString& /*_FileChecksum*/, qint64 _FileSize, const QDateTime& _FileDateTime,
                          const QString& _AttachmentFileName, const QString& _AttachmentFileNameRenamed,
                          const QString& _RunTimeLog, quint32 _CounterValue, const TDmPSCVar* _PSCVar,
                          const QString& _CtrlInfo, QString& _Info, int attachmentFd)
{
    _Info.clear();
    if (!_Mail) return false;
    // Appends instead of replacing, so an attachment error is still readable after a later send
    // error. Each text starts on a new line.
    auto fail = [&](const QString& step, const QString& text) {
        _Info += QStringLiteral("\r\n") + text.trimmed();
        Debug(_StepInfo + step + text.trimmed());
    };
    bool result = false;
    // Every step is caught here: no failure leaves as an exception.
    try {
        // The caller's mail data goes before the module's own.
        TDmMailData* data = _MailData ? _MailData : FMailData;
        // 64 bits: a limit of 2 GiB and more is no overflow.
        const qint64 limit = qint64(data->MaxAttachment) * 1024;
        bool attach = data->Attachment;
        // MaxAttachment counts in units of 1024 bytes and 0 means no limit. With 10 the limit is
        // 10240: a file of 10240 bytes is attached, one of 10241 is not.
        if (attach && data->MaxAttachment != 0 && _FileSize > limit) {
            attach = false;
            Debug(_StepInfo + QStringLiteral(" SendSMTPMsg, FileSize ") + QString::number(_FileSize));
            Debug(_StepInfo + QStringLiteral(" SendSMTPMsg, Max. FileSize ") + QString::number(limit));
            Debug(_StepInfo + QStringLiteral(" SendSMTPMsg, Attachment too large"));
            if (RequireAttachment) {
                // Sent without it the file would reach nobody, and a move would remove it.
                _Info += QStringLiteral("\r\n") + _AttachmentFileName +
                         QStringLiteral(" not sent, Attachment too large: ") + QString::number(_FileSize) +
                         QStringLiteral(" bytes, limit ") + QString::number(limit);
                return false;
            }
        }

        // The flag is lowered only when the setup succeeded; after a failure the next send tries
        // again.
        if (DmSMTPSetupUpdate.load()) DmSMTPSetupUpdate.store(!AssignSMTPSetup());

        TElSimpleMIMEMessage message;
        message.Priority = PriorityOf(data->Priority);
        if (ElSMTP.SocketTimeout != 60000) ElSMTP.SocketTimeout = 60000;

        TMailMacroValues values;
        values.RuleName = _RuleName;
        values.FileName = _FileName;
        values.ReadPath = _ReadPath;
        values.ReadSubPath = _ReadSubPath;
        values.WritePath = _WritePath;
        values.FileSize = _FileSize;
        values.FileDateTime = _FileDateTime;
        values.AttachmentFileName = _AttachmentFileName;
        values.MaxAttachment = data->MaxAttachment;
        values.RunTimeLog = _RunTimeLog;
        values.CounterValue = _CounterValue;
        values.CtrlInfo = _CtrlInfo;
        values.PSCVar = _PSCVar;
        // Refers to values, which therefore must be filled before the first expansion.
        auto expand = [&](const QString& text) { return ExpandMailMacros(text, values); };

        // Header values lose their control characters: a file name with
        // CR LF cannot add a field. The envelope is taken from these lists.
        const QStringList from = Addresses(expand(data->From));
        // A mail has one sender: of several addresses in From the first is used, for the reply
        // address too.
        message.From = from.isEmpty() ? QString() : from.first();
        message.ReplyTo = message.From;
        message.To = Addresses(expand(data->Too));
        message.Cc = Addresses(expand(data->Cc));
        message.Bcc = Addresses(expand(data->Bcc));
        message.Subject = HeaderSafe(expand(data->Subject));
        // The body keeps its line breaks, so it does not pass through HeaderSafe. The lines are
        // joined first and then expanded as one text.
        message.Text = expand(data->Body()->ToQStringList().join(QStringLiteral("\r\n")));

        if (attach) {
            Debug(_StepInfo + QStringLiteral("SendSMTPMsg Add Attachment"));
            try {
                // The real file is opened; only the name shown may differ (the
                // case option, the rename tables), compared as Linux names are.
                const QString own = QFileInfo(_AttachmentFileName).fileName();
                const QString renamed = QFileInfo(_AttachmentFileNameRenamed).fileName();
                // The renamed name wins when it is there and differs by case or more: "a.txt" with
                // a renamed path ending in "A.txt" is shown as "A.txt". An empty one leaves the
                // file's own name.
                const QString shown = !renamed.isEmpty() && renamed != own ? renamed : own;
                // With a descriptor from the caller the content comes from the file it already
                // opened, not from a second look at the path. A negative value selects the path.
                if (attachmentFd >= 0)
                    message.AddAttachmentFd(attachmentFd, shown);
                else
                    message.AddAttachment(_AttachmentFileName, shown);
            } catch (const std::exception& e) {
                fail(QStringLiteral("SendSMTPMsg Attachment Exception: "), Trimmed(e.what()));
                // Unless the attachment is required, the mail still goes out without it, and _Info
                // keeps the reason.
                if (RequireAttachment) return false;
            }
        }

        Debug(_StepInfo + QStringLiteral("SendSMTPMsg Send Message.."));
        // Errors of the session are caught here, apart from the outer handler, so the closing
        // debug line is still written. result stays false when Open, Login or Send throws.
        try {
            ElSMTP.Open();
            ElSMTP.Login();
            // Asked after Open and Login, because the server names its extensions only within a
            // session.
            if (UseCtrlInfo)
                AddCtrlInfo(
                    QStringLiteral("Extension Support, Auth Login: ") +
                        Flag(ElSMTP.ExtensionAuthLoginSupported()) + QStringLiteral(" - Auth Plain: ") +
                        Flag(ElSMTP.ExtensionAuthPlainSupported()) + QStringLiteral(" - Binary: ") +
                        Flag(ElSMTP.ExtensionBinarySupported()) + QStringLiteral(" - Chunking: ") +
                        Flag(ElSMTP.ExtensionChunkingSupported()) + QStringLiteral(" - SASL Login: ") +
                        Flag(ElSMTP.ExtensionSASLLoginSupported()) + QStringLiteral(" - Size: ") +
                        Flag(ElSMTP.ExtensionSizeSupported()),
                    true);
            // Returns only after the server answered the data with 250.
            ElSMTP.Send(message);
            // A cancelled transfer returns quietly with the session closed.
            result = ElSMTP.Active();
            if (result)
                Debug(_StepInfo + QStringLiteral("SendSMTPMsg Send Message OK"));
            else
                fail(QStringLiteral("SendSMTPMsg Exception: "), QStringLiteral("The transfer was cancelled"));
        } catch (const std::exception& e) {
            fail(QStringLiteral("SendSMTPMsg Exception: "), Trimmed(e.what()));
        }
        Debug(_StepInfo + QStringLiteral("SendSMTPMsg Send Message Done"));
    } catch (const std::exception& e) {
        fail(QStringLiteral("SendSMTPMsg Exception: "), Trimmed(e.what()));
        result = false;
    } catch (...) {
        fail(QStringLiteral("SendSMTPMsg Exception: "), QStringLiteral("unknown error"));
        result = false;
    }
    // Closing has its own handlers and leaves result alone: a mail the server has accepted stays a
    // success even if the disconnect fails, so the failure cannot cause a second sending. _Info
    // may then hold text although the result is true.
    try {
        if (ElSMTP.Active()) ElSMTP.Close(false);
    } catch (const std::exception& e) {
        fail(QStringLiteral("SendSMTPMsg Disconnect Exception: "), Trimmed(e.what()));
    } catch (...) {
        fail(QStringLiteral("SendSMTPMsg Disconnect Exception: "), QStringLiteral("unknown error"));
    }
    return result;
}
