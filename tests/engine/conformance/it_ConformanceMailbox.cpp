// The shared source cases for POP3 and IMAP4, against dovecot on loopback.
// A file on the server is a message of its own carrying the file as its one
// attachment; the store is dovecot's Maildir, read and written beside the
// code under test. The mailboxes have no destination, and their sources
// save every part their options choose: the delivery, filter, memory and
// count cases do not apply to them.

#include "ConformanceKind.h"
#include "MailboxModules.h"
#include "PeerScript.h"
#include "RuleObject.h"
#include "SourceIMAP4.h"
#include "SourcePOP3.h"
#include "TestSupport.h"
#include "UnitTypesRuleOptions.h"
#include "support_SourceRig.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <map>

namespace {

class TMailboxKind : public TConformanceKind {
public:
    explicit TMailboxKind(bool imap) : FImap(imap) {}

    QString Start() override
    {
        if (!QFileInfo(QStringLiteral("/usr/sbin/dovecot")).isExecutable())
            return QStringLiteral("skip: dovecot is not installed");
        if (FImap)
            RegisterImap4Source();
        else
            RegisterPop3Source();
        return QString();
    }
    unsigned Features() const override { return cfSourceOnly | cfNoFileFilter | cfMove | cfConnects | cfDownloads; }

    bool Put(const QString& path, const QByteArray& data) override
    {
        if (!Peer()) return false;
        Remove(path);
        const QString base = QStringLiteral("%1.conformance%2").arg(QDateTime::currentSecsSinceEpoch()).arg(++FSerial);
        const QString file = FMaildir + QStringLiteral("/new/") + base;
        QFile f(file + QStringLiteral(".tmp"));
        const QByteArray message = Message(path, data);
        if (!f.open(QIODevice::WriteOnly) || f.write(message) != message.size()) return false;
        f.close();
        // dovecot reads and removes it as its own user.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                         QFileDevice::ReadOther);
        if (!QFile::rename(file + QStringLiteral(".tmp"), file)) return false;
        FFiles[path] = {base, data};
        return true;
    }
    std::optional<QByteArray> Get(const QString& path) override
    {
        const auto it = FFiles.find(path);
        if (it == FFiles.end() || MessageFiles(it->second.Base).isEmpty()) return std::nullopt;
        return it->second.Data;
    }
    bool Exists(const QString& path) override { return Get(path).has_value(); }
    bool Remove(const QString& path) override
    {
        const auto it = FFiles.find(path);
        if (it == FFiles.end()) return false;
        bool ok = true;
        for (const QString& f : MessageFiles(it->second.Base)) ok = QFile::remove(f) && ok;
        FFiles.erase(it);
        return ok;
    }
    bool MakeFolder(const QString&) override { return false; }
    QStringList Files() override
    {
        QStringList out;
        for (const auto& [name, file] : FFiles)
            if (!MessageFiles(file.Base).isEmpty()) out << name;
        out.sort();
        return out;
    }

    void MakeSource(TSourceRig& rig, int function) override
    {
        const QString tag = FImap ? QStringLiteral("[IMAP4]") : QStringLiteral("[POP3]");
        SourceRule(rig, tag, tag + QStringLiteral("127.0.0.1"), function);
        const QString slot = FImap ? QStringLiteral("DmIMAP4") : QStringLiteral("DmPOP3");
        rig.Rule->CreateSourceModule(slot, true);
        if (FImap) {
            auto* m = qobject_cast<TDmIMAP4*>(rig.Rule->Slot(slot));
            ASSERT_TRUE(m);
            Login(*m, QStringLiteral("port"));
        } else {
            auto* m = qobject_cast<TDmPOP3*>(rig.Rule->Slot(slot));
            ASSERT_TRUE(m);
            Login(*m, QStringLiteral("pop3"));
            m->SaveAttachments = true;
            m->SocketTimeout = 10000;
        }
        SourceRuleDone(rig);
    }
    bool MakeSourceUnreachable(TSourceRig& rig) override
    {
        QObject* m = rig.Rule->Slot(FImap ? QStringLiteral("DmIMAP4") : QStringLiteral("DmPOP3"));
        return m && m->setProperty("Port", FreeTcpPort());
    }
    QObject* AddDestination(TDmRule&) override
    {
        ADD_FAILURE() << "a mailbox is no destination";
        return nullptr;
    }
    void SetExistingFile(QObject*, int) override {}
    void SetTempName(QObject*, bool) override {}
    QString TempNameOf(const QString& name) const override { return name; }

private:
    struct TFile {
        QString Base;
        QByteArray Data;
    };

    // Started at its first use: most cases skip for a mailbox, and dovecot
    // takes seconds to come up.
    TPeerScript* Peer()
    {
        if (!FPeer) {
            FPeer = std::make_unique<TPeerScript>(QStringLiteral("dovecot_peer.py"), QStringList());
            if (FPeer->Started()) FMaildir = FPeer->ReadyValue(QStringLiteral("maildir"));
        }
        if (FPeer->Started()) return FPeer.get();
        ADD_FAILURE() << FPeer->Error().toStdString();
        return nullptr;
    }

    template <class TModule>
    void Login(TModule& m, const QString& portKey)
    {
        ASSERT_TRUE(Peer());
        m.Address = QStringLiteral("127.0.0.1");
        m.Port = FPeer->ReadyValue(portKey).toInt();
        m.Username = QStringLiteral("mailer");
        ASSERT_TRUE(m.SetEncUserPassword(QStringLiteral("secret word")));
        m.SSLMode = 0;
        m.SaveTextBody = false;
        m.SaveHtmlBody = false;
        m.AddAttMsgPrefix = false;
    }

    // The message's file, in new/ until dovecot has seen it, then in cur/
    // with its flags after a colon.
    QStringList MessageFiles(const QString& base) const
    {
        QStringList out;
        for (const char* sub : {"/new", "/cur"}) {
            const QDir dir(FMaildir + QLatin1String(sub));
            for (const QString& f : dir.entryList(QDir::Files))
                if (f == base || f.startsWith(base + QLatin1Char(':'))) out << dir.filePath(f);
        }
        return out;
    }

    // The file as the one attachment of a message; its name in the RFC 2231
    // form, so that every character arrives as it is.
    QByteArray Message(const QString& name, const QByteArray& data) const
    {
        const QByteArray date =
            QLocale::c().toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1() +
            " +0000";
        const QByteArray encoded = name.toUtf8().toPercentEncoding();
        QByteArray m = "From: Sender <sender@example.org>\r\nTo: mailer@localhost\r\nSubject: file " +
                       QByteArray::number(FSerial) + "\r\nDate: " + date + "\r\nMessage-ID: <c" +
                       QByteArray::number(FSerial) + "@example.org>\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"=b=\"\r\n\r\n"
                       "--=b=\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nA file.\r\n"
                       "--=b=\r\nContent-Type: application/octet-stream\r\n"
                       "Content-Disposition: attachment; filename*=UTF-8''" +
                       encoded + "\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        const QByteArray body = data.toBase64();
        for (qsizetype i = 0; i < body.size(); i += 76) m += body.mid(i, 76) + "\r\n";
        m += "--=b=--\r\n";
        return m;
    }

    const bool FImap;
    std::unique_ptr<TPeerScript> FPeer;
    QString FMaildir;
    std::map<QString, TFile> FFiles;
    int FSerial = 0;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Mailbox, Conformance,
                         ::testing::Values(TConformanceParam{"Pop3", [] { return std::make_unique<TMailboxKind>(false); }},
                                           TConformanceParam{"Imap4", [] { return std::make_unique<TMailboxKind>(true); }}),
                         ConformanceParamName);
