/*
 * Turns a received mail message into local files and tells when those files are gone again.
 * TMailSpool gathers the raw message in a file of its own, which POP3SaveMessageParts then walks.
 * The parts are written under partial names, shown to the caller's hook, renamed and, if asked,
 * entered in the rule's source list for delivery. MailFilesDelivered later looks at that same list
 * and at the disk. The last two functions pass the "no file" and "connect error" cases on to
 * TRemoteOutcome.
 */
#include "SourcePOP3Parts.h"

#include "EventOptions.h"
#include "FileNameBytes.h"
#include "GlobalPaths.h"
#include "SourceRemote.h"
#include "RuleFileInfo.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "UnitTypesRuleOptions.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kSpoolBuffer = 256 * 1024;

// A path whose list entry has no object attached does not count as registered.
bool Registered(TDmRule& rule, const QString& local)
{
    TLockedList list(rule.RuleSrcFiles);
    const int at = list->IndexOf(local);
    return at >= 0 && list->Objects(at) != nullptr;
}

// Uses lstat, so a symbolic link counts as existing even if its target is gone.
bool Exists(const QString& path)
{
    struct stat st {};
    return ::lstat(NameToBytes(path).constData(), &st) == 0;
}

// name, or name with "_n" before its extension, that neither exists nor
// waits in the list (nor has a partial file).
QString FreeName(TDmRule& rule, const QString& folder, const QString& name)
{
    // Only a dot after the first character starts an extension: "a.tar.gz" becomes "a.tar_1.gz",
    // while ".profile" becomes ".profile_1".
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    for (int n = 0; n < 100000; ++n) {
        const QString candidate = n == 0 ? name : stem + QLatin1Char('_') + QString::number(n) + ext;
        const QString path = folder + candidate;
        // The partial name is tested too, because parts of one message are renamed only at the
        // end. When two parts are both called "a.txt", the second finds "a.txt.tmpdwnld" and
        // becomes "a_1.txt".
        if (!Exists(path) && !Exists(path + QStringLiteral(".tmpdwnld")) && !Registered(rule, path)) return candidate;
    }
    // An empty result means that the name and all 99999 numbered forms are taken; the caller must
    // check for it.
    return QString();
}

// Reads errno, so it must be called before another system call can change it.
QString ErrnoText() { return QString::fromLocal8Bit(::strerror(errno)); }

}  // namespace

TMailSpool::TMailSpool(QString path) : FPath(std::move(path))
{
    // A spool left by an earlier run is removed first, since O_EXCL refuses a file that exists. If
    // the open fails, FFd stays negative.
    const QByteArray bytes = NameToBytes(FPath);
    ::unlink(bytes.constData());
    FFd = ::open(bytes.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    FBuffer.reserve(kSpoolBuffer);
}

// Closes the descriptor but leaves the file on disk; deleting it takes a call to Remove.
TMailSpool::~TMailSpool()
{
    if (FFd >= 0) ::close(FFd);
}

void TMailSpool::Add(const char* data, size_t size)
{
    // Flushes before the buffer would overflow: with 262000 bytes held, a chunk of 200 would pass
    // 262144, so the held bytes are written first and keep their order.
    if (FBuffer.size() + size > kSpoolBuffer) Flush();
    // A chunk as large as the whole buffer is written at once instead of being kept.
    if (size >= kSpoolBuffer) {
        FBuffer.assign(data, size);
        Flush();
        return;
    }
    FBuffer.append(data, size);
}

void TMailSpool::Flush()
{
    const char* d = FBuffer.data();
    size_t left = FBuffer.size();
    while (left > 0) {
        // A write may take only part of the data, so the loop goes on from where it stopped. An
        // interrupted call is repeated; any other failure throws, which Close turns into false.
        const ssize_t w = ::write(FFd, d, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw std::runtime_error("cannot write the message file");
        d += w;
        left -= size_t(w);
    }
    FBuffer.clear();
}

bool TMailSpool::Close()
{
    if (FFd < 0) return false;
    bool ok = true;
    try {
        Flush();
    } catch (const std::exception&) {
        ok = false;
    }
    // close stands on the left so that it runs even when the flush failed, and its own error also
    // counts. A second Close returns false because FFd is then -1.
    ok = ::close(FFd) == 0 && ok;
    FFd = -1;
    return ok;
}

// Works whether or not Close was called; bytes still in the buffer are not written.
void TMailSpool::Remove()
{
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
    ::unlink(NameToBytes(FPath).constData());
}

// Ok turns false when anything fails, yet parts that were saved are still renamed and handed on.
// The caller must therefore check both Ok and Files before it lets the message be deleted.
TMailMessageResult POP3SaveMessageParts(TDmRule& rule, const TMailMessageSave& how, const QString& spool)
{
    TMailMessageResult result;
    auto log = [&](int level, const QString& text) { rule.UpdateLogging(0, level, how.Tag, text); };
    auto fail = [&](const QString& sourceName, const QString& target, const QString& why) {
        result.Ok = false;
        if (rule.DmRuleOptions->UseErrorCheck()) rule.RuleError.store(true);
        log(1, QStringLiteral("Save ") + sourceName + QStringLiteral(" to ") + target +
                   QStringLiteral(" Exception: ") + why);
        log(1, QStringLiteral("Save Error ") + sourceName + QStringLiteral(" to ") + target);
    };
    // Every part is written first; the files take their names and are
    // handed on only once the whole message is saved and told.
    struct TSavedPart {
        QString Name, Target, SourceName;
    };
    std::vector<TSavedPart> parts;
    auto onPart = [&](const TMailPart& part) -> bool {
        log(10, QStringLiteral("MessagePart ContentType: ") + part.ContentType);
        if (!part.RefusedName.isEmpty())
            log(1, QStringLiteral("Part name refused, saved as ") + part.SourceName + QStringLiteral(": ") +
                       QString(part.RefusedName).replace(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")), QStringLiteral("?")));
        const QString name = FreeName(rule, how.Folder, part.FileName);
        const QString target = how.Folder + name;
        const QString partial = target + QStringLiteral(".tmpdwnld");
        log(2, QStringLiteral("Save ") + part.SourceName);
        // Removes the partial file so that a failed part leaves no remains, and reports the
        // failure to the walker by returning false.
        auto failed = [&](const QString& why) {
            ::unlink(NameToBytes(partial).constData());
            fail(part.SourceName, target, why);
            return false;
        };
        if (name.isEmpty()) return failed(QStringLiteral("no free local name"));
        const int fd = ::open(NameToBytes(partial).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return failed(ErrnoText());
        QString error;
        // No flush here: the message stays on the server until every file
        // of it was delivered, and the delivery flushes what it writes; a
        // copy lost in a crash is fetched again.
        const bool ok = part.Write(fd, error);
        ::close(fd);
        if (!ok) return failed(error);
        // Only completely written parts get here, so the steps below need not check for half
        // files.
        parts.push_back({name, target, part.SourceName});
        return true;
    };
    QString error;
    if (!WalkMailMessage(spool, how.Options, result.Header, onPart, error)) {
        result.Ok = false;
        if (rule.DmRuleOptions->UseErrorCheck()) rule.RuleError.store(true);
        log(1, QStringLiteral("Message Error: ") + error);
    }
    for (const TSavedPart& p : parts) {
        struct stat st {};
        ::lstat(NameToBytes(p.Target + QStringLiteral(".tmpdwnld")).constData(), &st);
        // At first the result lists every written part under its final name, though the files
        // still carry partial names; the hook needs both names and sizes.
        result.Files << p.Target;
        result.Sizes.push_back(qint64(st.st_size));
    }
    // The hook is left out after any failure, so a message saved in part is not recorded as saved.
    if (how.BeforeHandOn && result.Ok && !result.Files.isEmpty()) how.BeforeHandOn(result);
    QStringList named;
    std::vector<qint64> sizes;
    for (size_t i = 0; i < parts.size(); ++i) {
        const TSavedPart& p = parts[i];
        const QString partial = p.Target + QStringLiteral(".tmpdwnld");
        // RENAME_NOREPLACE keeps a file that appeared under the target name since FreeName looked.
        // The rename then fails, and the part is reported and dropped.
        if (::renameat2(AT_FDCWD, NameToBytes(partial).constData(), AT_FDCWD,
                        NameToBytes(p.Target).constData(), RENAME_NOREPLACE) != 0) {
            fail(p.SourceName, p.Target, QStringLiteral("Rename Exception Error: ") + ErrnoText());
            ::unlink(NameToBytes(partial).constData());
            continue;
        }
        log(1, QStringLiteral("Saved ") + p.SourceName + QStringLiteral(" to ") + p.Target);
        named << p.Target;
        sizes.push_back(result.Sizes[i]);
    }
    // The result now names only the files that were renamed. If the second of three fails, the
    // first and third remain, each with its own size.
    result.Files = named;
    result.Sizes = sizes;
    if (!how.Register) return result;
    for (const TSavedPart& p : parts) {
        if (!named.contains(p.Target)) continue;
        try {
            struct stat st {};
            ::lstat(NameToBytes(p.Target).constData(), &st);
            const QDateTime mtime = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec, Qt::UTC);
            // The lock lasts until the end of the try block, so others who lock the list see the
            // entry only when it is filled in.
            TLockedList list(rule.RuleSrcFiles);
            auto* info = static_cast<TRuleFileInfo*>(list->Objects(rule.GetRuleFileInfoId(p.Target, *list)));
            info->FilePrefix.clear();
            info->FileName = p.Name;
            info->FileSize = qint64(st.st_size);
            info->FileMTimeUTC = mtime;
            info->FileMTime = mtime.toLocalTime();
            info->FileATime = info->FileMTime;
            info->FileCTime = info->FileMTime;
            info->FileChecksum.clear();
            info->FilePath = how.Folder;
            info->FileBasePath = how.Folder;
            info->FileFunction = 0;
            info->FileSourceType = how.SourceType;
            info->FileStatus = TRuleFileInfo::StatusTodo;
            info->FileSourceName = p.SourceName;
        } catch (const std::exception& e) {
            // Not handed on: the message stays on the server.
            log(1, QStringLiteral("Add FileInfo Object Exception: ") + QString::fromLocal8Bit(e.what()));
            // The other files are still entered; this one alone is skipped.
            result.Ok = false;
            continue;
        }
        // Called after the lock on the list was released, once for each file entered.
        rule.RuleInfoStartDSTThread();
    }
    return result;
}

// A file counts as delivered when it is neither in the list nor on disk. An empty list gives true,
// so messages with no saved file must be sorted out before.
bool MailFilesDelivered(TDmRule& rule, const QStringList& files)
{
    for (const QString& f : files)
        if (Registered(rule, f) || Exists(f)) return false;
    return true;
}

void MailNoFileStep(TDmRule& rule, const QString& tag, int eventId, bool found, const QString& ctrlInfo)
{
    TRemoteOutcome{rule, rule.DisplayName() + QLatin1Char(' ') + tag + QLatin1Char(' '), tag, eventId}.NoFile(found,
                                                                                                         ctrlInfo);
}

// The prefix and tag stay empty, as the caller already puts the tag and address into where.
void MailConnectErrorEvent(TDmRule& rule, int eventId, const QString& where, const QString& ctrlInfo)
{
    TRemoteOutcome{rule, QString(), QString(), eventId}.ConnectError(QStringLiteral("Connect Error"), where, ctrlInfo);
}
