// The SQL source cycle: opens the rule's database, runs its query and
// streams the rows into chunk files of at most DstNewFileRecs records in
// the download folder. Only when the whole result was read are the chunks
// named and handed on; a failed or stopped read removes every chunk, so a
// half result never travels. Names never replace a file: one taken in this
// cycle or still waiting for delivery gets a counter.

#include "SourceSQL.h"

#include "DmSQL.h"
#include "EventOptions.h"
#include "FileMem.h"
#include "FileNameBytes.h"
#include "GlobalChecksums.h"
#include "GlobalKinds.h"
#include "GlobalMacros.h"
#include "GlobalPaths.h"
#include "RuleFileInfo.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "ScriptVars.h"
#include "SourceRemote.h"
#include "SourceSQLMacros.h"
#include "SqlKind.h"
#include "StringList.h"
#include "UniqueName.h"
#include "UnitTypesRuleOptions.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kTag = QStringLiteral("[SQLGET]");
constexpr int kEventId = 61;
constexpr qsizetype kWriteBuffer = 1 << 20;

QString ErrnoText(int err) { return QString::fromLocal8Bit(::strerror(err)); }

// One chunk: its records go through a buffer into a ".tmpdwnld" file of
// the download folder's top level (which the next start clears of such
// files).
class TChunk {
public:
    // Closes the descriptor but leaves the file on the disk; a chunk that is not wanted needs
    // Remove.
    ~TChunk()
    {
        if (FFd >= 0) ::close(FFd);
    }
    bool Create(const QString& path, QString& error)
    {
        Path = path;
        // O_EXCL makes an existing file an error instead of writing into it, and 0600 keeps the
        // rows readable by the owner alone.
        FFd = ::open(NameToBytes(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (FFd < 0) error = QStringLiteral("Create ") + path + QStringLiteral(" Error: ") + ErrnoText(errno);
        // The extra 4096 bytes leave room for the line that crosses the flush limit, so with usual
        // line lengths the buffer is not reallocated.
        FBuffer.reserve(kWriteBuffer + 4096);
        return FFd >= 0;
    }
    // Lines counts what is written, the header included, while Records is raised by ReadResult for
    // data rows only. The split into files goes by Records, the test for an empty chunk by Lines.
    bool Add(const std::string& line, QString& error)
    {
        FBuffer.append(line);
        ++Lines;
        return qsizetype(FBuffer.size()) < kWriteBuffer || Flush(error);
    }
    // Written, on the disk and closed.
    bool Finish(QString& error)
    {
        // The order matters: flush, fsync, then fstat, so that Size and MTimeUtc describe the
        // complete file. They are used later for the file memory and the registered entry.
        if (!Flush(error)) return false;
        if (::fsync(FFd) != 0) {
            error = QStringLiteral("Write ") + Path + QStringLiteral(" Error: ") + ErrnoText(errno);
            return false;
        }
        struct stat st {};
        ::fstat(FFd, &st);
        Size = qint64(st.st_size);
        MTimeUtc = QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000,
                                                  Qt::UTC);
        const bool closed = ::close(FFd) == 0;
        // Reset even when close failed: the number may already belong to another file, and the
        // destructor or Remove would close that one.
        FFd = -1;
        if (!closed) error = QStringLiteral("Write ") + Path + QStringLiteral(" Error: ") + ErrnoText(errno);
        return closed;
    }
    // Works on an open or a finished chunk. An empty Path means the file has been renamed and
    // handed on, and then nothing is deleted.
    void Remove()
    {
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
        if (!Path.isEmpty()) ::unlink(NameToBytes(Path).constData());
    }

    QString Path;
    qint64 Lines = 0;
    qint64 Records = 0;
    qint64 Size = 0;
    QDateTime MTimeUtc;

private:
    // write may take fewer bytes than asked, so the loop goes on from where it stopped, and a call
    // broken off by a signal is repeated. The buffer is emptied only after all of it was written.
    bool Flush(QString& error)
    {
        const char* p = FBuffer.data();
        qsizetype left = qsizetype(FBuffer.size());
        while (left > 0) {
            const ssize_t n = ::write(FFd, p, size_t(left));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = QStringLiteral("Write ") + Path + QStringLiteral(" Error: ") + ErrnoText(errno);
                return false;
            }
            p += n;
            left -= n;
        }
        FBuffer.clear();
        return true;
    }
    int FFd = -1;
    std::string FBuffer;
};

// The rule and the module of one running cycle, held by reference, with the logging and error
// reporting its steps share.
struct TCycle {
    TDmRule& Rule;
    TDmSQL& M;
    void Log(int level, const QString& text) const { Rule.UpdateLogging(0, level, kTag, text); }
    // Reports a failed open, macro expansion or read. RuleError is set only under UseErrorCheck;
    // the error event runs only if it is switched on, its slot holds an IRuleEvent and its
    // UseConnectError property is true.
    void Error() const
    {
        if (Rule.DmRuleOptions->UseErrorCheck()) Rule.RuleError.store(true);
        TDmEventOptions* evt = Rule.DmEvtOptions();
        QObject* slot = Rule.Slot(QStringLiteral("DmEvtOnError"));
        auto* e = dynamic_cast<IRuleEvent*>(slot);
        if (evt && evt->UseOnError() && e && slot->property("UseConnectError").toBool())
            e->ExecuteEvents(Rule, false, kEventId, 2, QString(), M.DBC()->Server(), M.DBC()->Database(),
                                 QString(), QString(), 0, QDateTime::currentDateTime(), M.CtrlInfo.GetText());
    }
};

QString NextChunkPath(const QString& tempRoot)
{
    // The counter is shared by all rules' threads of the process, so two chunks made in the same
    // millisecond still get different names. The root is joined without a separator and must bring
    // its own closing slash.
    static std::atomic<quint64> counter{0};
    return tempRoot + QStringLiteral(".sql-%1-%2-%3.tmpdwnld")
                          .arg(::getpid())
                          .arg(QDateTime::currentMSecsSinceEpoch())
                          .arg(counter.fetch_add(1));
}

// The relative path a file name template gave: "/" and "\" separate
// levels; empty, "." and ".." levels are dropped and control characters
// become "_", so the file stays below the download folder.
QString SafeRelativeName(const QString& expanded)
{
    // For example "\out\..\a.csv" splits into "", "out", ".." and "a.csv" and gives "out/a.csv": a
    // ".." level is dropped, not resolved against the level before it.
    QString s = expanded;
    s.replace(u'\\', u'/');
    QStringList kept;
    for (QString part : s.split(u'/')) {
        for (QChar& c : part)
            if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = u'_';
        // The trimmed copy serves the test only; a level that is kept keeps its outer blanks.
        const QString t = part.trimmed();
        if (t.isEmpty() || t == QLatin1String(".") || t == QLatin1String("..")) continue;
        kept << part;
    }
    return kept.join(u'/');
}

// A path counts as waiting for delivery only when its list entry carries an info object; a bare
// string does not.
bool Registered(TDmRule& rule, const QString& path)
{
    TLockedList list(rule.RuleSrcFiles);
    const int at = list->IndexOf(path);
    return at >= 0 && list->Objects(at) != nullptr;
}

// Enters the named file in the rule's list as work to do. The list stays locked until every field
// is filled, so no other holder of the lock sees a half-filled entry.
void Register(TCycle& c, const QString& folder, const QString& name, const QString& tempRoot, qint64 size,
              const QDateTime& mtimeUtc)
{
    TDmRule& rule = c.Rule;
    try {
        TLockedList list(rule.RuleSrcFiles);
        auto* info = static_cast<TRuleFileInfo*>(list->Objects(rule.GetRuleFileInfoId(folder + name, *list)));
        info->FilePrefix.clear();
        info->FileName = name;
        info->FileSize = size;
        info->FileMTimeUTC = mtimeUtc;
        info->FileMTime = mtimeUtc.toLocalTime();
        info->FileATime = info->FileMTime;
        info->FileCTime = info->FileMTime;
        info->FileChecksum.clear();
        info->FilePath = folder;
        info->FileBasePath = tempRoot;
        info->FileFunction = 0;
        info->FileSourceType = 8;
        info->FileStatus = TRuleFileInfo::StatusTodo;
        info->FileSourceName = name;
    } catch (const std::exception& e) {
        c.Log(1, QStringLiteral("Add FileInfo Object Exception: ") + QString::fromUtf8(e.what()).trimmed());
        return;
    }
    // Called after the list lock was released at the end of the try block, so a thread it wakes is
    // not blocked by this one.
    rule.RuleInfoStartDSTThread();
}

// Reads the whole result into chunks; false (chunks removed) on any failure.
bool ReadResult(TCycle& c, TSqlRowReader& reader, const TSqlQueryText& query, const TDelimitedForm& form,
                const QString& tempRoot, std::vector<std::unique_ptr<TChunk>>& chunks)
{
    TDmSQL& m = c.M;
    const bool debug = c.Rule.UseDebug();
    QString error;
    // The one way out on failure: logs the text, deletes the chunks made so far, the full ones
    // too, and gives false for the caller to return.
    auto fail = [&](const QString& text) {
        c.Log(1, text.trimmed());
        for (auto& k : chunks) k->Remove();
        chunks.clear();
        return false;
    };
    if (!reader.Execute(query.Sql, query.Params, error)) return fail(error);
    const QStringList names = reader.ColumnNames();
    std::string header;
    // Column names go through the same quoting as the values, so a name that holds the delimiter
    // still reads back as one field.
    for (const QString& n : names) {
        const QByteArray b = n.toUtf8();
        AppendDelimitedField(header, b.constData(), b.size(), form);
    }
    header += "\r\n";
    const int perFile = m.DstNewFileRecs;
    // A chunk joins the list only after Create succeeded. Otherwise fail would call Remove on a
    // path that O_EXCL refused because the file was already there. It joins before the header is
    // written, so a failed header write is still cleaned up.
    auto startChunk = [&]() {
        auto k = std::make_unique<TChunk>();
        if (!k->Create(NextChunkPath(tempRoot), error)) return false;
        chunks.push_back(std::move(k));
        if (m.DstAddFieldDefs) {
            c.Log(1, QStringLiteral("FieldDefs: ") + QString::fromUtf8(header.data(), qsizetype(header.size()) - 2));
            if (!chunks.back()->Add(header, error)) return false;
        }
        return true;
    };
    // Opened before the first row is known, so a query without rows still gives a file with the
    // header. Without DstAddFieldDefs that chunk has no lines, and CyclusSQLGet drops it.
    if (!startChunk()) return fail(error);
    const int columns = int(names.size());
    std::string line;
    line.reserve(4096);
    QByteArrayView value;
    qint64 records = 0;
    for (;;) {
        // Checked for each row, so a stop between two fetches ends the read too; the cancel hook
        // set in CyclusSQLGet takes care of a call that is blocked.
        if (c.Rule.SourceThread.Terminated()) return fail(QStringLiteral("The query was cancelled"));
        const int got = reader.Next(error);
        if (got < 0) return fail(error);
        if (got == 0) break;
        // A new chunk is begun only when a further row has arrived. With DstNewFileRecs 2, five
        // rows give files of 2, 2 and 1 records, and four rows give two files, not an empty third.
        // A value below 1 puts everything into one file.
        if (perFile >= 1 && chunks.back()->Records >= perFile && !startChunk()) return fail(error);
        line.clear();
        for (int col = 0; col < columns; ++col) {
            bool isNull = false;
            if (!reader.Value(col, value, isNull, error)) return fail(error);
            AppendDelimitedField(line, value.constData(), value.size(), form);
        }
        if (debug) c.Log(10, QStringLiteral("Field: ") + QString::fromUtf8(line.data(), qsizetype(line.size())));
        line += "\r\n";
        if (!chunks.back()->Add(line, error)) return fail(error);
        ++chunks.back()->Records;
        ++records;
    }
    // All chunks are finished before any is named, so a full disk at the last one still removes
    // the whole set.
    for (auto& k : chunks)
        if (!k->Finish(error)) return fail(error);
    c.Log(1, QStringLiteral("RecordCount: ") + QString::number(records));
    return true;
}

// Gives a finished chunk its name (never over another file) and hands it
// on. False when it could not be named; the chunk is then removed.
bool NameAndHandOn(TCycle& c, TChunk& chunk, int order, const QString& tempRoot, int function,
                   QSet<QString>& usedNames)
{
    TDmRule& rule = c.Rule;
    TDmSQL& m = c.M;
    TDmPSCVar* vars = rule.PSCVar();
    // Set before the template is expanded, because the name may use it. The order counts from 1:
    // the first chunk, index 0, gets "1".
    if (vars) vars->SetVarSourceFileOrder(QString::number(order + 1));
    const QString relative = SafeRelativeName(ExpandVarMacros(m.DstFilename, vars));
    // "out/a.csv" splits into the folder "out/" below the root and the name "a.csv". Without a
    // slash the index is -1, so mid(0) takes the whole text and the folder is the root itself.
    const qsizetype slash = relative.lastIndexOf(u'/');
    const QString wanted = relative.mid(slash + 1);
    const QString folder = tempRoot + (slash < 0 ? QString() : relative.left(slash + 1));
    if (wanted.isEmpty() || !ForceFolder(folder)) {
        c.Log(1, QStringLiteral("Copy Error ") + relative + QStringLiteral(" to ") + folder + wanted +
                     QStringLiteral("; no file name or folder"));
        chunk.Remove();
        if (rule.DmRuleOptions->UseErrorCheck()) rule.RuleError.store(true);
        return false;
    }
    // The file memory knows a file by its name (or its checksum): one it
    // remembers is not handed on again.
    TDmFileMem* mem = ActiveFileMemory(rule);
    QString checksum, memoryKey;
    if (mem) {
        c.Log(10, QStringLiteral("Check File Memory"));
        bool usable = true;
        // Only these two settings pay for reading the file once more. The checksum comes from the
        // temporary path, as the chunk has no final name yet.
        if (mem->Config() == 5 || mem->Config() == 6) {
            bool failed = false;
            QString algName;
            checksum = GetCrcFromFile(rule.UseDebug(), chunk.Path, mem->FileChecksumAlg(), failed, algName);
            if (failed) {
                c.Log(1, QStringLiteral("Get ") + algName + QStringLiteral(" checksum from ") + wanted +
                             QStringLiteral(" error"));
                usable = false;
            }
        }
        memoryKey = mem->BuildKey(QString(), wanted, checksum);
        QString text;
        // A remembered file is dropped without an error. The false result also keeps it out of the
        // count that CyclusSQLGet compares with MaxFilesAtOnce.
        if (usable && mem->CheckQrySelect(memoryKey, chunk.Size, chunk.MTimeUtc, text)) {
            if (!text.isEmpty()) c.Log(1, text);
            chunk.Remove();
            return false;
        }
        // With no checksum the key would not be reliable, so the memory is left out for this file,
        // for the lookup and the later record alike; the file itself still goes on.
        if (!usable) mem = nullptr;
    }
    auto probe = [&](const QString& name) {
        struct stat st {};
        const QString full = folder + name;
        // A name given in this cycle stays taken after its file was delivered.
        if (usedNames.contains(full) || ::lstat(NameToBytes(full).constData(), &st) == 0 || Registered(rule, full))
            return TExistProbe::Taken;
        return errno == ENOENT ? TExistProbe::Free : TExistProbe::Failed;
    };
    QString name, error;
    // Another process can take a name between the probe and the rename. RENAME_NOREPLACE then
    // fails with EEXIST instead of overwriting, and the search starts again with the wanted name.
    // Other errors end the loop at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const TExistProbe first = probe(wanted);
        if (first == TExistProbe::Free) {
            name = wanted;
        } else if (first == TExistProbe::Failed || !FilenameIfExist(11, wanted, probe, name, error)) {
            if (error.isEmpty()) error = QStringLiteral("Cannot look for ") + folder + wanted;
            name.clear();
            break;
        }
        if (::renameat2(AT_FDCWD, NameToBytes(chunk.Path).constData(), AT_FDCWD,
                        NameToBytes(folder + name).constData(), RENAME_NOREPLACE) == 0) {
            SyncFolder(folder);
            error.clear();
            break;
        }
        if (errno != EEXIST) {
            error = QStringLiteral("Rename Exception Error: ") + ErrnoText(errno);
            name.clear();
            break;
        }
        // Cleared so that running out of attempts leaves no name, which the code below treats as a
        // failure.
        name.clear();
    }
    const QString parts = wanted + QStringLiteral(" to ") + folder + (name.isEmpty() ? wanted : name) +
                          QLatin1Char(';') + QString::number(chunk.Size);
    if (name.isEmpty()) {
        if (!error.isEmpty()) c.Log(1, error);
        c.Log(1, QStringLiteral("Copy Error ") + parts);
        chunk.Remove();
        if (rule.DmRuleOptions->UseErrorCheck()) rule.RuleError.store(true);
        return false;
    }
    // The file now lives under its final name, so the chunk lets go of it: a later Remove finds no
    // path and deletes nothing.
    chunk.Path.clear();
    usedNames.insert(folder + name);
    rule.SourceRuleProgress.store(0);
    c.Log(1, QStringLiteral("Copied ") + parts);
    if (mem) {
        c.Log(10, QStringLiteral("Add to File Memory"));
        // Recorded under the wanted name, not the one with a counter, because the lookup above
        // asks for the wanted name. Recording the other would let the same file through next time.
        if (!mem->RecordFile(QString(), wanted, checksum, chunk.Size, chunk.MTimeUtc))
            c.Log(1, QStringLiteral("Add to File Memory Error ") + wanted);
    }
    if (function == 0 || function == 1) Register(c, folder, name, tempRoot, chunk.Size, chunk.MTimeUtc);
    return true;
}

}  // namespace

// Turns a setting into at most one character: ";" stays ";", "#9" is a tab, "#x" is "x", and an
// empty text or a lone "#" means none. Only the first character of a longer text counts. False
// comes back only for a number that is no character.
bool RecCharFromSetting(const QString& setting, QString& character)
{
    character.clear();
    // A blank is a character like any other: space-separated lines.
    if (setting.isEmpty()) return true;
    if (!setting.startsWith(u'#')) {
        character = setting.left(1);
        return true;
    }
    QString rest = setting;
    rest.remove(u'#');
    if (rest.isEmpty()) return true;
    bool number = false;
    const qlonglong code = rest.trimmed().toLongLong(&number);
    if (!number) {
        character = rest.left(1);
        return true;
    }
    // Zero, the surrogate range and values above the last Unicode code point are refused. The
    // character stays empty, and the caller decides whether to go on without one.
    if (code < 1 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    const char32_t ch = char32_t(code);
    character = QString::fromUcs4(&ch, 1);
    return true;
}

// Appends one field and its delimiter. A configured quote character encloses each value; without
// one, only a value holding a line break, a double quote or the delimiter is enclosed. With a
// comma and no quote character, ab becomes ab, and a"b becomes "a""b", each with its comma.
void AppendDelimitedField(std::string& line, const char* value, qsizetype size, const TDelimitedForm& form)
{
    // Without a quote character of its own a value is quoted with '"' when
    // it needs it.
    static const QByteArray kDouble("\"");
    const QByteArray& q = form.Quote.isEmpty() ? kDouble : form.Quote;
    const QByteArray& d = form.Delimiter;
    bool quote = !form.Quote.isEmpty();
    // First bytes are compared before the rest, since a quote or delimiter may take several bytes
    // in UTF-8. This keeps the scan cheap for ordinary text.
    const unsigned char q0 = uchar(q[0]), d0 = d.isEmpty() ? 0 : uchar(d[0]);
    qsizetype firstQuote = -1;
    for (qsizetype i = 0; i < size; ++i) {
        const unsigned char b = uchar(value[i]);
        if (b == '\r' || b == '\n') {
            quote = true;
        } else if (b == q0 && size - i >= q.size() && std::memcmp(value + i, q.constData(), size_t(q.size())) == 0) {
            // The scan can stop here: quoting is settled, and the copy below looks for further
            // quotes from this position on.
            quote = true;
            if (firstQuote < 0) firstQuote = i;
            break;
        } else if (d0 && b == d0 && size - i >= d.size() &&
                   std::memcmp(value + i, d.constData(), size_t(d.size())) == 0) {
            quote = true;
        }
    }
    if (!quote) {
        line.append(value, size_t(size));
    } else {
        line.append(q.constData(), size_t(q.size()));
        if (firstQuote < 0) {
            line.append(value, size);
        } else {
            // Everything before the first quote is copied in one piece; from there on each quote
            // sequence is written twice and skipped as a whole, so a multi-byte quote is not
            // split.
            line.append(value, size_t(firstQuote));
            for (qsizetype i = firstQuote; i < size;) {
                if (uchar(value[i]) == q0 && size - i >= q.size() &&
                    std::memcmp(value + i, q.constData(), size_t(q.size())) == 0) {
                    line.append(q.constData(), size_t(q.size()));
                    line.append(q.constData(), size_t(q.size()));
                    i += q.size();
                } else {
                    line.push_back(value[i++]);
                }
            }
        }
        line.append(q.constData(), size_t(q.size()));
    }
    // The delimiter follows the last field as well, as the function cannot tell which one is last:
    // the fields a and b give "a,b,".
    if (!d.isEmpty()) line.append(d.constData(), size_t(d.size()));
}

// Joins the list by the same rules as a record, so the text ends with a delimiter too. A null
// delimiter or quote character in the list leaves the form's default in place.
QString StringsToDelimitedText(const TStringList& list)
{
    TDelimitedForm form;
    if (!list.Delimiter().isNull()) form.Delimiter = QString(list.Delimiter()).toUtf8();
    if (!list.QuoteChar().isNull()) form.Quote = QString(list.QuoteChar()).toUtf8();
    std::string line;
    for (int i = 0; i < list.Count(); ++i) {
        const QByteArray v = list[i].toUtf8();
        AppendDelimitedField(line, v.constData(), v.size(), form);
    }
    return QString::fromUtf8(line.data(), qsizetype(line.size()));
}

// Runs one cycle in fixed stages: settings, open, macro expansion, read into chunks, close, then
// naming and handing on. A rule with another source or without the module returns silently; the
// later failures are logged and go through TCycle::Error.
void CyclusSQLGet(TDmRule& rule)
{
    if (!IsSQL(rule.DmRuleOptions->Source())) return;
    auto* m = qobject_cast<TDmSQL*>(rule.Slot(QStringLiteral("DmSQLGet")));
    if (!m) return;
    TCycle c{rule, *m};
    m->CtrlInfo.Clear();
    c.Log(10, QStringLiteral("Create Temp Path"));
    const QString tempRoot = RuleDownloadFolder(rule);
    ForceFolder(tempRoot);

    TDelimitedForm form;
    {
        QString d, q;
        // A setting that names no character is only logged; the cycle goes on with none.
        if (!RecCharFromSetting(m->RecDelimiter, d))
            c.Log(1, QStringLiteral("RecDelimiter ") + m->RecDelimiter + QStringLiteral(" names no character"));
        if (!RecCharFromSetting(m->RecQuoteChar, q))
            c.Log(1, QStringLiteral("RecQuoteChar ") + m->RecQuoteChar + QStringLiteral(" names no character"));
        form.Delimiter = d.toUtf8();
        form.Quote = q.toUtf8();
    }

    QString error;
    // A stop ends the wait for a lock of the open as well as the query.
    m->ResetCancelSQL();
    const int hook = rule.SourceThread.AddCancelHook([m] { m->CancelSQL(); });
    // Takes the hook off on every return below, so a later stop does not call into this module
    // through it.
    struct THook {
        TDmRule& Rule;
        int Id;
        ~THook() { Rule.SourceThread.RemoveCancelHook(Id); }
    } hookGuard{rule, hook};
    // Catches a stop that came before the hook was in place: nobody would have called CancelSQL
    // for it, or the reset above would have wiped the call out.
    if (rule.SourceThread.Terminated()) m->CancelSQL();
    if (!m->OpenMSSQL(*m->DBC(), error)) {
        c.Log(1, error);
        c.Error();
        return;
    }
    // The stored query is the comma text of its lines; macros are expanded
    // in the joined text, so no value can add or split lines.
    TStringList lines;
    lines.SetCommaText(m->SQLct);
    TSqlQueryText query;
    const bool ok = ExpandSqlMacros(lines.Text(), rule.PSCVar(), m->DBC()->DriverId() == 1, query, error);
    if (!ok) {
        c.Log(1, error);
        m->CloseMSSQL();
        c.Error();
        return;
    }
    if (TDmPSCVar* vars = rule.PSCVar()) vars->SetVarQuerySQLtxt(query.Sql);

    std::vector<std::unique_ptr<TChunk>> chunks;
    bool read = false;
    {
        TSqlRowReader* reader = m->dbSQL();
        read = reader && ReadResult(c, *reader, query, form, tempRoot, chunks);
    }
    // The reader is owned by the module and ends here, so its pointer is kept to the block above.
    // Closing now also means the database is not held while files are hashed and renamed.
    m->CloseMSSQL();
    if (!read) {
        c.Error();
        return;
    }

    const int function = rule.DmRuleOptions->DestRuleFunction();
    const int maxFiles = rule.DmRuleOptions->MaxFilesAtOnce();
    int count = 0;
    QSet<QString> usedNames;
    size_t k = 0;
    for (; k < chunks.size(); ++k) {
        if (rule.SourceThread.Terminated()) break;
        TChunk& chunk = *chunks[k];
        // Happens for a result without rows when no header is written. A chunk with only a header
        // has one line and goes on.
        if (chunk.Lines == 0) {
            chunk.Remove();
            continue;
        }
        if (function != 0 && function != 1) {
            // Nothing would deliver them: no file is kept.
            chunk.Remove();
            continue;
        }
        // Only files really handed on count towards the limit. With a limit of 2 and five good
        // chunks, the loop stops at index 1, k moves on to 2, and the last loop removes chunks 2
        // to 4. After a stop k is not moved, so the current chunk is removed as well.
        if (NameAndHandOn(c, chunk, int(k), tempRoot, function, usedNames)) ++count;
        if (maxFiles > 0 && count >= maxFiles) {
            c.Log(10, QStringLiteral("Maximum Files at Once Reached"));
            ++k;
            break;
        }
    }
    // Chunks not handed on are not left for a later start to deliver.
    for (; k < chunks.size(); ++k) chunks[k]->Remove();
}

// Makes the SQL source known to the program's registries: its kind, the cycle procedure for
// "[SQL]", the factory for the module class and the set-up routine for the "DmSQLGet" slot.
void RegisterSqlSource()
{
    TKindRegistry::Global().Add(SqlKindInfo());
    TSourceProcedures::Global().Register(QStringLiteral("[SQL]"), [](TDmRule& rule) { CyclusSQLGet(rule); });
    TRuleModuleRegistry::Global().Register(QStringLiteral("TDmSQL"), [](TDmRule&) -> QObject* { return new TDmSQL(); });
    TRuleInitRoutines::Global().Register(
        QStringLiteral("DmSQLGet"), [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString& error) {
            auto* m = qobject_cast<TDmSQL*>(module);
            if (!m) {
                error = QStringLiteral("not an SQL module");
                return false;
            }
            // Replaces the 0 set by the constructor once the module sits in the source slot.
            m->DirectionId = 1;
            // The log callback holds the rule by reference, so the rule has to outlive the module
            // or at least its last log call.
            m->OnLog = [&rule](int level, const QString& text) {
                rule.UpdateLogging(0, level, QStringLiteral("[SQL]"), text);
            };
            QString text;
            m->DisconnectSQL(text);
            if (!text.isEmpty()) rule.UpdateLogging(0, 1, QStringLiteral("[SQL]"), QStringLiteral("InitSQL Exception: ") + text);
            rule.UpdateLogging(0, 10, QStringLiteral("[SQL]"), QStringLiteral("InitSQL Successful"));
            rule.UpdateLogging(0, 10, kTag, QStringLiteral("InitDmSQLGet Successful"));
            return true;
        });
}
