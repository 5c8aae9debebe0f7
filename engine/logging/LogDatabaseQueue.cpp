/*
 * Keeps a rule's log rows in memory until the database takes them, and holds the one process-wide
 * writer they are handed to. MakeEntry packs six fields into a comma text, QueueAndFlush stores it
 * and offers the waiting rows to the writer, and SplitEntry and ParseTimestamp let the writer
 * unpack them. The writer slot, the text settings and the queue each have their own lock, and the
 * first two are held only for short copies or swaps.
 */
#include "LogDatabaseQueue.h"

#include "DateUtils.h"

namespace {

std::mutex& WriterLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<IDatabaseLogWriter>& WriterSlot()
{
    static std::shared_ptr<IDatabaseLogWriter> writer;
    return writer;
}

// "-" between date parts, ":" between time parts, "." before the milliseconds,
// whatever the user's locale says.
const TFormatSettings& QueueSettings()
{
    // Built once, on first use, and only read afterwards, so threads can share it without a lock.
    static const TFormatSettings settings = [] {
        TFormatSettings s = TFormatSettings::Default();
        s.DateSeparator = u'-';
        s.ShortDateFormat = QStringLiteral("yyyy-mm-dd");
        s.TimeSeparator = u':';
        s.ShortTimeFormat = QStringLiteral("hh:nn:ss.zzz");
        s.LongTimeFormat = QStringLiteral("hh:nn:ss.zzz");
        s.DecimalSeparator = u'.';
        return s;
    }();
    return settings;
}

}  // namespace

void SetDatabaseLogWriter(std::shared_ptr<IDatabaseLogWriter> writer)
{
    std::shared_ptr<IDatabaseLogWriter> old;
    {
        std::lock_guard<std::mutex> g(WriterLock());
        old = std::exchange(WriterSlot(), std::move(writer));
    }
    // old is released here, outside the lock, possibly after a flush that still holds it.
}

std::shared_ptr<IDatabaseLogWriter> DatabaseLogWriter()
{
    std::lock_guard<std::mutex> g(WriterLock());
    return WriterSlot();
}

TDatabaseLogger::TDatabaseLogger(QObject* parent)
    : TPersistent(parent), FLogList(std::make_unique<TThreadStringList>())
{
}

TDatabaseLogger::~TDatabaseLogger() = default;

QString TDatabaseLogger::Filter() const
{
    std::lock_guard<std::mutex> g(FTextLock);
    return FFilter;
}

void TDatabaseLogger::SetFilter(const QString& value)
{
    // Done before the lock is taken, so readers of the filter wait only for the assignment.
    const QString normalised = LogNormaliseFilter(value);
    std::lock_guard<std::mutex> g(FTextLock);
    FFilter = normalised;
}

void TDatabaseLogger::SetClock(TLogClock clock)
{
    std::lock_guard<std::mutex> g(FTextLock);
    FClock = std::move(clock);
}

QDateTime TDatabaseLogger::Now() const
{
    TLogClock clock;
    {
        // Only the copy is made under the lock; a clock function that calls back into this logger
        // would otherwise deadlock, since the mutex is not recursive.
        std::lock_guard<std::mutex> g(FTextLock);
        clock = FClock;
    }
    return clock ? clock() : QDateTime::currentDateTime();
}

QString TDatabaseLogger::FormatTimestamp(const QDateTime& when)
{
    QString text;
    if (!TryFormatDateTime(QStringLiteral("c"), QDateTimeToDateTime(when), QueueSettings(), text))
        text = when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    return text;
}

bool TDatabaseLogger::ParseTimestamp(const QString& text, QDateTime& when)
{
    const QString t = text.trimmed();
    // Tries the forms from longest to shortest. The date alone must be accepted because
    // FormatTimestamp leaves the time out at exact midnight; it reads back as 00:00. On failure
    // the caller's value is untouched.
    QDateTime parsed = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    if (!parsed.isValid()) parsed = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    if (!parsed.isValid()) {
        const QDate day = QDate::fromString(t, QStringLiteral("yyyy-MM-dd"));
        if (day.isValid()) parsed = QDateTime(day, QTime(0, 0));
    }
    if (!parsed.isValid()) return false;
    when = parsed;
    return true;
}

bool TDatabaseLogger::SplitEntry(const QString& entry, QStringList& fields)
{
    TStringList list;
    list.SetCommaText(entry);
    if (list.Count() != 6) return false;
    fields = list.ToQStringList();
    return true;
}

QString TDatabaseLogger::MakeEntry(const QString& hostName, int ruleId, const QString& ruleName,
                                   const QString& source, const QString& message) const
{
    // The order is a contract: InsertDmDBLogging reads these fields by index, 0 for the time up to
    // 5 for the message.
    TStringList fields;
    fields.Add(FormatTimestamp(Now()));
    fields.Add(hostName);
    fields.Add(QString::number(ruleId));
    fields.Add(ruleName);
    fields.Add(source);
    fields.Add(message);
    return fields.CommaText();
}

bool TDatabaseLogger::QueueAndFlush(const QString& entry, IDatabaseLogWriter& writer, const QString& stepInfo,
                                    bool debug, QString& errorText)
{
    errorText.clear();
    bool ok = true;
    TLockedList list(*FLogList);
    try {
        list->Insert(0, entry);
        // Walks from the oldest entry, at the end, so deleting entry i does not shift those still
        // to come. With [new, B, A], if A goes in and B fails, [new, B] remains and new is not
        // tried.
        for (int i = list->Count() - 1; i >= 0; --i) {
            QString error;
            if (writer.InsertDmDBLogging(stepInfo, debug, list->Get(i), error)) {
                list->Delete(i);
                continue;
            }
            if (error.isEmpty()) {
                list->Delete(i);  // refused for its form: waiting would block every newer row
                continue;
            }
            errorText = error;
            ok = false;
            break;
        }
    } catch (...) {
    }
    try {
        // In a try block of its own, so the queue is still trimmed after an exception in the
        // flush. Deleting at index maxCnt removes rows behind the newest maxCnt; with 0 even the
        // row just queued goes.
        const int maxCnt = qMax(0, MaxCnt());
        while (list->Count() > maxCnt) list->Delete(maxCnt);
    } catch (...) {
    }
    return ok;
}
