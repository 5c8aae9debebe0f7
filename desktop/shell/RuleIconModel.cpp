/*
 * Maps the two-level rule tree to flat rows by keeping the rule ids in shown order and a hash from
 * id to row. Reads go from flat row to id to source index, and source changes come back through
 * the hash. Both tables are filled together in Rebuild, so they agree between resets.
 */
#include "RuleIconModel.h"

#include "RuleListModel.h"

TRuleIconModel::TRuleIconModel(TRuleListModel* source, QObject* parent) : QAbstractListModel(parent), FSource(source)
{
    Rebuild();
    auto rebuild = [this] {
        // The source has already changed when this runs. A reset makes attached views drop their
        // selection and current item.
        beginResetModel();
        Rebuild();
        endResetModel();
    };
    connect(source, &QAbstractItemModel::rowsInserted, this, rebuild);
    connect(source, &QAbstractItemModel::rowsRemoved, this, rebuild);
    connect(source, &QAbstractItemModel::rowsMoved, this, rebuild);
    connect(source, &QAbstractItemModel::layoutChanged, this, rebuild);
    connect(source, &QAbstractItemModel::modelReset, this, rebuild);
    connect(source, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                if (!from.parent().isValid()) return;  // a group row
                for (int r = from.row(); r <= to.row(); ++r) {
                    // Rows are matched by rule id, since the numbers differ: with three rules in
                    // the first group, row 0 of the second is flat row 3.
                    const QModelIndex mine = FromSource(FSource->index(r, 0, from.parent()));
                    if (mine.isValid()) Q_EMIT dataChanged(mine, mine, roles);
                }
            });
}

void TRuleIconModel::Rebuild()
{
    FIds = FSource->AllRuleIds();
    FRowOf.clear();
    for (int i = 0; i < FIds.size(); ++i) FRowOf.insert(FIds[i], i);
}

int TRuleIconModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(FIds.size());
}

QModelIndex TRuleIconModel::SourceIndex(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= FIds.size()) return {};
    return FSource->IndexOfRule(FIds[index.row()]);
}

QModelIndex TRuleIconModel::FromSource(const QModelIndex& source) const
{
    // A group row yields an empty id, which is not in the hash, so the result is an invalid index.
    auto it = FRowOf.constFind(TRuleListModel::RuleIdOf(source));
    return it == FRowOf.constEnd() ? QModelIndex() : index(*it, 0);
}

QVariant TRuleIconModel::data(const QModelIndex& index, int role) const
{
    return SourceIndex(index).data(role);
}

Qt::ItemFlags TRuleIconModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}
