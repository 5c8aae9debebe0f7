/*
 * Holds a folder listing as table rows for an item view. MakeRow works out a row's sort keys and
 * fixed texts once, when SetEntries or ReplaceEntry takes the entry in; data() then serves the
 * texts and Order sorts through Compare. Each row carries an id that stays with it through
 * sorting, which lets Order move the view's persistent indexes along with their entries. A rename
 * typed by the user changes no row here but goes out as the Edited signal.
 */
#include "ElFileTypes.h"
#include "ElFtpListView.h"

#include <QLocale>

#include <algorithm>
#include <limits>

namespace {

// Shifts only a to z, by the fixed distance of 32 ('a' 97 to 'A' 65); other letters stay as they
// are, so the order does not depend on the locale.
QString AsciiUpper(const QString& s)
{
    QString out = s;
    for (QChar& c : out)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 32);
    return out;
}

int Sign(int v)
{
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

qint64 DateKey(const TElExtraFileData& d)
{
    // No date counts as the earliest.
    return d.FileDate.isValid() ? d.FileDate.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

}  // namespace

TElListRow TElFileListModel::MakeRow(int id, const TElExtraFileData& data)
{
    TElListRow r;
    r.Id = id;
    r.Data = data;
    const bool parent = data.IsParentDir();
    // A folder's -1 sorts below even an empty file's 0, so ascending order by size puts folders
    // ahead of files.
    r.SizeKey = parent ? 0 : data.IsFolder ? -1 : data.SizeInBytes;
    // The blank sorts before letters and digits: folder "docs" becomes " DOCS" and precedes file
    // "a.txt", which becomes "A.TXT".
    r.NameKey = (data.IsFolder ? QStringLiteral(" ") : QString()) + AsciiUpper(data.LocalFileName);
    if (!parent) {
        r.TypeText = GetFileType(data.LocalFileName, data.IsFolder);
        if (!data.IsFolder) r.SizeText = QString::number(data.SizeInKB()) + QStringLiteral(" KB");
    }
    return r;
}

// Gives the ascending order only; Order applies the direction, so a descending sort moves folders
// behind files too. Equal keys give 0 and are left to the stable sort.
int TElFileListModel::Compare(TElOrderBy by, const TElListRow& a, const TElListRow& b)
{
    switch (by) {
    case obName: return Sign(a.NameKey.compare(b.NameKey));
    case obSize: return a.SizeKey < b.SizeKey ? -1 : a.SizeKey > b.SizeKey ? 1 : 0;
    case obDate: {
        const qint64 x = DateKey(a.Data), y = DateKey(b.Data);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    case obType: {
        // Folders by a blank and their name, so they come first.
        const QString x = a.Data.IsFolder ? QStringLiteral(" ") + a.Data.LocalFileName : a.TypeText;
        const QString y = b.Data.IsFolder ? QStringLiteral(" ") + b.Data.LocalFileName : b.TypeText;
        return Sign(x.compare(y));
    }
    }
    return 0;
}

int TElFileListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: only the invisible root has rows, and a valid parent must report none.
    return parent.isValid() ? 0 : int(FRows.size());
}

int TElFileListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColCount;
}

QVariant TElFileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(FRows.size())) return {};
    const TElListRow& r = FRows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (index.column()) {
        case ColName: return r.Data.LocalFileName;
        case ColSize: return r.SizeText;
        case ColDate:
            // Made when shown: a listing of thousands formats only what is seen.
            return r.Data.IsParentDir() || !r.Data.FileDate.isValid()
                       ? QString()
                       : QLocale().toString(r.Data.FileDate.toLocalTime(), QLocale::ShortFormat);
        case ColType: return r.TypeText;
        }
        return {};
    case Qt::DecorationRole:
        if (index.column() == ColName) return FileIcon(r.Data.ImageIndex);
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == ColSize) return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case Qt::ToolTipRole:
        if (index.column() == ColName && r.Data.IsLink && !r.Data.LinkTarget.isEmpty())
            return QStringLiteral("-> ") + r.Data.LinkTarget;
        return {};
    }
    return {};
}

QVariant TElFileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= FHeaders.size()) return {};
    if (role == Qt::DisplayRole) return FHeaders[section];
    if (role == Qt::TextAlignmentRole && section == ColSize) return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags TElFileListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (FEditable && index.column() == ColName && FRows[size_t(index.row())].Data.CanRename())
        f |= Qt::ItemIsEditable;
    return f;
}

// Returns false even for an accepted edit, because the model itself has not changed. The row shows
// its old name until new data comes in, for example through ReplaceEntry. An unchanged name emits
// nothing.
bool TElFileListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || index.column() != ColName || !(flags(index) & Qt::ItemIsEditable)) return false;
    const QString oldName = FRows[size_t(index.row())].Data.LocalFileName;
    const QString newName = value.toString();
    if (newName != oldName) Q_EMIT Edited(oldName, newName);
    return false;
}

void TElFileListModel::SetEntries(const std::vector<TElExtraFileData>& entries)
{
    std::vector<TElListRow> rows;
    rows.reserve(entries.size());
    // Ids run on from the previous listing instead of starting again. The rows are built before
    // the reset begins, so the old ones stay valid until the swap.
    for (const TElExtraFileData& e : entries) rows.push_back(MakeRow(FNextId++, e));
    beginResetModel();
    FRows = std::move(rows);
    endResetModel();
}

void TElFileListModel::Clear()
{
    beginResetModel();
    FRows.clear();
    endResetModel();
}

void TElFileListModel::SetHeaders(const QStringList& captions)
{
    FHeaders = captions;
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, ColCount - 1);
}

// Exact, case-sensitive match; the first hit wins and -1 means not found.
int TElFileListModel::RowOfName(const QString& name) const
{
    for (size_t i = 0; i < FRows.size(); ++i)
        if (FRows[i].Data.LocalFileName == name) return int(i);
    return -1;
}

void TElFileListModel::ReplaceEntry(int row, const TElExtraFileData& data)
{
    if (row < 0 || row >= int(FRows.size())) return;
    // Keeps the row's id and its place: a new name or size is not sorted in until Order runs
    // again.
    FRows[size_t(row)] = MakeRow(FRows[size_t(row)].Id, data);
    Q_EMIT dataChanged(index(row, 0), index(row, ColCount - 1));
}

void TElFileListModel::Order(TElOrderBy by, bool descending)
{
    // Has to go out before the persistent indexes are read, since views may create some in answer
    // to it, such as those for the selection.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> idsBefore;
    idsBefore.reserve(size_t(before.size()));
    // Remembered by id, because the row numbers stop being true once the sort has run.
    for (const QModelIndex& i : before) idsBefore.push_back(FRows[size_t(i.row())].Id);
    std::stable_sort(FRows.begin(), FRows.end(), [by, descending](const TElListRow& a, const TElListRow& b) {
        const int c = Compare(by, a, b);
        // Both tests are false for c == 0, so equal rows keep their relative order in either
        // direction. Negating the ascending test instead would call equal rows smaller than each
        // other, which std::stable_sort does not allow.
        return descending ? c > 0 : c < 0;
    });
    QHash<int, int> rowOf;
    rowOf.reserve(int(FRows.size()));
    for (size_t i = 0; i < FRows.size(); ++i) rowOf.insert(FRows[i].Id, int(i));
    QModelIndexList after;
    after.reserve(before.size());
    // Entry k of after must belong to entry k of before, as the two lists are paired by position.
    // If id 7 was in row 0 and now stands in row 2, rowOf gives 2 and index (0, column) becomes
    // (2, column).
    for (int k = 0; k < before.size(); ++k) after << index(rowOf.value(idsBefore[size_t(k)]), before[k].column());
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
