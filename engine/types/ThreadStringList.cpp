/*
 * Wraps a string list so that each call is one locked step, and builds the time-stamped lines used
 * for logging. Most methods take the recursive FLock and forward to the inner list; a caller that
 * needs several steps to belong together holds the same lock through LockList(). Stamps are cached
 * per second behind a second mutex, FStampLock, which is taken after FLock when both are needed.
 */
#include "ThreadStringList.h"

#include <QDateTime>
#include <QLocale>

using Guard = std::lock_guard<std::recursive_mutex>;

TThreadStringList::TThreadStringList()
{
    // The formats are read once here and not changed afterwards, which is why StampLine() can use
    // them without a lock.
    const QLocale locale;
    FShortDateFormat = locale.dateFormat(QLocale::ShortFormat);
    FLongTimeFormat = locale.timeFormat(QLocale::LongFormat);
    // A long time format naming the zone would put a zone name in every log line.
    FLongTimeFormat.remove(QLatin1String(" t")).remove(QLatin1Char('t'));
    // Example: "HH:mm:ss t" has become "HH:mm:ss"; trimming removes a blank left at either end
    // when the zone stood alone.
    FLongTimeFormat = FLongTimeFormat.trimmed();
    FStringList.SetDuplicates(TDuplicates::dupIgnore);
}

TThreadStringList::~TThreadStringList()
{
    // Waits for an operation still running on another thread before emptying the list.
    Guard g(FLock);
    FStringList.Clear();
}

// The pointer may be used until the matching UnlockList(). The lock is recursive, so the holder
// can still call the other methods, but each LockList() needs its own UnlockList() on the same
// thread.
TStringList* TThreadStringList::LockList()
{
    FLock.lock();
    return &FStringList;
}

void TThreadStringList::UnlockList()
{
    FLock.unlock();
}

QString TThreadStringList::StampLine(const QString& s) const
{
    // Taken before the formatted time, so that a change of second in between can be noticed below.
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    {
        std::lock_guard lock(FStampLock);
        if (second == FStampSecond) return FStamp + QLatin1Char(' ') + s;
    }
    const QDateTime now = QDateTime::currentDateTime();
    QString stamp = now.date().toString(FShortDateFormat);
    // Midnight itself shows no time (only its very first millisecond).
    const bool midnight = now.time() == QTime(0, 0);
    if (!midnight) stamp += QLatin1Char(' ') + now.time().toString(FLongTimeFormat);
    // Caches only a stamp that fits its key. If second is 1000 but now already falls in 1001,
    // storing it would give later lines of 1000 the wrong time. The midnight stamp is left out
    // too, or the whole first second of the day would show no time.
    if (!midnight && now.toSecsSinceEpoch() == second) {
        std::lock_guard lock(FStampLock);
        FStampSecond = second;
        FStamp = stamp;
    }
    return stamp + QLatin1Char(' ') + s;
}

int TThreadStringList::Add(const QString& s)
{
    Guard g(FLock);
    return FStringList.Add(s);
}

int TThreadStringList::AddObject(const QString& s, TObject* obj)
{
    Guard g(FLock);
    return FStringList.AddObject(s, obj);
}

int TThreadStringList::AddIncTime(const QString& s)
{
    Guard g(FLock);
    // Stamping inside the lock keeps the order of lines the same as the order in which they were
    // stamped.
    return FStringList.Add(StampLine(s));
}

// Only this list is locked; the caller must keep strings unchanged during the call.
void TThreadStringList::AddStrings(const TStringList& strings)
{
    Guard g(FLock);
    FStringList.AddStrings(strings);
}

void TThreadStringList::Delete(int index)
{
    Guard g(FLock);
    FStringList.Delete(index);
}

void TThreadStringList::Clear()
{
    Guard g(FLock);
    FStringList.Clear();
}

void TThreadStringList::Exchange(int index1, int index2)
{
    Guard g(FLock);
    FStringList.Exchange(index1, index2);
}

// The index describes the list at the time of the call. To act on it while other threads write,
// hold LockList() around both steps; the same goes for IndexOf(), IndexOfName() and Count().
bool TThreadStringList::Find(const QString& s, int& index)
{
    Guard g(FLock);
    return FStringList.Find(s, index);
}

void TThreadStringList::Insert(int index, const QString& s)
{
    Guard g(FLock);
    FStringList.Insert(index, s);
}

// Returns the stored line, so the caller can pass on the same text without stamping it again,
// perhaps a second later.
QString TThreadStringList::InsertIncTime(int index, const QString& s)
{
    Guard g(FLock);
    const QString line = StampLine(s);
    FStringList.Insert(index, line);
    return line;
}

int TThreadStringList::IndexOf(const QString& s)
{
    Guard g(FLock);
    return FStringList.IndexOf(s);
}

int TThreadStringList::IndexOfName(const QString& name)
{
    Guard g(FLock);
    return FStringList.IndexOfName(name);
}

void TThreadStringList::Sort()
{
    Guard g(FLock);
    FStringList.Sort();
}

QString TThreadStringList::GetText()
{
    Guard g(FLock);
    return FStringList.Text();
}

void TThreadStringList::LoadFromFile(const QString& fileName)
{
    Guard g(FLock);
    FStringList.LoadFromFile(fileName);
}

void TThreadStringList::LoadFromStream(QIODevice& stream)
{
    Guard g(FLock);
    FStringList.LoadFromStream(stream);
}

// The lock is held for the whole write, so other threads using the list wait for the disk.
void TThreadStringList::SaveToFile(const QString& fileName)
{
    Guard g(FLock);
    FStringList.SaveToFile(fileName);
}

void TThreadStringList::SaveToStream(QIODevice& stream)
{
    Guard g(FLock);
    FStringList.SaveToStream(stream);
}

bool TThreadStringList::CaseSensitive()
{
    Guard g(FLock);
    return FStringList.CaseSensitive();
}

void TThreadStringList::SetCaseSensitive(bool value)
{
    Guard g(FLock);
    FStringList.SetCaseSensitive(value);
}

TDuplicates TThreadStringList::Duplicates()
{
    Guard g(FLock);
    return FStringList.Duplicates();
}

void TThreadStringList::SetDuplicates(TDuplicates value)
{
    Guard g(FLock);
    FStringList.SetDuplicates(value);
}

int TThreadStringList::Capacity()
{
    Guard g(FLock);
    return FStringList.Capacity();
}

void TThreadStringList::SetCapacity(int value)
{
    Guard g(FLock);
    FStringList.SetCapacity(value);
}

QString TThreadStringList::CommaText()
{
    Guard g(FLock);
    return FStringList.CommaText();
}

void TThreadStringList::SetCommaText(const QString& value)
{
    Guard g(FLock);
    FStringList.SetCommaText(value);
}

int TThreadStringList::Count()
{
    Guard g(FLock);
    return FStringList.Count();
}

QChar TThreadStringList::Delimiter()
{
    Guard g(FLock);
    return FStringList.Delimiter();
}

void TThreadStringList::SetDelimiter(QChar value)
{
    Guard g(FLock);
    FStringList.SetDelimiter(value);
}

QString TThreadStringList::DelimitedText()
{
    Guard g(FLock);
    return FStringList.DelimitedText();
}

void TThreadStringList::SetDelimitedText(const QString& value)
{
    Guard g(FLock);
    FStringList.SetDelimitedText(value);
}

QString TThreadStringList::Text()
{
    Guard g(FLock);
    return FStringList.Text();
}

void TThreadStringList::SetText(const QString& value)
{
    Guard g(FLock);
    FStringList.SetText(value);
}

QString TThreadStringList::Names(int index)
{
    Guard g(FLock);
    return FStringList.Names(index);
}

QString TThreadStringList::Values(const QString& name)
{
    Guard g(FLock);
    return FStringList.Values(name);
}

void TThreadStringList::SetValue(const QString& name, const QString& value)
{
    Guard g(FLock);
    FStringList.SetValue(name, value);
}

QString TThreadStringList::Strings(int index)
{
    Guard g(FLock);
    return FStringList.Get(index);
}

void TThreadStringList::SetStrings(int index, const QString& value)
{
    Guard g(FLock);
    FStringList.Put(index, value);
}

QStringList TThreadStringList::Snapshot()
{
    Guard g(FLock);
    return FStringList.ToQStringList();
}
