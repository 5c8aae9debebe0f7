#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QStringList>

class TRuleListModel;

// The rules of the rule list model in one flat list, in shown order, for the
// icon view. Pictures and captions pass through row by row; a change of the
// rows or groups rebuilds the list.
class TRuleIconModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit TRuleIconModel(TRuleListModel* source, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QModelIndex SourceIndex(const QModelIndex& index) const;
    QModelIndex FromSource(const QModelIndex& source) const;

private:
    void Rebuild();
    TRuleListModel* FSource;
    QStringList FIds;
    QHash<QString, int> FRowOf;
};
