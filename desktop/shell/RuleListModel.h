#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <QStringList>

#include <vector>

// The rule list as the window shows it: group rows (header, id = creation
// position, collapsed) with rule rows below. A rule row holds the rule's id
// text only; the rule itself is looked up in the global rule list when
// needed, so a row never keeps a deleted rule alive.
class TRuleListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    static constexpr int RuleIdRole = Qt::UserRole;
    static constexpr int StatusCodeRole = Qt::UserRole + 1;
    static constexpr int IsGroupRole = Qt::UserRole + 2;
    static const QString MimeType;

    explicit TRuleListModel(QObject* parent = nullptr);

    // --- groups
    int GroupCount() const { return int(FGroups.size()); }
    // Adds a group unless one of that header exists (letter case aside); its id.
    int AddGroup(const QString& header);
    // The first group of that header (letter case aside); else that of
    // "Default Group"; else 0.
    int GroupIdByHeader(const QString& header) const;
    // The position (row) of the group of that header, -1 when none.
    int GroupIndexByHeader(const QString& header) const;
    QString GroupHeaderById(int id) const;
    int GroupIdAt(int row) const;
    QModelIndex GroupIndex(int id) const;
    bool RenameGroup(int id, const QString& header);
    void SetGroupCollapsed(int id, bool collapsed);
    bool GroupCollapsed(int id) const;
    int GroupRuleCount(int id) const;
    // Headers (letter case aside) when sorted, else creation order.
    void SortGroups(bool byHeader);

    // --- rules
    QModelIndex AddRule(const QString& ruleId, const QString& caption, int groupId);
    bool RemoveRule(const QString& ruleId);
    void Clear();
    QModelIndex IndexOfRule(const QString& ruleId) const;
    static QString RuleIdOf(const QModelIndex& index);
    int GroupOfRule(const QString& ruleId) const;
    QStringList RuleIdsOfGroup(int groupId) const;
    QStringList AllRuleIds() const;  // in shown order
    int RuleCount() const { return int(FRowOf.size()); }
    void SetRuleGroup(const QString& ruleId, int groupId);
    void SetCaption(const QString& ruleId, const QString& caption);
    QString Caption(const QString& ruleId) const;
    // Signals the row only when the code differs from the one shown.
    bool SetCode(const QString& ruleId, int code);
    int Code(const QString& ruleId) const;
    // A rule that was not initialised: its row shows the error picture.
    void SetUninitialised(const QString& ruleId, bool on);
    bool Uninitialised(const QString& ruleId) const;
    // Sorts the rules of every group by caption (ASCII letters without case).
    void SortRules();

    // --- the item model
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    QStringList mimeTypes() const override { return {MimeType}; }
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

Q_SIGNALS:
    // Rules dropped onto the rule targetRuleId: the window moves them into its group.
    void RulesDropped(const QStringList& ruleIds, const QString& targetRuleId);

private:
    struct TRuleRow {
        QString RuleId;
        QString Caption;
        int Code = 0;
        bool Uninitialised = false;
    };
    struct TGroupRow {
        QString Header;
        int Id = 0;
        bool Collapsed = false;
        std::vector<TRuleRow> Rules;
    };
    struct TPlace {
        int Group = 0;  // group id
        int Row = 0;
    };
    int GroupPos(int id) const { return id >= 0 && id < int(FPosOfGroup.size()) ? FPosOfGroup[id] : -1; }
    const TRuleRow* Row(const QString& ruleId) const;
    TRuleRow* Row(const QString& ruleId);
    void Reindex();
    void ReindexGroup(int id);
    std::vector<TGroupRow> FGroups;   // shown order
    std::vector<int> FPosOfGroup;     // id -> position in FGroups
    QHash<QString, TPlace> FRowOf;    // folded rule id -> place
    QIcon FIcons[12];
    QIcon FErrorIcon;
};
