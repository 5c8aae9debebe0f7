/*
 * Keeps a whole INI file in memory as an ordered list of sections, each an ordered list of key and
 * value texts. Loading decodes the bytes and parses them line by line into that list; saving turns
 * the list back into text and replaces the target file. The Do... overrides work on the same list,
 * so a change reaches the disk only through SaveToFile. An open update is a copy of the list,
 * which a rollback puts back.
 */
#include "AppStorageIni.h"

#include "AppStorageDB.h"
#include "Cp1252.h"

#include <QFile>
#include <QFileDevice>
#include <QSaveFile>
#include <QStringDecoder>

namespace {

bool SameName(const QString& a, const QString& b)
{
    // Folding changes ASCII letters only and so keeps the length; texts of different length are
    // ruled out before either is folded.
    return a.size() == b.size() && TJvAppDBStorage::FoldCase(a) == TJvAppDBStorage::FoldCase(b);
}

bool HasLineBreak(const QString& s)
{
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
}

// UTF-8 when the bytes decode without error, else code page 1252.
QString DecodeFile(const QByteArray& bytes)
{
    QByteArray data = bytes;
    // The mark goes before either decoder runs; left in, it could keep the first line from
    // starting with '['.
    if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
    // Stateless makes a multi-byte sequence cut off at the end of the data count as an error, so
    // such a file is read as code page 1252.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(data);
    if (!utf8.hasError()) return text;
    return Cp1252ToString(data);
}

}  // namespace

TJvAppIniFileStorage::TJvAppIniFileStorage() = default;
TJvAppIniFileStorage::~TJvAppIniFileStorage() = default;

// Loading and writing both look a name up here before they append, so no two sections differ only
// in ASCII case and the first match is the only one.
int TJvAppIniFileStorage::FindSection(const QString& name) const
{
    for (int i = 0; i < FSections.size(); ++i)
        if (SameName(FSections[i].Name, name)) return i;
    return -1;
}

int TJvAppIniFileStorage::FindKey(const TSection& section, const QString& key)
{
    for (int i = 0; i < section.Values.size(); ++i)
        if (SameName(section.Values[i].first, key)) return i;
    return -1;
}

void TJvAppIniFileStorage::Clear()
{
    auto guard = Lock();
    FSections.clear();
}

QStringList TJvAppIniFileStorage::Sections() const
{
    auto guard = Lock();
    QStringList out;
    for (const TSection& s : FSections) out << s.Name;
    return out;
}

bool TJvAppIniFileStorage::ParseText(const QString& text, QString& error)
{
    FSections.clear();
    // An empty file is a valid storage without sections; the line-end check below would reject it
    // as cut short.
    if (text.isEmpty()) return true;
    QString body = text;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!body.endsWith(QLatin1Char('\n'))) {
        error = QStringLiteral("the file is cut short (its last line has no end)");
        return false;
    }
    // The body ends with a line feed here, so the split gives one extra empty element, which the
    // loop bound n + 1 leaves out: two lines give three elements and two passes.
    const QStringList lines = body.split(QLatin1Char('\n'));
    int current = -1;
    for (int n = 0; n + 1 < lines.size(); ++n) {
        const QString line = lines[n];
        const QString t = line.trimmed();
        // Comments are skipped, not stored, so loading a file and saving it again drops them.
        if (t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#'))) continue;
        if (t.startsWith(QLatin1Char('['))) {
            if (!t.endsWith(QLatin1Char(']'))) {
                error = QStringLiteral("line %1 is not a section: %2").arg(n + 1).arg(t);
                return false;
            }
            const QString name = t.mid(1, t.size() - 2).trimmed();
            // A section that appears twice is merged into its first appearance and keeps that
            // spelling.
            current = FindSection(name);
            if (current < 0) {
                FSections.append({name, {}});
                current = FSections.size() - 1;
            }
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        // The first '=' ends the key: "a=b=c" gives key "a" and value "b=c". A key line ahead of
        // the first section fails the whole load.
        if (eq <= 0 || current < 0) {
            error = QStringLiteral("line %1 is not a key: %2").arg(n + 1).arg(t);
            return false;
        }
        const QString key = line.left(eq).trimmed();
        // Taken from the untrimmed line, because spaces around a value belong to it.
        const QString value = line.mid(eq + 1);
        TSection& s = FSections[current];
        // The last of several equal keys wins but keeps the first one's place and spelling: "k=1"
        // then "K=2" leaves "k" with "2".
        const int k = FindKey(s, key);
        if (k >= 0)
            s.Values[k].second = value;
        else
            s.Values.append({key, value});
    }
    return true;
}

bool TJvAppIniFileStorage::LoadFromFile(const QString& fileName, QString& error)
{
    auto guard = Lock();
    FSections.clear();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        error = file.errorString();
        FSections.clear();
        return false;
    }
    if (!ParseText(DecodeFile(bytes), error)) {
        // Sections parsed before the bad line are already in the list and must go too.
        FSections.clear();
        return false;
    }
    return true;
}

QByteArray TJvAppIniFileStorage::ToUtf8() const
{
    auto guard = Lock();
    QString text;
    for (const TSection& s : FSections) {
        text += QLatin1Char('[') + s.Name + QStringLiteral("]\n");
        for (const auto& v : s.Values) text += v.first + QLatin1Char('=') + v.second + QLatin1Char('\n');
        text += QLatin1Char('\n');
    }
    return text.toUtf8();
}

bool TJvAppIniFileStorage::SaveToFile(const QString& fileName, QString& error) const
{
    const QByteArray data = ToUtf8();
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    // Owner only: a template holds a module's whole setup.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(data) != data.size()) {
        error = file.errorString();
        file.cancelWriting();
        return false;
    }
    // The target is replaced only here; an earlier return leaves it as it was.
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

std::optional<QString> TJvAppIniFileStorage::DoReadValue(const QString& section, const QString& key, QString&)
{
    const int s = FindSection(section);
    // No value means not stored; a line "k=" is found and gives an empty text instead.
    if (s < 0) return std::nullopt;
    const int k = FindKey(FSections[s], key);
    if (k < 0) return std::nullopt;
    return FSections[s].Values[k].second;
}

bool TJvAppIniFileStorage::DoWriteValue(const QString& section, const QString& key, const QString& value,
                                        QString& error)
{
    // One line per key: what would start another line or another key cannot be written.
    if (HasLineBreak(section) || section.contains(QLatin1Char(']'))) {
        error = QStringLiteral("section name not allowed in an INI file: ") + section;
        return false;
    }
    // The reader trims keys, splits at the first '=' and takes a leading '[' for a section, so
    // such a key would not come back under its own name.
    if (key.trimmed().isEmpty() || HasLineBreak(key) || key.contains(QLatin1Char('=')) ||
        key.trimmed().startsWith(QLatin1Char('[')) || key != key.trimmed()) {
        error = QStringLiteral("key name not allowed in an INI file: ") + key;
        return false;
    }
    if (HasLineBreak(value)) {
        error = QStringLiteral("the value of ") + section + QLatin1Char('\\') + key +
                QStringLiteral(" holds a line break");
        return false;
    }
    // All checks come before this first change, so a refused write leaves the content alone.
    int s = FindSection(section);
    if (s < 0) {
        FSections.append({section, {}});
        s = FSections.size() - 1;
    }
    TSection& sec = FSections[s];
    const int k = FindKey(sec, key);
    if (k >= 0)
        sec.Values[k].second = value;
    else
        sec.Values.append({key, value});
    return true;
}

bool TJvAppIniFileStorage::DoDeleteValue(const QString& section, const QString& key, QString&)
{
    const int s = FindSection(section);
    if (s < 0) return true;
    const int k = FindKey(FSections[s], key);
    if (k >= 0) FSections[s].Values.removeAt(k);
    // A section goes with its last value, after which DoSectionExists reports it as absent.
    if (FSections[s].Values.isEmpty()) FSections.removeAt(s);
    return true;
}

bool TJvAppIniFileStorage::DoReadSection(const QString& section, QList<QPair<QString, QString>>& values,
                                         QString&)
{
    const int s = FindSection(section);
    if (s >= 0) values += FSections[s].Values;
    return true;
}

bool TJvAppIniFileStorage::DoListSectionsBelow(const QString& section, QStringList& sections, QString&)
{
    // The added separator keeps matches to whole levels: "Mod" lists "mod\FTP", but neither
    // "Module" nor "Mod" itself.
    const QString level = TJvAppDBStorage::FoldCase(section) + QLatin1Char('\\');
    for (const TSection& s : FSections)
        if (section.isEmpty() || TJvAppDBStorage::FoldCase(s.Name).startsWith(level)) sections << s.Name;
    return true;
}

bool TJvAppIniFileStorage::DoDeleteSubTree(const QString& sectionPrefix, QString&)
{
    const QString folded = TJvAppDBStorage::FoldCase(sectionPrefix);
    // A prefix ending in a backslash deletes only what lies below it; without one, the section of
    // that name goes too.
    const bool below = folded.endsWith(QLatin1Char('\\'));
    const QString level = below ? folded : folded + QLatin1Char('\\');
    // Runs from the end so that a removal does not shift the indexes still to be visited.
    for (int i = FSections.size() - 1; i >= 0; --i) {
        const QString s = TJvAppDBStorage::FoldCase(FSections[i].Name);
        if (s.startsWith(level) || (!below && s == folded)) FSections.removeAt(i);
    }
    return true;
}

bool TJvAppIniFileStorage::DoSectionExists(const QString& section, bool& exists, QString&)
{
    exists = FindSection(section) >= 0;
    return true;
}

bool TJvAppIniFileStorage::DoBeginUpdate(bool, QString&)
{
    // Updates may nest: each one pushes its own copy, and DoEndUpdate takes back the newest, so an
    // inner rollback keeps what the outer update changed before it.
    FSnapshots.push_back(FSections);
    return true;
}

bool TJvAppIniFileStorage::DoEndUpdate(bool commit, QString&)
{
    if (FSnapshots.empty()) return true;
    if (!commit) FSections = FSnapshots.back();
    FSnapshots.pop_back();
    return true;
}
