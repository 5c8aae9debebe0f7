/*
 * Reads and writes typed values, string lists and objects as text under backslash-separated paths.
 * The public methods take the lock, turn values into text or back and go through the raw methods,
 * which split a path into section and key and call the Do... methods of the concrete storage.
 * Failures go to ReportError, and typed reads then give the caller's default. TUpdate groups
 * several steps into one update, while TReadAhead loads a subtree once and lets ReadRaw and
 * PathExists answer from memory until a write or the guard's end drops it.
 */
#include "AppStorage.h"

#include <QRegularExpression>

#include <cmath>

namespace {

const QLatin1Char KSep('\\');

// Gives trimmed upper-case words, the form ReadBoolText compares with: "yes, ,y" becomes YES and
// Y, and the blank entry is dropped.
QStringList ParseWordList(const QString& commaList)
{
    QStringList out;
    for (const QString& w : commaList.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString t = w.trimmed().toUpper();
        if (!t.isEmpty()) out << t;
    }
    return out;
}

}  // namespace

TJvCustomAppStorage::TJvCustomAppStorage()
{
    SetBooleanStringTrueValues(QStringLiteral("TRUE, YES, Y"));
    SetBooleanStringFalseValues(QStringLiteral("FALSE, NO, N"));
}

TJvCustomAppStorage::~TJvCustomAppStorage() = default;

void TJvCustomAppStorage::SetBooleanStringTrueValues(const QString& commaList)
{
    FTrueValues = ParseWordList(commaList);
    // The list must not be empty, because BoolText writes its first word.
    if (FTrueValues.isEmpty()) FTrueValues << QStringLiteral("TRUE");
}

void TJvCustomAppStorage::SetBooleanStringFalseValues(const QString& commaList)
{
    FFalseValues = ParseWordList(commaList);
    if (FFalseValues.isEmpty()) FFalseValues << QStringLiteral("FALSE");
}

void TJvCustomAppStorage::SetOnError(TErrorSink sink)
{
    auto guard = Lock();
    FOnError = std::move(sink);
}

QString TJvCustomAppStorage::LastError() const
{
    auto guard = Lock();
    return FLastError;
}

// A storage without a mutex from StorageMutex uses its own. The mutex is recursive because locked
// methods nest: WriteStringList holds the lock while its TUpdate takes it again.
std::unique_lock<std::recursive_mutex> TJvCustomAppStorage::Lock() const
{
    std::recursive_mutex* m = StorageMutex();
    return std::unique_lock<std::recursive_mutex>(m ? *m : FOwnMutex);
}

// Called with the lock held, so the sink runs under it and should not wait for another thread that
// needs this storage. The methods here do not clear FLastError on a later success.
void TJvCustomAppStorage::ReportError(const QString& message)
{
    FLastError = message;
    if (FOnError) FOnError(FName + QStringLiteral(" Exception: ") + message);
}

// ------------------------------------------------------------------ paths

namespace {

// No empty, "." or ".." element and no separator at either end: already normal.
bool IsNormalPath(const QString& path)
{
    const qsizetype n = path.size();
    if (n == 0) return true;
    if (path.front() == KSep || path.back() == KSep) return false;
    qsizetype start = 0;
    // Runs one step past the last character so that the end closes the final element as a
    // separator does.
    for (qsizetype i = 0; i <= n; ++i) {
        if (i < n && path.at(i) != KSep) continue;
        const qsizetype len = i - start;
        // Two separators in a row enclose an empty element.
        if (len == 0) return false;
        if (path.at(start) == QLatin1Char('.') &&
            (len == 1 || (len == 2 && path.at(start + 1) == QLatin1Char('.'))))
            return false;
        start = i + 1;
    }
    return true;
}

}  // namespace

// Drops empty and "." elements and lets ".." remove the element before it: "\a\.\b\..\c\" becomes
// "a\c". A ".." with nothing before it is dropped, so a path cannot climb above the root.
QString TJvCustomAppStorage::NormalisePath(const QString& path)
{
    // Every value read or written passes here: the common case costs no split.
    if (IsNormalPath(path)) return path;
    QStringList out;
    for (const QString& e : path.split(KSep, Qt::SkipEmptyParts)) {
        if (e == QLatin1String(".")) continue;
        if (e == QLatin1String("..")) {
            if (!out.isEmpty()) out.removeLast();
            continue;
        }
        out << e;
    }
    return out.join(KSep);
}

// The last element is the key and all before it the section: "Rules\R1\Name" gives "Rules\R1" and
// "Name". A path of one element has an empty section.
void TJvCustomAppStorage::SplitPath(const QString& path, QString& section, QString& key)
{
    const QString p = NormalisePath(path);
    const qsizetype i = p.lastIndexOf(KSep);
    if (i < 0) {
        section.clear();
        key = p;
    } else {
        section = p.left(i);
        key = p.mid(i + 1);
    }
}

// ------------------------------------------------------------------ raw access

std::optional<QString> TJvCustomAppStorage::ReadRaw(const QString& path)
{
    // A storage that is not available reads as having no value, and no error is reported.
    if (!IsAvailable()) return std::nullopt;
    if (FAheadActive) {
        const QString p = NormalisePath(path);
        if (AheadCoversValue(p)) {
            const auto it = FAheadValues.find(p);
            // Within the loaded subtree a missing entry is the final answer; the storage is not
            // asked again.
            if (it == FAheadValues.end()) return std::nullopt;
            return it->second;
        }
    }
    QString section, key, error;
    SplitPath(path, section, key);
    std::optional<QString> v = DoReadValue(section, key, error);
    if (!error.isEmpty()) ReportError(error);
    return v;
}

bool TJvCustomAppStorage::WriteRaw(const QString& path, const QString& value)
{
    if (FReadOnly || !IsAvailable()) return false;
    // The loaded copy would be out of date after the write. It is not loaded again within the same
    // guard, so later reads go to the storage.
    DropReadAhead();
    QString section, key, error;
    SplitPath(path, section, key);
    // Besides an empty path, one such as "a\.." also normalises to nothing.
    if (key.isEmpty()) {
        ReportError(QStringLiteral("empty path"));
        return false;
    }
    if (DoWriteValue(section, key, value, error)) return true;
    ReportError(error);
    return false;
}

bool TJvCustomAppStorage::StoredRaw(const QString& path)
{
    // A stored empty text counts as stored, which ReadString with an empty default could not tell
    // from a missing value.
    return ReadRaw(path).has_value();
}

bool TJvCustomAppStorage::DeleteRaw(const QString& path)
{
    if (FReadOnly || !IsAvailable()) return false;
    DropReadAhead();
    QString section, key, error;
    SplitPath(path, section, key);
    if (DoDeleteValue(section, key, error)) return true;
    ReportError(error);
    return false;
}

// ------------------------------------------------------------------ typed values

QString TJvCustomAppStorage::ReadString(const QString& path, const QString& def)
{
    auto guard = Lock();
    return ReadRaw(path).value_or(def);
}

bool TJvCustomAppStorage::WriteString(const QString& path, const QString& value)
{
    auto guard = Lock();
    return WriteRaw(path, value);
}

int TJvCustomAppStorage::ReadInteger(const QString& path, int def)
{
    auto guard = Lock();
    int v = def;
    if (const auto text = ReadRaw(path)) {
        // The default is put back after a failed conversion, so the result does not depend on what
        // the converter left in v.
        if (!StrictStrToInt(*text, v)) v = def;
    }
    return v;
}

bool TJvCustomAppStorage::WriteInteger(const QString& path, int value)
{
    auto guard = Lock();
    return WriteRaw(path, QString::number(value));
}

bool TJvCustomAppStorage::ReadBoolean(const QString& path, bool def)
{
    auto guard = Lock();
    bool v = def;
    if (const auto text = ReadRaw(path)) {
        if (!ReadBoolText(*text, v)) v = def;
    }
    return v;
}

bool TJvCustomAppStorage::WriteBoolean(const QString& path, bool value)
{
    auto guard = Lock();
    return WriteRaw(path, BoolText(value));
}

TDateTime TJvCustomAppStorage::ReadDateTime(const QString& path, TDateTime def)
{
    auto guard = Lock();
    TDateTime v = def;
    if (const auto text = ReadRaw(path)) {
        if (!StorageTextToDateTime(*text, v)) v = def;
    }
    return v;
}

bool TJvCustomAppStorage::WriteDateTime(const QString& path, TDateTime value)
{
    auto guard = Lock();
    // Refused before anything is written, so a value stored earlier stays in place.
    if (!IsValidDateTime(value)) {
        ReportError(QStringLiteral("invalid date-time value"));
        return false;
    }
    return WriteRaw(path, DateTimeToStorageText(value));
}

double TJvCustomAppStorage::ReadFloat(const QString& path, double def)
{
    auto guard = Lock();
    double v = def;
    if (const auto text = ReadRaw(path)) {
        if (!LenientStrToFloat(*text, v)) v = def;
    }
    return v;
}

bool TJvCustomAppStorage::WriteFloat(const QString& path, double value)
{
    auto guard = Lock();
    ReportError(QStringLiteral("Method not supported"));
    return false;
}

// Tries the true words, then the false words, then a whole number, where 0 is false and all others
// are true. On failure value is left untouched. A word in both lists counts as true.
bool TJvCustomAppStorage::ReadBoolText(const QString& text, bool& value) const
{
    const QString t = text.trimmed().toUpper();
    if (FTrueValues.contains(t)) {
        value = true;
        return true;
    }
    if (FFalseValues.contains(t)) {
        value = false;
        return true;
    }
    int n = 0;
    if (!StrictStrToInt(t, n)) return false;
    value = n != 0;
    return true;
}

QString TJvCustomAppStorage::BoolText(bool value) const
{
    // With the default lists this writes TRUE or FALSE; changing a list's first word changes what
    // is stored from then on.
    return value ? FTrueValues.first() : FFalseValues.first();
}

// ------------------------------------------------------------------ string lists

int TJvCustomAppStorage::ReadStringList(const QString& path, TStringList& list, bool clearFirst,
                                        const QString& itemName)
{
    auto guard = Lock();
    // Ended without a commit by its destructor. If it cannot start, the rows are still read, just
    // without the common view.
    TUpdate snapshot(*this, false);  // one consistent view of all rows
    return ReadListRaw(NormalisePath(path), list, clearFirst, itemName);
}

bool TJvCustomAppStorage::WriteStringList(const QString& path, const TStringList& list,
                                          const QString& itemName)
{
    auto guard = Lock();
    if (FReadOnly || !IsAvailable()) return false;
    // The count and the items are separate rows, so they belong in one update. Each early return
    // below leaves it to the destructor, which ends it uncommitted.
    TUpdate update(*this);
    if (!update.Active()) {
        ReportError(update.Error());
        return false;
    }
    if (!WriteListRaw(NormalisePath(path), list, itemName)) return false;
    if (update.Commit()) return true;
    ReportError(update.Error());
    return false;
}

namespace {

// ASCII letters without regard to case, as the stored lookups compare.
bool StartsWithFolded(const QString& text, const QString& prefix)
{
    if (text.size() < prefix.size()) return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        QChar a = text[i], b = prefix[i];
        if (a >= QLatin1Char('A') && a <= QLatin1Char('Z')) a = QChar(a.unicode() + 32);
        if (b >= QLatin1Char('A') && b <= QLatin1Char('Z')) b = QChar(b.unicode() + 32);
        if (a != b) return false;
    }
    return true;
}

// The index of an item key ("Item" followed by a decimal number as the list
// writes it), -1 for any other key.
int ItemIndex(const QString& key, const QString& itemName)
{
    // The name is matched without case, but the digits must be spelt exactly as WriteListRaw
    // spells them.
    if (!StartsWithFolded(key, itemName)) return -1;
    const QString digits = key.mid(itemName.size());
    bool ok = false;
    const int index = digits.toInt(&ok, 10);
    // Turning the number back into text rejects other spellings: "Item07" parses as 7, but "7" is
    // not "07". So each index has one form of digits.
    if (!ok || index < 0 || QString::number(index) != digits) return -1;
    return index;
}

}  // namespace

// Collects the item rows of a list by index, whatever its count says. The map keeps them sorted,
// which ReadListRaw and WriteListRaw both rely on.
bool TJvCustomAppStorage::ReadListItems(const QString& path, const QString& itemName, QMap<int, QString>& items)
{
    items.clear();
    if (!IsAvailable()) return false;
    QString section, key, error;
    // Appending a key and splitting it off again leaves the normalised list path as the section to
    // read.
    SplitPath(path + KSep + QStringLiteral("Count"), section, key);
    QList<QPair<QString, QString>> values;
    if (!DoReadSection(section, values, error)) {
        ReportError(error);
        return false;
    }
    for (const auto& [name, text] : values) {
        const int index = ItemIndex(name, itemName);
        // Keys that differ only in case give the same index; the first row wins.
        if (index >= 0 && !items.contains(index)) items.insert(index, text);
    }
    return true;
}

// Returns the number of items added, which leaves out those already in the list when clearFirst is
// false. damaged is only ever set to true, so the caller must start it at false.
int TJvCustomAppStorage::ReadListRaw(const QString& path, TStringList& list, bool clearFirst,
                                     const QString& itemName, bool* damaged)
{
    if (clearFirst) list.Clear();
    const QString base = path + KSep;
    if (const auto count = ReadRaw(base + QStringLiteral("Count"))) {
        int n = 0;
        const bool readable = StrictStrToInt(*count, n) && n >= 0;
        if (!readable) n = 0;
        // The count is stored data like any other: only the items that exist
        // are read, and the list ends with the last of them.
        QMap<int, QString> items;
        if (!ReadListItems(path, itemName, items)) return 0;
        int found = 0;
        // Ends one past the highest index below the count. With a count of 5 and items 0, 1 and 3,
        // found becomes 4, and the report below names 4 items.
        for (auto it = items.constBegin(); it != items.constEnd() && it.key() < n; ++it) found = it.key() + 1;
        if (!readable || found < n) {
            if (damaged) *damaged = true;
            ReportError(path + QStringLiteral(": the stored count \"") + *count +
                        QStringLiteral("\" is damaged, %1 items read").arg(found));
        }
        // An index missing in between is added as an empty text, so the later items keep their
        // positions.
        for (int i = 0; i < found; ++i) list.Add(items.value(i));
        return found;
    }
    if (const auto text = ReadRaw(path)) {
        // An older form: the whole list as one text at the path itself.
        TStringList lines;
        lines.SetText(*text);
        list.AddStrings(lines);
        return lines.Count();
    }
    return 0;
}

// Needs an update around it: it can stop between rows, and the caller's uncommitted end has to
// cover what was written so far.
bool TJvCustomAppStorage::WriteListRaw(const QString& path, const TStringList& list, const QString& itemName)
{
    const QString base = path + KSep;
    // The items stored now, whatever the stored count says.
    QMap<int, QString> stored;
    // Read before the first write. With items 0 to 4 stored and a new list of three, items 3 and 4
    // are deleted at the end, even if the old count was wrong.
    if (!ReadListItems(path, itemName, stored)) return false;
    if (!WriteRaw(base + QStringLiteral("Count"), QString::number(list.Count()))) return false;
    for (int i = 0; i < list.Count(); ++i)
        if (!WriteRaw(base + itemName + QString::number(i), list[i])) return false;
    // Items of a longer list written before must not come back as ghosts.
    for (auto it = stored.lowerBound(list.Count()); it != stored.constEnd(); ++it)
        if (!DeleteRaw(base + itemName + QString::number(it.key()))) return false;
    return true;
}

// ------------------------------------------------------------------ persistent objects

bool TJvCustomAppStorage::ReadPersistent(const QString& path, QObject* obj, bool recursive, bool clearFirst,
                                         const QStringList& ignoreProperties, QStringList* unreadable)
{
    if (!obj) return false;
    auto guard = Lock();
    const QString p = NormalisePath(path);
    // A read-ahead is one consistent view already.
    std::optional<TUpdate> snapshot;
    // Held in an optional outside the if, so the snapshot lasts until the object has been read.
    if (!AheadCoversSection(p)) snapshot.emplace(*this, false);
    return ReadObjectRaw(p, obj, recursive, clearFirst, ignoreProperties, unreadable);
}

bool TJvCustomAppStorage::WritePersistent(const QString& path, const QObject* obj, bool recursive,
                                          const QStringList& ignoreProperties)
{
    if (!obj) return false;
    auto guard = Lock();
    if (FReadOnly || !IsAvailable()) return false;
    // Makes the object's values one update: a failure on the way returns before Commit, and the
    // destructor ends it uncommitted.
    TUpdate update(*this);
    if (!update.Active()) {
        ReportError(update.Error());
        return false;
    }
    if (!WriteObjectRaw(NormalisePath(path), obj, recursive, ignoreProperties)) return false;
    if (update.Commit()) return true;
    ReportError(update.Error());
    return false;
}

// ------------------------------------------------------------------ tests and deletion

bool TJvCustomAppStorage::ValueStored(const QString& path)
{
    auto guard = Lock();
    return StoredRaw(path);
}

bool TJvCustomAppStorage::PathExists(const QString& path)
{
    auto guard = Lock();
    if (!IsAvailable()) return false;
    QString section = path;
    // Just one leading separator is taken off; the rest of the path is looked up as given, without
    // NormalisePath.
    if (section.startsWith(KSep)) section.remove(0, 1);
    // In the loaded copy a section exists when a row of its own was read; a row in "a\b" does not
    // make "a" exist.
    if (AheadCoversSection(section)) return FAheadSections.count(section) > 0;
    bool exists = false;
    QString error;
    if (!DoSectionExists(section, exists, error)) ReportError(error);
    return exists;
}

bool TJvCustomAppStorage::IsFolder(const QString& path)
{
    return PathExists(path);
}

bool TJvCustomAppStorage::DeleteValue(const QString& path)
{
    auto guard = Lock();
    return DeleteRaw(path);
}

// Gives the names directly below path, each once, in the order the storage lists them, including
// those that show only as part of a deeper section.
QStringList TJvCustomAppStorage::StoredChildSections(const QString& path)
{
    auto guard = Lock();
    QStringList out;
    if (!IsAvailable()) return out;
    const QString base = NormalisePath(path);
    QStringList below;
    QString error;
    if (!DoListSectionsBelow(base, below, error)) {
        ReportError(error);
        return out;
    }
    // Skips the base and its separator. For base "Rules" the section "Rules\R1\Files" gives the
    // child "R1", while "Rules" itself gives an empty name and is passed over.
    const qsizetype skip = base.isEmpty() ? 0 : base.size() + 1;
    for (const QString& section : below) {
        const QString child = section.mid(skip).section(KSep, 0, 0);
        if (child.isEmpty()) continue;
        bool seen = false;
        // Equal length plus a matching prefix means equal without regard to ASCII case; the first
        // spelling met is kept.
        for (const QString& known : out)
            if (known.size() == child.size() && StartsWithFolded(known, child)) seen = true;
        if (!seen) out << child;
    }
    return out;
}

bool TJvCustomAppStorage::DeleteSubTree(const QString& path)
{
    auto guard = Lock();
    if (FReadOnly || !IsAvailable()) return false;
    if (path.isEmpty()) {
        // An empty prefix would match every row.
        ReportError(QStringLiteral("empty path"));
        return false;
    }
    // Rows of the loaded copy may be among those deleted.
    DropReadAhead();
    QString error;
    if (DoDeleteSubTree(path, error)) return true;
    ReportError(error);
    return false;
}

// ------------------------------------------------------------------ read-ahead

namespace {

// Folds only A to Z, so other letters, such as accented ones, still differ by case. The hash and
// the comparison below must use the same folding.
inline ushort FoldAscii(QChar c)
{
    const ushort u = c.unicode();
    return u >= 'A' && u <= 'Z' ? ushort(u + 32) : u;
}

// Whether text begins with prefix, ASCII letters without regard to case.
bool StartsNoCase(const QString& text, const QString& prefix)
{
    if (text.size() < prefix.size()) return false;
    for (qsizetype i = 0; i < prefix.size(); ++i)
        if (FoldAscii(text.at(i)) != FoldAscii(prefix.at(i))) return false;
    return true;
}

}  // namespace

// Folds each character before mixing it in, because keys that TNoCaseEqual holds equal must have
// equal hashes; otherwise a lookup in another case would miss its entry.
size_t TJvCustomAppStorage::TNoCaseHash::operator()(const QString& s) const
{
    size_t h = 1469598103934665603ull;
    for (const QChar c : s) h = (h ^ FoldAscii(c)) * 1099511628211ull;
    return h;
}

bool TJvCustomAppStorage::TNoCaseEqual::operator()(const QString& a, const QString& b) const
{
    return a.size() == b.size() && StartsNoCase(a, b);
}

// Requires a separator right after the root, so that with root "Rules\R1" the path "Rules\R1\Name"
// is covered and "Rules\R10\Name" is not. The root path itself is not covered, as its value lies
// in the section above.
bool TJvCustomAppStorage::AheadCoversValue(const QString& normalisedPath) const
{
    // The value's section is the root or lies below it.
    return FAheadActive && normalisedPath.size() > FAheadRoot.size() &&
           normalisedPath.at(FAheadRoot.size()) == KSep && StartsNoCase(normalisedPath, FAheadRoot);
}

bool TJvCustomAppStorage::AheadCoversSection(const QString& section) const
{
    // The prefix test comes first: it ensures the section is at least as long as the root, so the
    // character access stays in range. Here the root itself is covered.
    return FAheadActive && StartsNoCase(section, FAheadRoot) &&
           (section.size() == FAheadRoot.size() || section.at(FAheadRoot.size()) == KSep);
}

// Leaves the depth count alone: the guards are still alive, and their destructors count it down.
void TJvCustomAppStorage::DropReadAhead()
{
    FAheadActive = false;
    FAheadRoot.clear();
    FAheadValues.clear();
    FAheadSections.clear();
}

TJvCustomAppStorage::TReadAhead::TReadAhead(TJvCustomAppStorage& storage, const QString& root)
    : FStorage(storage), FLock(storage.Lock())
{
    // Only the outermost guard loads; an inner one is just counted, even when its root is a
    // different one. The count goes up before any early return because the destructor takes it
    // down in each case.
    if (storage.FReadAheadDepth++ > 0 || !storage.IsAvailable()) return;
    const QString r = NormalisePath(root);
    // An empty root would mean the whole storage; reads then go on one by one.
    if (r.isEmpty()) return;
    std::vector<TStoredRow> rows;
    QString error;
    if (!storage.DoReadSubTree(r, rows, error)) {
        if (!error.isEmpty()) storage.ReportError(error);
        // Without the copy nothing breaks: FActive stays unset and ReadRaw asks the storage for
        // each value.
        return;
    }
    storage.FAheadRoot = r;
    storage.FAheadValues.reserve(rows.size());
    for (TStoredRow& row : rows) {
        // Entered before the key is checked, so a section whose only keys are skipped below still
        // exists.
        storage.FAheadSections.insert(row.Section);
        // A path splits at its last separator: a key holding one is never read.
        if (row.Key.contains(KSep)) continue;
        // The first row of a key wins, as a single lookup finds it.
        storage.FAheadValues.emplace(row.Section + KSep + row.Key, std::move(row.Value));
    }
    // Set last, when the values and sections are complete, since from here on a missing entry
    // means that nothing is stored.
    storage.FAheadActive = true;
    FActive = true;
}

// The body runs before the lock member is released, so the copy is cleared while other threads are
// still kept out.
TJvCustomAppStorage::TReadAhead::~TReadAhead()
{
    --FStorage.FReadAheadDepth;
    if (FActive) FStorage.DropReadAhead();
}

// ------------------------------------------------------------------ update guard

TJvCustomAppStorage::TUpdate::TUpdate(TJvCustomAppStorage& storage, bool write)
    : FStorage(storage), FLock(storage.Lock())
{
    if (!FStorage.IsAvailable()) {
        FError = QStringLiteral("storage is not open");
        return;
    }
    // If this fails, FActive stays false and FError holds what the storage gave; a writer must
    // check Active() before it writes.
    FActive = FStorage.DoBeginUpdate(write, FError);
}

// Ends an update that was never committed, on early returns as well as on exceptions. There is no
// caller left to hand an error to, so it is dropped.
TJvCustomAppStorage::TUpdate::~TUpdate()
{
    if (FActive) {
        QString ignored;
        FStorage.DoEndUpdate(false, ignored);
    }
}

bool TJvCustomAppStorage::TUpdate::Commit()
{
    if (!FActive) {
        // Keeps the reason the update failed to start, if there is one, rather than covering it
        // with the general message.
        if (FError.isEmpty()) FError = QStringLiteral("no update is active");
        return false;
    }
    // Cleared before the call, so that the destructor does not end the update a second time, even
    // when the commit fails.
    FActive = false;
    return FStorage.DoEndUpdate(true, FError);
}

// Does not call the function itself: it leaves it in FCommitMeanwhile for the length of the commit
// and then clears it, so that a later plain commit does not find it. With no active update Commit
// returns before it reaches the storage.
bool TJvCustomAppStorage::TUpdate::Commit(const std::function<void()>& meanwhile)
{
    FStorage.FCommitMeanwhile = meanwhile;
    const bool ok = Commit();
    FStorage.FCommitMeanwhile = nullptr;
    return ok;
}
