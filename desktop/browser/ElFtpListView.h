#pragma once

#include "ElExtraFileData.h"
#include "ElOptions.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <vector>

class QActionGroup;
class QItemSelectionModel;
class QListView;
class QMenu;
class QStackedLayout;
class QTreeView;
class QAbstractItemView;

enum TElOrderBy { obName, obDate, obSize, obType };

struct TElSelectionInfo {
    bool HasSelection = false;
    bool HasSingleSelection = false;
    bool CanDelete = false;
    bool CanDownload = false;
    bool CanGet = false;
    bool CanOpen = false;
    bool CanRename = false;
};

// One row of the list: the entry and the keys its orderings compare.
struct TElListRow {
    int Id = 0;  // unique within the model's life: rows are found again by it
    TElExtraFileData Data;
    qint64 SizeKey = 0;  // folders -1, ".." 0
    QString NameKey;     // upper-cased ASCII, folders with a leading blank
    QString TypeText;
    QString SizeText;
};

// The rows of one listing, in display order. Columns: name, size, date, type.
class TElFileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum { ColName, ColSize, ColDate, ColType, ColCount };
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // Replaces every row in one reset.
    void SetEntries(const std::vector<TElExtraFileData>& entries);
    void Clear();
    // Reorders the rows; selections and the current item follow their rows.
    void Order(TElOrderBy by, bool descending);
    const TElListRow& Row(int row) const { return FRows[size_t(row)]; }
    int RowOfName(const QString& name) const;
    void ReplaceEntry(int row, const TElExtraFileData& data);
    void SetEditable(bool on) { FEditable = on; }
    void SetHeaders(const QStringList& captions);

    static TElListRow MakeRow(int id, const TElExtraFileData& data);
    // The ordering's comparison of two rows: -1, 0 or 1 (ascending).
    static int Compare(TElOrderBy by, const TElListRow& a, const TElListRow& b);

Q_SIGNALS:
    // A name edited in place; the row keeps its old name until the server
    // agreed (ReplaceEntry).
    void Edited(const QString& oldName, const QString& newName);

private:
    std::vector<TElListRow> FRows;
    int FNextId = 1;
    bool FEditable = false;
    QStringList FHeaders{QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Date"),
                         QStringLiteral("Type")};
};

// The browser's list: one model shown by a tree view for "Details" and a list
// view for the icon styles and "List", sharing one selection.
class TElFtpListView : public QWidget {
    Q_OBJECT
public:
    enum TViewStyle { vsIcon, vsSmallIcon, vsList, vsReport };

    explicit TElFtpListView(QWidget* parent = nullptr);

    TElFileListModel* Model() const { return FModel; }
    QItemSelectionModel* Selection() const { return FSelection; }
    QTreeView* Details() const { return FTree; }
    QListView* Icons() const { return FList; }
    // The view shown now.
    QAbstractItemView* ActiveView() const;

    TElOrderBy OrderBy() const { return FOrderBy; }
    bool NameDesc = false, AgeDesc = false, SizeDesc = false, StateDesc = false;
    TElSelectionInfo SelectionInfo;
    int FileCount = 0, FolderCount = 0;
    qint64 UsedDiskSpace = 0;

    // Shows a listing (skipping "." and ".." that are not the parent item),
    // counted and ordered.
    void ShowEntries(const std::vector<TElExtraFileData>& entries);
    void FreeAndClear();
    std::vector<TElExtraFileData> SelectedItems() const;
    void SetColumnProps(bool connected, const TElOptionsView& optionsView);
    void SetOrderBy(TElOrderBy by);
    // A click on column (TElFileListModel's numbering).
    void ColumnClick(int column);
    void SetViewStyle(TViewStyle style);
    TViewStyle ViewStyle() const { return FStyle; }
    void Sort();
    void MyOnChange();
    // In-place editing of the selected item's name.
    void EditSelected();
    void SetReadOnly(bool on);

    QMenu* GetViewMenu(QWidget* owner);
    QMenu* GeTElOrderByMenu(QWidget* owner);
    QMenu* ViewMenu = nullptr;
    QMenu* OrderByMenu = nullptr;

Q_SIGNALS:
    void SelectionChanged();
    void ItemActivated();
    void ContextMenuAt(const QPoint& globalPos);

private:
    bool& DescFlag(TElOrderBy by);
    void CheckOrderEntry();

    TElFileListModel* FModel;
    QItemSelectionModel* FSelection;
    QTreeView* FTree;
    QListView* FList;
    QStackedLayout* FStack;
    TElOrderBy FOrderBy = obName;
    TViewStyle FStyle = vsReport;
    QActionGroup* FOrderGroup = nullptr;
    QActionGroup* FViewGroup = nullptr;
    bool FReadOnly = true;
};

using TElSFtpListView = TElFtpListView;
using TElSOrderBy = TElOrderBy;
using TElSSelectionInfo = TElSelectionInfo;
