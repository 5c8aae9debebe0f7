// The HTTP source cycle: file URLs from the links of one page or from the
// configured lists, each fetched whole into the rule's download folder and
// registered for the destinations. The server keeps its files.
//
// What a fetch never does here: hand over an error page or a body shorter
// than its Content-Length, carry the credentials to a host other than the
// configured page's (links elsewhere are refused; redirects stay on the
// server), or write outside the download folder (a URL's name is one
// decoded path segment that must be a plain file name).

#include "SourceHTTP.h"

#include "RemoteSourceRegistration.h"
#include "DmHTTP.h"
#include "EventOptions.h"
#include "FileMem.h"
#include "GlobalChecksums.h"
#include "FileNameBytes.h"
#include "GlobalFilters.h"
#include "GlobalKinds.h"
#include "GlobalPaths.h"
#include "HttpKind.h"
#include "HttpLinks.h"
#include "SourceRemote.h"
#include "RuleFileInfo.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "ScriptVars.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kTag = QStringLiteral("[HTTPGET]");
constexpr int kEventId = 21;

// Used for both failures that end a cycle before its first file: no connection, and no list of
// URLs. The control text gathered so far goes into the event.
void ConnectErrorEvent(TDmRule& rule, TDmHTTP& m, const QString& what)
{
    TRemoteOutcome{rule, QString(), kTag, kEventId}.ConnectError(what, QStringLiteral("[HTTPGet] ") + m.Address,
                                                                 m.CtrlInfo.GetText());
}

// Trimming also takes the "\r" of CRLF text. Blank lines stay as empty entries, which the name
// check of the cycle drops later.
QStringList Lines(const QString& text)
{
    QStringList out;
    for (const QString& line : text.split(QLatin1Char('\n'))) out << line.trimmed();
    return out;
}

// Fetches url into local (through ".tmpdwnld", O_EXCL|O_NOFOLLOW, 0600),
// complete and flushed; false with the reason logged.
bool Fetch(TDmRule& rule, TDmHTTP& m, const QString& url, const QString& local, qint64& size)
{
    auto log = [&rule](int level, const QString& text) { rule.UpdateLogging(0, level, kTag, text); };
    // The partial copy lies beside its final name, so the later rename stays within one folder. A
    // leftover of an interrupted fetch is removed first, since O_EXCL would otherwise refuse to
    // create the file.
    const QByteArray partial = NameToBytes(local + QStringLiteral(".tmpdwnld"));
    ::unlink(partial.constData());
    const int fd = ::open(partial.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        log(1, QStringLiteral("Get File Exception Error: cannot create ") + local + QStringLiteral(".tmpdwnld"));
        return false;
    }
    // Both callbacks refer to the rule and are taken off right after the transfer, before the
    // first return that follows, so the client holds no reference to it between fetches.
    m.Http.ShouldCancel = [&rule] { return rule.SourceThread.Terminated(); };
    m.Http.OnProgress = [&rule](int64_t done, int64_t total) {
        rule.SourceRuleProgress.Bytes(done, total);
    };
    QString error;
    bool ok = m.GetToFd(url, fd, size, error);
    // Flushed before the rename, so the final name does not appear for data that is not on disk
    // yet. A failed flush is handled like a failed transfer, and the partial copy is removed.
    if (ok && ::fdatasync(fd) != 0) {
        ok = false;
        error = QStringLiteral("cannot flush the copy");
    }
    m.Http.ShouldCancel = nullptr;
    m.Http.OnProgress = nullptr;
    rule.SourceRuleProgress.store(0);
    ::close(fd);
    if (!ok) {
        log(1, QStringLiteral("Get File Exception Error: ") + error);
        ::unlink(partial.constData());
        return false;
    }
    // Only a complete copy gets the final name. The cycle relies on this: it takes whatever stands
    // under that name for a finished download.
    if (!PlaceFetchedCopy(local + QStringLiteral(".tmpdwnld"), local, true, error)) {
        log(1, QStringLiteral("Rename Exception Error: ") + error);
        return false;
    }
    return true;
}

}  // namespace

// One pass: gather the URLs as GetId says, then for each one check the name, apply the filters,
// fetch, ask the file memory, enter the file in RuleSrcFiles and start the destination thread. A
// problem with one URL skips that URL; a problem while gathering ends the cycle.
void CyclusHTTPGet(TDmRule& rule)
{
    if (!IsHTTP(rule.DmRuleOptions->Source())) return;
    auto* m = qobject_cast<TDmHTTP*>(rule.Slot(QStringLiteral("DmHTTPGet")));
    if (!m) return;
    auto log = [&rule](int level, const QString& text) { rule.UpdateLogging(0, level, kTag, text); };
    m->OnLog = [&rule](int level, const QString& text) { rule.UpdateLogging(0, level, QStringLiteral("[HTTP]"), text); };
    // LinksFilter holds the markers separated by ";": "href=; src=" gives "href=" and "src=".
    // Without a marker ExtractLinks finds nothing, and the cycle ends with no file.
    QStringList markers;
    for (const QString& f : m->LinksFilter.split(QLatin1Char(';')))
        if (!f.trimmed().isEmpty()) markers << f.trimmed();
    // Cleared per cycle, so the events below carry only what this cycle's session reported.
    m->CtrlInfo.Clear();
    const QString scheme = m->SSLMode < 1 ? QStringLiteral("http://") : QStringLiteral("https://");
    // File names are appended to this folder without a separator, so it has to end with one.
    const QString temp = RuleDownloadFolder(rule);
    log(10, QStringLiteral("Create Temp Path"));
    // The mode is set in a step of its own, so a folder that already existed is closed to other
    // users as well.
    ForceFolder(temp);
    ::chmod(NameToBytes(temp).constData(), 0700);
    QString error;
    if (!m->ConnectHTTP(error)) {
        log(1, QStringLiteral("Connect Error, ") + error);
        ConnectErrorEvent(rule, *m, QStringLiteral("Connect Error"));
        return;
    }
    log(1, QStringLiteral("Connected to ") + m->Address);

    // The URLs, each with the page it came from (links of a page may not
    // leave that page's server).
    QStringList urls;
    // Turns false when any step of the gathering fails; the URLs found until then are not used.
    bool ok = true;
    QString pageUrl;
    if (m->GetId == 0) {
        log(10, QStringLiteral("Fetch Path ") + m->Path());
        const QString address = m->Address.trimmed();
        const bool hasScheme = address.startsWith(QLatin1String("http"), Qt::CaseInsensitive);
        // A scheme within Address wins over the one SSLMode gives. Address "host", Port 8080 and
        // Path() "/in/" give "host:8080/in/" behind the scheme. The result is also the base
        // against which the page's links are resolved and compared.
        pageUrl = (hasScheme ? address : scheme + address) + QLatin1Char(':') + QString::number(m->Port) + m->Path();
        QString page;
        if (!m->GetText(pageUrl, page, error)) {
            log(1, QStringLiteral("Connect to ") + pageUrl + QStringLiteral(" Exception Error") + error);
            ok = false;
        } else {
            log(10, QStringLiteral("Filter Links"));
            for (const QString& link : ExtractLinks(page, markers)) {
                const QString url = ResolveLink(pageUrl, link);
                // The server is compared after resolving, because a relative link has no host of
                // its own.
                if (url.isEmpty() || !SameServer(url, pageUrl)) {
                    log(2, QStringLiteral("Link refused: ") + ServerText(link));
                    continue;
                }
                urls << url;
            }
        }
    } else if (m->GetId == 1) {
        // The three settings add up, in the order list, file, link. Each may be empty.
        const QString list = m->ListURLs.trimmed(), file = m->FileURLs.trimmed(), link = m->LinkURLs.trimmed();
        // A text of just two double quotes also counts as an empty list.
        if (!list.isEmpty() && list != QLatin1String("\"\"")) {
            TStringList items;
            items.SetCommaText(list);
            for (int i = 0; i < items.Count(); ++i) urls << items.Get(i);
            log(2, QStringLiteral("URLs from list: ") + list);
        }
        // A file that does not exist is passed over without an error; one that exists but cannot
        // be opened, or is larger than 8 MiB, fails the cycle. The size is tested before the
        // content is read into memory.
        if (!file.isEmpty() && QFileInfo::exists(file)) {
            log(2, QStringLiteral("Load URLs from file: ") + file);
            QFile f(file);
            if (f.open(QIODevice::ReadOnly) && f.size() <= 8 * 1024 * 1024) {
                const QString text = QString::fromUtf8(f.readAll());
                urls << Lines(text);
                log(2, QStringLiteral("Load URLs from file content: ") + text.trimmed());
            } else {
                ok = false;
                log(1, QStringLiteral("Load URLs from file Exception Error: cannot read ") + file);
            }
        }
        if (!link.isEmpty()) {
            log(2, QStringLiteral("Get URLs from link: ") + link);
            QString body;
            // The link's own scheme is kept; without "://" it gets the one chosen by SSLMode.
            if (m->GetText(link.contains(QLatin1String("://")) ? link : scheme + link, body, error)) {
                if (!body.trimmed().isEmpty()) urls << Lines(body);
                log(2, QStringLiteral("Get URLs from link content: ") + body.trimmed());
            } else {
                ok = false;
                log(1, QStringLiteral("Get URLs from link Exception Error: ") + error);
            }
        }
        // Runs over the entries of all three settings at once, so "host/a.txt" may be written
        // without a scheme in any of them. Empty entries stay empty and do not turn into a bare
        // scheme.
        for (QString& u : urls)
            if (!u.isEmpty() && !u.startsWith(QLatin1String("http"), Qt::CaseInsensitive)) u = scheme + u;
        log(1, QStringLiteral("URLs Setup Method 2: \r\n") + urls.join(QStringLiteral("\r\n")));
    } else {
        // A GetId other than 0 and 1 names no way to gather URLs and is treated as a failure.
        ok = false;
    }
    if (!ok) {
        log(1, QStringLiteral("Get File Links Error"));
        ConnectErrorEvent(rule, *m, QStringLiteral("Get File Links Error"));
        return;
    }

    auto* ff = rule.SlotAs<TFileFilter>(QStringLiteral("DmFF"));
    TDmFileMem* mem = qobject_cast<TDmFileMem*>(rule.Slot(QStringLiteral("DmFileMem")));
    // An inactive memory is handled like none at all, so the code below needs only the null test.
    if (mem && !mem->Active()) mem = nullptr;
    const int function = rule.DmRuleOptions->DestRuleFunction();
    // Taken before names and filters are checked: it tells NoFile whether there were URLs, not
    // whether a file was fetched.
    const bool found = !urls.isEmpty();
    int count = 0;
    for (const QString& entry : urls) {
        // Looked at between files; a stop during a transfer reaches the client through
        // ShouldCancel in Fetch.
        if (rule.SourceThread.Terminated()) break;
        const QString url = entry.trimmed();
        const QString name = UrlFileName(url);
        log(10, QStringLiteral("Check IsFileNameValid"));
        rule.SourceInfo.SetValue(kTag + QLatin1Char(' ') + name);
        // A URL that ends with "/" has no last segment and so no name; it is dropped here, as are
        // blank entries.
        if (name.isEmpty() || !IsValidFileName(name)) {
            log(2, QStringLiteral("Check IsFileNameValid Error: ") + ServerText(url));
            continue;
        }
        // Both filters work from the name and the URL, before the fetch, so a rejected file is not
        // downloaded. The cheaper mask test comes first.
        if (ff) {
            log(10, QStringLiteral("Check File Masks Filter"));
            if (!FileMatchesMasks(name, ff->InclMasks(), ff->ExclMasks())) continue;
            log(10, QStringLiteral("Check File Contents Filter"));
            if (!FileContentsFilterMatches(ff, RemoteExtractFilePath(url), name, rule.PSCVar())) continue;
        }
        const QString local = temp + name;
        // lstat does not follow links, so even a dangling symbolic link counts as an existing
        // copy. Two URLs with the same last segment share one local name: the second waits until
        // the first one's copy is gone.
        struct stat st {};
        if (::lstat(NameToBytes(local).constData(), &st) == 0) {
            // An earlier copy not delivered yet stays; this URL comes again.
            log(10, QStringLiteral("Earlier download not delivered yet: ") + local);
            continue;
        }
        log(2, QStringLiteral("Get File \"") + url + QLatin1Char('"'));
        qint64 size = 0;
        // A failed fetch is not entered in the memory, so the URL is tried again in a later cycle.
        // The rule is marked as failed only with UseErrorCheck.
        if (!Fetch(rule, *m, url, local, size)) {
            if (rule.DmRuleOptions->UseErrorCheck()) rule.RuleError.store(true);
            log(1, QStringLiteral("Copy Error ") + url + QStringLiteral(" to ") + local);
            continue;
        }
        // Fetch hands back a size but no date, so the time of the local copy stands for the file
        // from here on.
        const QDateTime mtime = QFileInfo(local).lastModified();
        // The memory knows a download by its URL, or with Config 5 and 6 by
        // its content's checksum (alone or behind the URL). Without a
        // checksum the file is neither tested nor remembered: a key without
        // it would stand for every file.
        QString checksum;
        bool memoryUsable = mem != nullptr;
        if (mem) {
            log(10, QStringLiteral("Check File Memory"));
            // These two settings need the content, which is why the memory is asked only after the
            // download.
            if (mem->Config() == 5 || mem->Config() == 6) {
                bool failed = false;
                QString algName;
                checksum = GetCrcFromFile(rule.UseDebug(), local, mem->FileChecksumAlg(), failed, algName);
                if (failed || checksum.isEmpty()) {
                    log(1, QStringLiteral("Get ") + algName + QStringLiteral(" checksum from ") + url +
                               QStringLiteral(" error"));
                    memoryUsable = false;
                }
            }
            QString text;
            // A known file has its fresh copy deleted. Left in place, it would be taken for an
            // undelivered download in the next cycle.
            if (memoryUsable && mem->CheckQrySelect(mem->BuildKey(QString(), url, checksum), size, mtime.toUTC(), text)) {
                if (!text.isEmpty()) log(1, text);
                ::unlink(NameToBytes(local).constData());
                continue;
            }
        }
        log(1, QStringLiteral("Copied ") + url + QStringLiteral(" to ") + local + QLatin1Char(';') + QString::number(size));
        if (memoryUsable) {
            log(10, QStringLiteral("Add to File Memory"));
            // Records the same URL, checksum, size and UTC time that the test above used; a
            // difference between the two calls would keep a file from being recognised.
            mem->RecordFile(QString(), url, checksum, size, mtime.toUTC());
        }
        if (function != 0 && function != 1) continue;
        // Only files handed to the destinations count; filtered, failed and already known ones do
        // not use up MaxFilesAtOnce.
        ++count;
        {
            // The inner block ends the list guard before the destination thread is started, so
            // that thread need not wait for it. The entry is filled completely while the guard
            // exists.
            TLockedList list(rule.RuleSrcFiles);
            // The entry is found by the local path. Prefix and checksum are cleared, so no earlier
            // value stays behind for this file.
            auto* info = static_cast<TRuleFileInfo*>(list->Objects(rule.GetRuleFileInfoId(local, *list)));
            info->FilePrefix.clear();
            info->FileName = name;
            info->FileSize = size;
            info->FileMTimeUTC = mtime.toUTC();
            info->FileMTime = mtime;
            info->FileATime = mtime;
            info->FileCTime = mtime;
            info->FileChecksum.clear();
            info->FilePath = temp;
            info->FileBasePath = temp;
            info->FileFunction = 0;
            info->FileSourceType = 6;
            info->FileStatus = TRuleFileInfo::StatusTodo;
            // Name and path describe the local copy; the URL is kept only here.
            info->FileSourceName = url;
        }
        // Called for each file, so delivery can begin while the next URLs are still being fetched.
        rule.RuleInfoStartDSTThread();
        // Zero means no limit. With a limit of 2 the loop ends after the second file, and the
        // remaining URLs are left to a later cycle.
        if (rule.DmRuleOptions->MaxFilesAtOnce() > 0 && count >= rule.DmRuleOptions->MaxFilesAtOnce()) {
            log(10, QStringLiteral("Maximum Files at Once Reached"));
            break;
        }
    }
    // Called after every loop, with or without files; the outcome object gets found to tell the
    // cases apart.
    TRemoteOutcome{rule, rule.DisplayName() + QLatin1Char(' ') + kTag + QLatin1Char(' '), kTag, kEventId}.NoFile(
        found, m->CtrlInfo.GetText());
    if (!m->StayConnected()) m->DisconnectHTTP();
}

void RegisterHTTPSource()
{
    RegisterRemoteSource<TDmHTTP>(
        HttpKindInfo(), QStringLiteral("[HTTP]"), CyclusHTTPGet, QStringLiteral("TDmHTTP"), QStringLiteral("DmHTTPGet"),
        QStringLiteral("not an HTTP module"), [](TDmRule& rule, TDmHTTP& m, QString&) {
            // Marks the module as the source side; the same class also serves as destination.
            m.DirectionId = 1;
            m.OnLog = [&rule](int level, const QString& text) {
                rule.UpdateLogging(0, level, QStringLiteral("[HTTP]"), text);
            };
            // Brings the module to a closed session before its first cycle. An error while closing
            // is logged but does not fail the init, which returns true in any case.
            const QString text = m.DisconnectHTTP();
            if (!text.isEmpty())
                rule.UpdateLogging(0, 1, QStringLiteral("[HTTP]"), QStringLiteral("InitHTTP Exception: ") + text);
            rule.UpdateLogging(0, 10, QStringLiteral("[HTTP]"), QStringLiteral("InitHTTP Successful"));
            return true;
        });
}
