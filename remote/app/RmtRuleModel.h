#pragma once

// The console's rule list: groups, then their rules. A rule row carries its
// id in Qt::UserRole and its status code's picture; groups are ordered by
// name ignoring case, rules by caption as the locale orders them. Status
// updates find their row through a map of ids, so a poll over thousands of
// rules costs no search.

#include "IPCMessages.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <QString>

#include <memory>
#include <vector>

class TRmtRuleModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TRmtRuleModel(QObject* parent = nullptr);

    // Replaces every row in one reset (answer order does not matter; group
    // names that differ only in case share the group first met).
    void Rebuild(const std::vector<std::unique_ptr<TIPCRuleInfo>>& infos);
    // The status code of a rule; true when the row changed.
    bool SetStatus(int ruleId, int code);
    // A whole poll: every code set, one change signal per group touched.
    // The number of rows that changed.
    int ApplyStatuses(const std::vector<std::unique_ptr<TIPCRuleStatus>>& statuses);
    int Status(int ruleId) const;  // -1 when unknown
    // The code a rule shows when its host cannot be asked (the link is gone).
    static constexpr int UnknownStatus = 99;
    // Every rule shows UnknownStatus; the number of rows that changed.
    int SetAllUnknown();

    QModelIndex IndexOfRule(int ruleId) const;
    int RuleIdAt(const QModelIndex& index) const;  // 0 for a group or no row
    QString CaptionOf(int ruleId) const;
    QList<int> RuleIds() const;  // every rule, in shown order
    int GroupCount() const { return static_cast<int>(FGroups.size()); }
    QString GroupName(int group) const { return FGroups[group].Name; }

    // The picture of a status code (codes outside 0-11: a question mark).
    static QIcon StatusIcon(int code);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct TRule {
        int Id = 0;
        QString Caption;
        int Status = -1;
    };
    struct TGroup {
        QString Name;
        std::vector<TRule> Rules;
    };
    struct TPlace {
        int Group = 0;
        int Row = 0;
    };
    std::vector<TGroup> FGroups;
    QHash<int, TPlace> FPlaces;
};
