/*
 * Keeps groups and their rules in nested vectors and serves them to Qt views as a two-level tree.
 * Two lookup tables go with the vectors: group id to position, and folded rule id to group and
 * row. Each change of the rows has to bring these tables up to date before the closing Qt signal,
 * because views ask for indexes in response to it. Group ids stay fixed while positions move with
 * sorting, so callers should hold ids and not rows.
 */
#include "RuleListModel.h"

#include "HostRules.h"
#include "Pictures.h"

#include <QFont>
#include <QMimeData>

#include <algorithm>

const QString TRuleListModel::MimeType = QStringLiteral("application/x-corventa-rule-ids");

namespace {

const QString kDefaultGroup = QStringLiteral("Default Group");
// A rule index carries its group's id and not its position, so the parent is still found after
// groups are sorted. The + 1 keeps group id 0 apart from group rows: its rules carry internal id
// 1.
constexpr quintptr kGroupRow = 0;  // internal id of group rows; rule rows: group id + 1

// This makes the lookup key only: " Ab " and "ab" are the same rule. The row keeps the id text as
// it was given.
QString Folded(const QString& id)
{
    return id.trimmed().toCaseFolded();
}

}  // namespace

TRuleListModel::TRuleListModel(QObject* parent) : QAbstractItemModel(parent)
{
    for (int i = 0; i < 12; ++i) FIcons[i] = RuleStatusIcon(i);
    FErrorIcon = RuleErrorIcon();
}

int TRuleListModel::AddGroup(const QString& header)
{
    const QString name = header.trimmed().isEmpty() ? kDefaultGroup : header.trimmed();
    const int pos = GroupIndexByHeader(name);
    if (pos >= 0) return FGroups[pos].Id;
    // Groups are removed only all together by Clear, so ids run without gaps and the table size is
    // the next free id: with groups 0, 1 and 2 the new one gets 3, whatever their order. The new
    // group is placed last, even if the list was sorted before.
    const int id = int(FPosOfGroup.size());
    const int row = int(FGroups.size());
    beginInsertRows({}, row, row);
    FGroups.push_back({name, id, false, {}});
    FPosOfGroup.push_back(row);
    endInsertRows();
    return id;
}

int TRuleListModel::GroupIndexByHeader(const QString& header) const
{
    const QString name = header.trimmed();
    for (int i = 0; i < int(FGroups.size()); ++i)
        if (FGroups[i].Header.compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

int TRuleListModel::GroupIdByHeader(const QString& header) const
{
    int pos = GroupIndexByHeader(header);
    if (pos < 0) pos = GroupIndexByHeader(kDefaultGroup);
    return pos < 0 ? 0 : FGroups[pos].Id;
}

// An id without a group gives the default header and not an empty text.
QString TRuleListModel::GroupHeaderById(int id) const
{
    const int pos = GroupPos(id);
    return pos < 0 ? kDefaultGroup : FGroups[pos].Header;
}

int TRuleListModel::GroupIdAt(int row) const
{
    return row >= 0 && row < int(FGroups.size()) ? FGroups[row].Id : -1;
}

QModelIndex TRuleListModel::GroupIndex(int id) const
{
    const int pos = GroupPos(id);
    return pos < 0 ? QModelIndex() : createIndex(pos, 0, kGroupRow);
}

bool TRuleListModel::RenameGroup(int id, const QString& header)
{
    const int pos = GroupPos(id);
    const QString name = header.trimmed();
    if (pos < 0 || name.isEmpty()) return false;
    const int other = GroupIndexByHeader(name);
    // A match with the group itself is allowed, so a rename that changes only letter case, "mail"
    // to "Mail", goes through. The header of another group is refused, which keeps headers unique.
    if (other >= 0 && other != pos) return false;
    FGroups[pos].Header = name;
    const QModelIndex i = createIndex(pos, 0, kGroupRow);
    Q_EMIT dataChanged(i, i);
    return true;
}

void TRuleListModel::SetGroupCollapsed(int id, bool collapsed)
{
    const int pos = GroupPos(id);
    // No signal is sent: the model only stores the state, and the view is not told of it.
    if (pos >= 0) FGroups[pos].Collapsed = collapsed;
}

bool TRuleListModel::GroupCollapsed(int id) const
{
    const int pos = GroupPos(id);
    return pos >= 0 && FGroups[pos].Collapsed;
}

int TRuleListModel::GroupRuleCount(int id) const
{
    const int pos = GroupPos(id);
    return pos < 0 ? 0 : int(FGroups[pos].Rules.size());
}

void TRuleListModel::SortGroups(bool byHeader)
{
    Q_EMIT layoutAboutToBeChanged();
    // Persistent indexes are read after the signal above, because views may create theirs in
    // answer to it. Each one is noted as group id and rule id, as positions lose their meaning in
    // the sort.
    const QModelIndexList before = persistentIndexList();
    std::vector<std::pair<int, int>> keep;  // group id, row (-1: the group row itself)
    QStringList keepRules;
    for (const QModelIndex& i : before) {
        if (i.internalId() == kGroupRow) {
            keep.push_back({FGroups[i.row()].Id, -1});
            // The empty entry keeps keepRules in step with keep, so both can be read with the same
            // k.
            keepRules.append(QString());
        } else {
            keep.push_back({int(i.internalId() - 1), i.row()});
            keepRules.append(FGroups[GroupPos(int(i.internalId() - 1))].Rules[i.row()].RuleId);
        }
    }
    // Sorting by id brings back the creation order, since ids are given out in rising order.
    std::stable_sort(FGroups.begin(), FGroups.end(), [byHeader](const TGroupRow& a, const TGroupRow& b) {
        if (byHeader) return HostCompareAsciiNoCase(a.Header, b.Header) < 0;
        return a.Id < b.Id;
    });
    // The tables must be rebuilt before the new indexes are looked up. If B (id 0) and A (id 1)
    // are sorted by header, the position table becomes 1, 0 and a persistent index on B moves from
    // row 0 to row 1.
    Reindex();
    QModelIndexList after;
    for (size_t k = 0; k < keep.size(); ++k) {
        if (keep[k].second < 0)
            after.append(GroupIndex(keep[k].first));
        else
            after.append(IndexOfRule(keepRules[int(k)]));
    }
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged();
}

void TRuleListModel::Reindex()
{
    FPosOfGroup.assign(FGroups.size(), -1);
    for (int p = 0; p < int(FGroups.size()); ++p) {
        if (FGroups[p].Id >= int(FPosOfGroup.size())) FPosOfGroup.resize(FGroups[p].Id + 1, -1);
        FPosOfGroup[FGroups[p].Id] = p;
    }
    FRowOf.clear();
    for (const TGroupRow& g : FGroups)
        for (int r = 0; r < int(g.Rules.size()); ++r) FRowOf.insert(Folded(g.Rules[r].RuleId), {g.Id, r});
}

// Writes the places of the rules now in the group and removes nothing. A rule that left must have
// its entry erased by the caller or overwritten by indexing its new group.
void TRuleListModel::ReindexGroup(int id)
{
    const int pos = GroupPos(id);
    if (pos < 0) return;
    const TGroupRow& g = FGroups[pos];
    for (int r = 0; r < int(g.Rules.size()); ++r) FRowOf.insert(Folded(g.Rules[r].RuleId), {g.Id, r});
}

QModelIndex TRuleListModel::AddRule(const QString& ruleId, const QString& caption, int groupId)
{
    // A known rule is left as it is: the caption and group passed in are ignored and its present
    // index is returned.
    if (FRowOf.contains(Folded(ruleId))) return IndexOfRule(ruleId);
    int pos = GroupPos(groupId);
    // GroupIdByHeader falls back to id 0, which exists as soon as there is any group. The next
    // line therefore creates the default group only in an empty model.
    if (pos < 0) pos = GroupPos(GroupIdByHeader(kDefaultGroup));
    if (pos < 0) pos = GroupPos(AddGroup(kDefaultGroup));
    // The reference is taken after AddGroup, which may move the vector's contents, and AddGroup's
    // own insert signals must be finished before the rule's begin.
    TGroupRow& g = FGroups[pos];
    const int row = int(g.Rules.size());
    beginInsertRows(createIndex(pos, 0, kGroupRow), row, row);
    g.Rules.push_back({ruleId, caption, 0, false});
    FRowOf.insert(Folded(ruleId), {g.Id, row});
    endInsertRows();
    return createIndex(row, 0, quintptr(g.Id + 1));
}

bool TRuleListModel::RemoveRule(const QString& ruleId)
{
    auto it = FRowOf.find(Folded(ruleId));
    if (it == FRowOf.end()) return false;
    // The place is copied, because the iterator is no longer valid once the entry is erased.
    const TPlace place = *it;
    const int pos = GroupPos(place.Group);
    beginRemoveRows(createIndex(pos, 0, kGroupRow), place.Row, place.Row);
    FGroups[pos].Rules.erase(FGroups[pos].Rules.begin() + place.Row);
    FRowOf.erase(it);
    // Rows behind the gap move up, so their entries must follow: without row 1 of four, old rows 2
    // and 3 become 1 and 2.
    ReindexGroup(place.Group);
    endRemoveRows();
    return true;
}

// Group ids start at 0 again afterwards, so ids held from before must not be used.
void TRuleListModel::Clear()
{
    beginResetModel();
    FGroups.clear();
    FPosOfGroup.clear();
    FRowOf.clear();
    endResetModel();
}

QModelIndex TRuleListModel::IndexOfRule(const QString& ruleId) const
{
    auto it = FRowOf.constFind(Folded(ruleId));
    if (it == FRowOf.constEnd()) return {};
    return createIndex(it->Row, 0, quintptr(it->Group + 1));
}

// It asks through data(), so it also works on indexes of another model that passes RuleIdRole on,
// such as the flat icon model. Group rows give an empty text.
QString TRuleListModel::RuleIdOf(const QModelIndex& index)
{
    return index.isValid() ? index.data(RuleIdRole).toString() : QString();
}

int TRuleListModel::GroupOfRule(const QString& ruleId) const
{
    auto it = FRowOf.constFind(Folded(ruleId));
    return it == FRowOf.constEnd() ? -1 : it->Group;
}

QStringList TRuleListModel::RuleIdsOfGroup(int groupId) const
{
    QStringList ids;
    const int pos = GroupPos(groupId);
    if (pos >= 0)
        for (const TRuleRow& r : FGroups[pos].Rules) ids.append(r.RuleId);
    return ids;
}

QStringList TRuleListModel::AllRuleIds() const
{
    QStringList ids;
    for (const TGroupRow& g : FGroups)
        for (const TRuleRow& r : g.Rules) ids.append(r.RuleId);
    return ids;
}

void TRuleListModel::SetRuleGroup(const QString& ruleId, int groupId)
{
    auto it = FRowOf.find(Folded(ruleId));
    const int to = GroupPos(groupId);
    // Unknown rules, unknown groups and a move within the same group end here. beginMoveRows below
    // would refuse a move to the end of the same group when the rule is already last.
    if (it == FRowOf.end() || to < 0 || it->Group == groupId) return;
    // A copy is needed: indexing the target group rewrites the entry that the iterator points to.
    const TPlace place = *it;
    const int from = GroupPos(place.Group);
    const int row = int(FGroups[to].Rules.size());
    beginMoveRows(createIndex(from, 0, kGroupRow), place.Row, place.Row, createIndex(to, 0, kGroupRow), row);
    TRuleRow moved = FGroups[from].Rules[place.Row];
    FGroups[from].Rules.erase(FGroups[from].Rules.begin() + place.Row);
    FGroups[to].Rules.push_back(moved);
    ReindexGroup(place.Group);
    // Until this call the moved rule's entry still names its old group and row.
    ReindexGroup(groupId);
    endMoveRows();
}

// The pointer goes into the group's vector, so it holds only until rules or groups are added,
// removed or sorted.
const TRuleListModel::TRuleRow* TRuleListModel::Row(const QString& ruleId) const
{
    auto it = FRowOf.constFind(Folded(ruleId));
    if (it == FRowOf.constEnd()) return nullptr;
    return &FGroups[GroupPos(it->Group)].Rules[it->Row];
}

TRuleListModel::TRuleRow* TRuleListModel::Row(const QString& ruleId)
{
    return const_cast<TRuleRow*>(static_cast<const TRuleListModel*>(this)->Row(ruleId));
}

void TRuleListModel::SetCaption(const QString& ruleId, const QString& caption)
{
    TRuleRow* r = Row(ruleId);
    if (!r || r->Caption == caption) return;
    r->Caption = caption;
    const QModelIndex i = IndexOfRule(ruleId);
    Q_EMIT dataChanged(i, i, {Qt::DisplayRole});
}

QString TRuleListModel::Caption(const QString& ruleId) const
{
    const TRuleRow* r = Row(ruleId);
    return r ? r->Caption : QString();
}

bool TRuleListModel::SetCode(const QString& ruleId, int code)
{
    TRuleRow* r = Row(ruleId);
    // A code also ends the uninitialised state, so a row marked that way is signalled even if its
    // code stays the same. The result tells whether anything changed.
    if (!r || (r->Code == code && !r->Uninitialised)) return false;
    r->Code = code;
    r->Uninitialised = false;
    const QModelIndex i = IndexOfRule(ruleId);
    Q_EMIT dataChanged(i, i, {Qt::DecorationRole, Qt::ToolTipRole, StatusCodeRole});
    return true;
}

int TRuleListModel::Code(const QString& ruleId) const
{
    const TRuleRow* r = Row(ruleId);
    return r ? r->Code : -1;
}

void TRuleListModel::SetUninitialised(const QString& ruleId, bool on)
{
    TRuleRow* r = Row(ruleId);
    if (!r || r->Uninitialised == on) return;
    // The code is kept beneath the mark, so taking the mark off shows the earlier status picture
    // again.
    r->Uninitialised = on;
    const QModelIndex i = IndexOfRule(ruleId);
    Q_EMIT dataChanged(i, i, {Qt::DecorationRole, Qt::ToolTipRole});
}

bool TRuleListModel::Uninitialised(const QString& ruleId) const
{
    const TRuleRow* r = Row(ruleId);
    return r && r->Uninitialised;
}

void TRuleListModel::SortRules()
{
    Q_EMIT layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    QStringList ids;
    // The ids must be read before the sort, while the rows still match the indexes. A null text
    // stands for a group row, whose index stays valid because groups do not move here.
    for (const QModelIndex& i : before) ids.append(i.internalId() == kGroupRow ? QString() : RuleIdOf(i));
    for (TGroupRow& g : FGroups)
        std::stable_sort(g.Rules.begin(), g.Rules.end(), [](const TRuleRow& a, const TRuleRow& b) {
            return HostCompareAsciiNoCase(a.Caption, b.Caption) < 0;
        });
    Reindex();
    QModelIndexList after;
    for (int k = 0; k < before.size(); ++k) after.append(ids[k].isNull() ? before[k] : IndexOfRule(ids[k]));
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged();
}

QModelIndex TRuleListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0) return {};
    if (!parent.isValid()) return row < int(FGroups.size()) ? createIndex(row, 0, kGroupRow) : QModelIndex();
    // Only a group row can be a parent, so asking for children of a rule gives an invalid index.
    if (parent.internalId() != kGroupRow || parent.row() >= int(FGroups.size())) return {};
    const TGroupRow& g = FGroups[parent.row()];
    return row < int(g.Rules.size()) ? createIndex(row, 0, quintptr(g.Id + 1)) : QModelIndex();
}

QModelIndex TRuleListModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == kGroupRow) return {};
    // The child's row is not needed: its internal id less 1 is the group id, and the table gives
    // the group's present position.
    const int pos = GroupPos(int(child.internalId() - 1));
    return pos < 0 ? QModelIndex() : createIndex(pos, 0, kGroupRow);
}

int TRuleListModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid()) return int(FGroups.size());
    if (parent.internalId() != kGroupRow || parent.row() >= int(FGroups.size())) return 0;
    return int(FGroups[parent.row()].Rules.size());
}

int TRuleListModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant TRuleListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    if (index.internalId() == kGroupRow) {
        if (index.row() >= int(FGroups.size())) return {};
        const TGroupRow& g = FGroups[index.row()];
        switch (role) {
            case Qt::DisplayRole:
                return g.Header;
            case Qt::FontRole: {
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            case IsGroupRole:
                return true;
            default:
                return {};
        }
    }
    const int pos = GroupPos(int(index.internalId() - 1));
    if (pos < 0 || index.row() >= int(FGroups[pos].Rules.size())) return {};
    const TRuleRow& r = FGroups[pos].Rules[index.row()];
    switch (role) {
        case Qt::DisplayRole:
            return r.Caption;
        case Qt::DecorationRole:
            // The error picture goes before any status code.
            if (r.Uninitialised) return FErrorIcon;
            // Codes outside 0 to 11 show picture 0, so -1 or 12 cannot read beyond the array.
            // StatusCodeRole still returns the code as stored.
            return FIcons[r.Code >= 0 && r.Code < 12 ? r.Code : 0];
        case Qt::ToolTipRole:
            if (r.Uninitialised)
                return QStringLiteral("Rule ID %1 is not initialised: its settings could not be made ready")
                    .arg(r.RuleId);
            return {};
        case RuleIdRole:
            return r.RuleId;
        case StatusCodeRole:
            return r.Code;
        case IsGroupRole:
            return false;
        default:
            return {};
    }
}

Qt::ItemFlags TRuleListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    // Group rows can be neither selected, dragged nor dropped onto, which agrees with the checks
    // in mimeData and canDropMimeData.
    if (index.internalId() == kGroupRow) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled |
           Qt::ItemNeverHasChildren;
}

// Rule ids travel as UTF-8 text, one per line, and dropMimeData splits them the same way, so an id
// must not contain a line break. As usual in Qt, the caller owns the returned object.
QMimeData* TRuleListModel::mimeData(const QModelIndexList& indexes) const
{
    QStringList ids;
    for (const QModelIndex& i : indexes)
        if (i.isValid() && i.internalId() != kGroupRow) ids.append(RuleIdOf(i));
    auto* data = new QMimeData;
    data->setData(MimeType, ids.join(QLatin1Char('\n')).toUtf8());
    return data;
}

bool TRuleListModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                     const QModelIndex& parent) const
{
    // Only onto a rule (row -1: on the item, not between items).
    return data && data->hasFormat(MimeType) && row < 0 && parent.isValid() &&
           parent.internalId() != kGroupRow;
}

bool TRuleListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                  const QModelIndex& parent)
{
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    const QStringList ids =
        QString::fromUtf8(data->data(MimeType)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The model changes nothing itself; the receiver gets the dragged ids and the id of the rule
    // under the pointer.
    Q_EMIT RulesDropped(ids, RuleIdOf(parent));
    // The window moves the rows itself; nothing for the view to remove.
    return false;
}
