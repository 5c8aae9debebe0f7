/*
 * Holds the rules as a two-level tree, groups above and their rules below, and serves it to the
 * view. Rebuild sorts the host's list and records each rule's place by id, so the status updates
 * and lookups by id need no search. An index carries 0 for a group row, or the group's position
 * plus one for a rule row; parent, data and RuleIdAt all decode it that way. Status changes alter
 * rules in place and emit only an icon change, while Rebuild resets the whole model.
 */
#include "RmtRuleModel.h"

#include "Pictures.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

#include <algorithm>

TRmtRuleModel::TRmtRuleModel(QObject* parent) : QAbstractItemModel(parent) {}

// Everything is grouped and sorted in local containers first; the model changes only between
// beginResetModel and endResetModel.
void TRmtRuleModel::Rebuild(const std::vector<std::unique_ptr<TIPCRuleInfo>>& infos)
{
    // Keep what the last status poll said: a rebuild must not blank the icons.
    QHash<int, int> known;
    for (const TGroup& g : FGroups)
        for (const TRule& r : g.Rules) known.insert(r.Id, r.Status);

    std::vector<TGroup> groups;
    // Names that differ only in case share a group, and the first spelling met is shown: "Backup"
    // followed by "BACKUP" gives one group named "Backup".
    QHash<QString, int> byName;  // case-folded name -> group
    for (const auto& info : infos) {
        if (!info) continue;
        const QString key = info->GroupName().toCaseFolded();
        auto it = byName.find(key);
        int g = 0;
        if (it == byName.end()) {
            g = static_cast<int>(groups.size());
            groups.push_back(TGroup{info->GroupName(), {}});
            byName.insert(key, g);
        } else {
            g = it.value();
        }
        // A rule not known before starts at -1 and has no icon until a poll reports on it.
        groups[g].Rules.push_back(TRule{info->RuleID(), info->DisplayName(), known.value(info->RuleID(), -1)});
    }
    // The sorts are stable, so names that compare equal keep the order the host sent.
    std::stable_sort(groups.begin(), groups.end(), [](const TGroup& a, const TGroup& b) {
        return a.Name.compare(b.Name, Qt::CaseInsensitive) < 0;
    });
    for (TGroup& g : groups)
        std::stable_sort(g.Rules.begin(), g.Rules.end(), [](const TRule& a, const TRule& b) {
            return QString::localeAwareCompare(a.Caption, b.Caption) < 0;
        });

    beginResetModel();
    FGroups = std::move(groups);
    // Places are positions after sorting, so they can only be taken now. If an id occurs twice,
    // the later place is kept.
    FPlaces.clear();
    for (int g = 0; g < static_cast<int>(FGroups.size()); ++g)
        for (int r = 0; r < static_cast<int>(FGroups[g].Rules.size()); ++r)
            FPlaces.insert(FGroups[g].Rules[r].Id, TPlace{g, r});
    endResetModel();
}

// True only if the rule is listed and its code really changed; otherwise no signal goes out.
bool TRmtRuleModel::SetStatus(int ruleId, int code)
{
    auto it = FPlaces.constFind(ruleId);
    if (it == FPlaces.constEnd()) return false;
    TRule& rule = FGroups[it->Group].Rules[it->Row];
    if (rule.Status == code) return false;
    rule.Status = code;
    // The third rule of the second group has row 2 and internal id 2, as its group position 1 is
    // raised by one to keep 0 for group rows.
    const QModelIndex at = createIndex(it->Row, 0, quintptr(it->Group + 1));
    Q_EMIT dataChanged(at, at, {Qt::DecorationRole});
    return true;
}

int TRmtRuleModel::SetAllUnknown()
{
    int changed = 0;
    for (size_t g = 0; g < FGroups.size(); ++g) {
        std::vector<TRule>& rules = FGroups[g].Rules;
        for (TRule& r : rules)
            if (r.Status != UnknownStatus) {
                r.Status = UnknownStatus;
                ++changed;
            }
        // One signal spans all rows of the group. An empty group is skipped, as its last row would
        // be -1.
        if (!rules.empty())
            Q_EMIT dataChanged(createIndex(0, 0, quintptr(g + 1)), createIndex(int(rules.size()) - 1, 0, quintptr(g + 1)),
                               {Qt::DecorationRole});
    }
    return changed;
}

// Takes a whole poll at once and returns how many rules changed. Entries for ids not in the list
// are ignored.
int TRmtRuleModel::ApplyStatuses(const std::vector<std::unique_ptr<TIPCRuleStatus>>& statuses)
{
    // Per group the first and last row changed: a view redraws a span once
    // instead of handling thousands of single-row signals.
    std::vector<std::pair<int, int>> spans(FGroups.size(), {-1, -1});
    int changed = 0;
    for (const auto& s : statuses) {
        if (!s) continue;
        auto it = FPlaces.constFind(s->RuleID());
        if (it == FPlaces.constEnd()) continue;
        TRule& rule = FGroups[it->Group].Rules[it->Row];
        if (rule.Status == s->RuleStatus()) continue;
        rule.Status = s->RuleStatus();
        ++changed;
        auto& span = spans[it->Group];
        // The span only grows. If rows 5 and then 2 change, it goes from (5, 5) to (2, 5), and one
        // signal covers rows 2 to 5, including unchanged ones between them.
        if (span.first < 0 || it->Row < span.first) span.first = it->Row;
        if (it->Row > span.second) span.second = it->Row;
    }
    for (int g = 0; g < static_cast<int>(spans.size()); ++g)
        if (spans[g].first >= 0)
            Q_EMIT dataChanged(createIndex(spans[g].first, 0, quintptr(g + 1)),
                               createIndex(spans[g].second, 0, quintptr(g + 1)), {Qt::DecorationRole});
    return changed;
}

// Gives -1 for an id not in the list as well as for a rule without a known status.
int TRmtRuleModel::Status(int ruleId) const
{
    auto it = FPlaces.constFind(ruleId);
    return it == FPlaces.constEnd() ? -1 : FGroups[it->Group].Rules[it->Row].Status;
}

QModelIndex TRmtRuleModel::IndexOfRule(int ruleId) const
{
    auto it = FPlaces.constFind(ruleId);
    if (it == FPlaces.constEnd()) return QModelIndex();
    return createIndex(it->Row, 0, quintptr(it->Group + 1));
}

int TRmtRuleModel::RuleIdAt(const QModelIndex& index) const
{
    // Ids are taken as positive, so 0 can mean a group row, an invalid index or one out of range.
    if (!index.isValid() || index.internalId() == 0) return 0;
    const int g = static_cast<int>(index.internalId()) - 1;
    if (g < 0 || g >= static_cast<int>(FGroups.size())) return 0;
    if (index.row() < 0 || index.row() >= static_cast<int>(FGroups[g].Rules.size())) return 0;
    return FGroups[g].Rules[index.row()].Id;
}

QString TRmtRuleModel::CaptionOf(int ruleId) const
{
    auto it = FPlaces.constFind(ruleId);
    return it == FPlaces.constEnd() ? QString() : FGroups[it->Group].Rules[it->Row].Caption;
}

QList<int> TRmtRuleModel::RuleIds() const
{
    // Follows the order on screen, group by group; the window relies on this when it lists the
    // selected ids.
    QList<int> ids;
    for (const TGroup& g : FGroups)
        for (const TRule& r : g.Rules) ids.append(r.Id);
    return ids;
}

QIcon TRmtRuleModel::StatusIcon(int code)
{
    // Drawn once: a poll repaints many rows.
    static const std::vector<QIcon> known = [] {
        std::vector<QIcon> icons;
        for (int i = 0; i <= 11; ++i) icons.push_back(RuleStatusIcon(i));
        return icons;
    }();
    // Codes 0 to 11 have their own picture; any other code gets the grey disc with a question
    // mark.
    if (code >= 0 && code <= 11) return known[static_cast<size_t>(code)];
    static const QIcon unknown = [] {
        QPixmap pm(32, 32);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(150, 150, 150));
        p.setPen(Qt::NoPen);
        p.drawEllipse(2, 2, 28, 28);
        p.setPen(Qt::white);
        QFont f = p.font();
        f.setBold(true);
        f.setPixelSize(22);
        p.setFont(f);
        p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("?"));
        return QIcon(pm);
    }();
    return unknown;
}

QModelIndex TRmtRuleModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0) return QModelIndex();
    if (!parent.isValid()) {
        if (row >= static_cast<int>(FGroups.size())) return QModelIndex();
        return createIndex(row, 0, quintptr(0));
    }
    // Rules are leaves, so nothing can be indexed below them.
    if (parent.internalId() != 0) return QModelIndex();
    const int g = parent.row();
    if (g >= static_cast<int>(FGroups.size()) || row >= static_cast<int>(FGroups[g].Rules.size()))
        return QModelIndex();
    // The group's position is stored in the index itself, which lets parent find the way up
    // without a search.
    return createIndex(row, 0, quintptr(g + 1));
}

QModelIndex TRmtRuleModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == 0) return QModelIndex();
    // Undoes the shift: a rule with internal id 2 belongs to the group at row 1, itself a
    // top-level row with id 0.
    return createIndex(static_cast<int>(child.internalId()) - 1, 0, quintptr(0));
}

int TRmtRuleModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid()) return static_cast<int>(FGroups.size());
    // A rule row has no children, which also ends the view's descent.
    if (parent.internalId() != 0 || parent.row() >= static_cast<int>(FGroups.size())) return 0;
    return static_cast<int>(FGroups[parent.row()].Rules.size());
}

int TRmtRuleModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant TRmtRuleModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return QVariant();
    if (index.internalId() == 0) {
        if (index.row() >= static_cast<int>(FGroups.size())) return QVariant();
        if (role == Qt::DisplayRole) return FGroups[index.row()].Name;
        if (role == Qt::FontRole) {
            QFont f = QApplication::font();
            f.setBold(true);
            return f;
        }
        return QVariant();
    }
    const int g = static_cast<int>(index.internalId()) - 1;
    // Row and group are checked against the current contents, so an index kept from before a
    // rebuild gives an empty value instead of reading past the end.
    if (g >= static_cast<int>(FGroups.size()) || index.row() >= static_cast<int>(FGroups[g].Rules.size()))
        return QVariant();
    const TRule& r = FGroups[g].Rules[index.row()];
    switch (role) {
        case Qt::DisplayRole: return r.Caption;
        case Qt::UserRole: return r.Id;
        // A negative status shows no icon at all, unlike the button, where StatusIcon draws the
        // question mark.
        case Qt::DecorationRole: return r.Status < 0 ? QVariant() : QVariant(StatusIcon(r.Status));
        case Qt::ToolTipRole: return QStringLiteral("[ID%1] ").arg(r.Id) + r.Caption;
        default: return QVariant();
    }
}

Qt::ItemFlags TRmtRuleModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    // Groups can be opened and closed but not selected, so a selection made in the view consists
    // of rules.
    if (index.internalId() == 0) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
