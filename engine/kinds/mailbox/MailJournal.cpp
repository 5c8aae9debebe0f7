/*
 * Keeps the list of saved messages and a map of which files were delivered, and mirrors both in a
 * text file. The constructor replays that file; Saved and Delivered change the memory and append a
 * line, while Forget drops entries and writes the file anew. The public methods take FLock, and
 * Append and Rewrite expect it to be held. Paths are cleaned on the way in, so that differently
 * written forms of one path meet under the same key.
 */
#include "MailJournal.h"

#include "FileNameBytes.h"
#include "RulePersistence.h"
#include "SourcePOP3Parts.h"
#include "SourceRemote.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Percent-encoding turns a tab into "%09" and a line feed into "%0A", so neither can be mistaken
// for a separator of the journal.
QByteArray Field(const QString& s)
{
    return s.toUtf8().toPercentEncoding();
}
QString Unfield(const QByteArray& b)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(b));
}

// "S", the id and the subject, then a path and a size for each file. Sizes must have at least as
// many elements as Files.
QByteArray SavedLine(const TMailJournal::TEntry& e)
{
    QByteArray line = "S\t" + Field(e.Id) + '\t' + Field(e.Subject);
    for (int i = 0; i < e.Files.size(); ++i)
        line += '\t' + Field(e.Files[i]) + '\t' + QByteArray::number(e.Sizes[size_t(i)]);
    return line + '\n';
}

QByteArray DeliveredLine(const QString& file)
{
    return "D\t" + Field(file) + '\n';
}

// Paths as the delivery tells them.
QStringList Clean(const QStringList& files)
{
    QStringList out;
    out.reserve(files.size());
    for (const QString& f : files) out << QDir::cleanPath(f);
    return out;
}

}  // namespace

TMailJournal::TMailJournal(QString path) : FPath(std::move(path))
{
    Load();
}

TMailJournal::~TMailJournal()
{
    if (FFd >= 0) ::close(FFd);
}

// Replays the lines in order, later ones overriding earlier ones. A missing file leaves the
// journal empty.
void TMailJournal::Load()
{
    QFile f(FPath);
    if (!f.open(QIODevice::ReadOnly)) return;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split('\t');
        if (parts.size() == 2 && parts[0] == "D") {
            const QString file = Unfield(parts[1]);
            // A "D" line for a file no earlier "S" line named is ignored, so its place after that
            // line matters.
            if (FDelivered.contains(file)) FDelivered[file] = true;
            continue;
        }
        // A torn last line or a damaged one is left out: its message is fetched again.
        if (parts.size() < 5 || parts[0] != "S" || (parts.size() - 3) % 2 != 0) continue;
        // Three fixed parts and two per file: 5 parts are one file, 7 are two, 6 are damaged.
        TEntry e;
        e.Id = Unfield(parts[1]);
        e.Subject = Unfield(parts[2]);
        bool ok = !e.Id.isEmpty();
        for (int i = 3; ok && i + 1 < parts.size(); i += 2) {
            e.Files << Unfield(parts[i]);
            e.Sizes.push_back(parts[i + 1].toLongLong(&ok));
        }
        if (!ok) continue;
        // The same id again means the message was saved anew; the later line replaces the entry.
        FEntries.erase(
            std::remove_if(FEntries.begin(), FEntries.end(), [&](const TEntry& x) { return x.Id == e.Id; }),
            FEntries.end());
        for (const QString& file : e.Files) FDelivered[file] = false;
        FEntries.push_back(e);
    }
}

// Opens the file on first use and after a Rewrite. A failed open or write is passed over: the
// state in memory still holds for this run.
void TMailJournal::Append(const QByteArray& line)
{
    if (FFd < 0)
        FFd = ::open(NameToBytes(FPath).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                     0600);
    if (FFd >= 0) (void)!::write(FFd, line.constData(), size_t(line.size()));
}

void TMailJournal::Saved(const TEntry& given)
{
    TEntry entry = given;
    entry.Files = Clean(given.Files);
    std::lock_guard lock(FLock);
    FEntries.erase(
        std::remove_if(FEntries.begin(), FEntries.end(), [&](const TEntry& x) { return x.Id == entry.Id; }),
        FEntries.end());
    // A name used again starts undelivered.
    for (const QString& file : entry.Files) FDelivered[file] = false;
    FEntries.push_back(entry);
    Append(SavedLine(entry));
}

void TMailJournal::Delivered(const QString& localPath)
{
    // Cleaned the same way as in Saved, or the lookup would miss.
    const QString file = QDir::cleanPath(localPath);
    std::lock_guard lock(FLock);
    auto it = FDelivered.find(file);
    // Files the journal does not know and repeated reports add no line.
    if (it == FDelivered.end() || it.value()) return;
    it.value() = true;
    Append(DeliveredLine(file));
}

// Returns a copy, so the caller can walk it while other threads go on changing the journal.
std::vector<TMailJournal::TEntry> TMailJournal::Entries() const
{
    std::lock_guard lock(FLock);
    return FEntries;
}

// Looks paths up as they stand, so the entry should come from Entries(), where they are cleaned.
TMailJournal::TState TMailJournal::State(const TEntry& entry) const
{
    std::lock_guard lock(FLock);
    bool all = true;
    for (int i = 0; i < entry.Files.size(); ++i) {
        // A delivered file is not looked for on disk; it may have left the download folder.
        if (FDelivered.value(entry.Files[i], false)) continue;
        all = false;
        // An unflushed copy that a power loss cut is no copy.
        struct stat st {};
        // lstat does not follow links, so a symbolic link counts as lost, as does a file saved
        // with 1000 bytes that now has 600.
        if (::lstat(NameToBytes(entry.Files[i]).constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
            qint64(st.st_size) != entry.Sizes[size_t(i)])
            return TState::Lost;
    }
    return all ? TState::Delivered : TState::Waiting;
}

// True for an empty list, false as soon as one file is unknown.
bool TMailJournal::AllDelivered(const QStringList& given) const
{
    const QStringList files = Clean(given);
    std::lock_guard lock(FLock);
    return std::all_of(files.begin(), files.end(),
                       [&](const QString& f) { return FDelivered.value(f, false); });
}

void TMailJournal::Forget(const QStringList& ids)
{
    if (ids.isEmpty()) return;
    std::lock_guard lock(FLock);
    const auto before = FEntries.size();
    FEntries.erase(
        std::remove_if(FEntries.begin(), FEntries.end(), [&](const TEntry& x) { return ids.contains(x.Id); }),
        FEntries.end());
    if (FEntries.size() == before) return;
    // Rebuilt from the remaining entries, so a file that one of them shares with a forgotten
    // message keeps its mark.
    QHash<QString, bool> kept;
    for (const TEntry& e : FEntries)
        for (const QString& f : e.Files) kept.insert(f, FDelivered.value(f, false));
    FDelivered.swap(kept);
    Rewrite();
}

void TMailJournal::Rewrite()
{
    // Closed and reset so that the next Append opens FPath again and writes to the file found
    // there after the replacement.
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
    QByteArray all;
    for (const TEntry& e : FEntries) {
        all += SavedLine(e);
        // The marks follow their own "S" line, because Load sets the files of such a line back to
        // undelivered. A file shared by two entries is therefore marked after both.
        for (const QString& f : e.Files)
            if (FDelivered.value(f, false)) all += DeliveredLine(f);
    }
    ReplaceJournalFile(FPath, all, false);
}

std::shared_ptr<TMailJournal> MailJournalOf(TDmRule& rule, const QString& kind)
{
    if (auto j = std::dynamic_pointer_cast<TMailJournal>(DeliveredFiles(rule))) return j;
    // cleanPath drops a trailing slash, which puts the journal beside the folder and not inside
    // it: "/dl/in/" with "pop3" gives "/dl/in.pop3msgs".
    auto j = std::make_shared<TMailJournal>(QDir::cleanPath(RuleDownloadFolder(rule)) + QLatin1Char('.') +
                                            kind + QStringLiteral("msgs"));
    SetDeliveredFiles(rule, j);
    return j;
}
