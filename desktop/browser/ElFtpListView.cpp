/*
 * Shows one listing either as a details tree or as an icon list, both over the same model and
 * selection, so switching the style keeps what is selected. ShowEntries filters and counts the
 * entries, hands them to the model and lets Sort order them. A selection change or a model reset
 * runs MyOnChange first and emits SelectionChanged after it, so listeners read fresh SelectionInfo
 * flags. The order can be set from code, the menu or a header click, and each way ends in
 * CheckOrderEntry and Sort, which bring the menu mark and the header arrow into line.
 */
#include "ElFtpListView.h"

#include "ElFileTypes.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QMenu>
#include <QStackedLayout>
#include <QStyle>
#include <QTreeView>

#include <functional>

TElFtpListView::TElFtpListView(QWidget* parent)
    : QWidget(parent),
      FModel(new TElFileListModel(this)),
      FSelection(new QItemSelectionModel(FModel, this)),
      FTree(new QTreeView(this)),
      FList(new QListView(this)),
      FStack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("InternalListView"));
    InstallFileIconLookup();
    FStack->setContentsMargins(0, 0, 0, 0);
    for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(FTree), static_cast<QAbstractItemView*>(FList)}) {
        // setModel gives the view a selection model of its own, so the shared one must be set
        // after it; the other way round the two views would select separately.
        v->setModel(FModel);
        v->setSelectionModel(FSelection);
        v->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // selectedRows reports a row only when all its columns are selected, so the icon list,
        // which shows one column, has to select whole rows too.
        v->setSelectionBehavior(QAbstractItemView::SelectRows);
        // No click or key opens an editor by itself: a double click means activation here, and
        // renaming starts only through EditSelected.
        v->setEditTriggers(QAbstractItemView::NoEditTriggers);
        v->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(v, &QWidget::customContextMenuRequested, this,
                [this, v](const QPoint& p) { Q_EMIT ContextMenuAt(v->viewport()->mapToGlobal(p)); });
        connect(v, &QAbstractItemView::doubleClicked, this, [this] { Q_EMIT ItemActivated(); });
        FStack->addWidget(v);
    }
    FTree->setObjectName(QStringLiteral("InternalDetails"));
    FList->setObjectName(QStringLiteral("InternalIcons"));
    FTree->setRootIsDecorated(false);
    FTree->setItemsExpandable(false);
    FTree->setUniformRowHeights(true);
    FTree->setAllColumnsShowFocus(true);
    FTree->header()->setSectionsClickable(true);
    FTree->header()->setSortIndicatorShown(true);
    FTree->header()->setStretchLastSection(false);
    FList->setModelColumn(TElFileListModel::ColName);
    FList->setUniformItemSizes(true);
    FList->setResizeMode(QListView::Adjust);
    FList->setWordWrap(true);
    // The tree's own sorting is not switched on; a header click only reaches ColumnClick, which
    // orders the shared model and so both views.
    connect(FTree->header(), &QHeaderView::sectionClicked, this, &TElFtpListView::ColumnClick);
    connect(FSelection, &QItemSelectionModel::selectionChanged, this, [this] {
        MyOnChange();
        Q_EMIT SelectionChanged();
    });
    // A reset clears the selection model without a selectionChanged signal, so the flags would
    // stay stale without this. FSelection connected itself to the model earlier, in its
    // constructor, and is therefore already empty when this slot runs.
    connect(FModel, &QAbstractItemModel::modelReset, this, [this] {
        MyOnChange();
        Q_EMIT SelectionChanged();
    });
    FStack->setCurrentWidget(FTree);
    FTree->header()->setSortIndicator(TElFileListModel::ColName, Qt::AscendingOrder);
}

QAbstractItemView* TElFtpListView::ActiveView() const
{
    return FStyle == vsReport ? static_cast<QAbstractItemView*>(FTree) : static_cast<QAbstractItemView*>(FList);
}

// For ".", "..", a folder and two files of 10 and 20 bytes, four rows are shown with FolderCount
// 1, FileCount 2 and UsedDiskSpace 30; the parent item is never counted. A ".." that is not a
// folder is dropped. The totals are complete before SetEntries resets the model, because that
// reset already emits SelectionChanged.
void TElFtpListView::ShowEntries(const std::vector<TElExtraFileData>& entries)
{
    std::vector<TElExtraFileData> shown;
    shown.reserve(entries.size());
    FileCount = FolderCount = 0;
    UsedDiskSpace = 0;
    bool parentSeen = false;
    for (const TElExtraFileData& e : entries) {
        // The parent item is the view's own, once; "." never.
        if (e.LocalFileName == QLatin1String(".")) continue;
        if (e.LocalFileName == QLatin1String("..")) {
            if (parentSeen || !e.IsFolder) continue;
            parentSeen = true;
            shown.push_back(e);
            continue;
        }
        if (e.IsFolder) {
            ++FolderCount;
        } else {
            ++FileCount;
            UsedDiskSpace += e.SizeInBytes;  // 64 bits: folders past 4 GiB add up
        }
        shown.push_back(e);
    }
    FModel->SetEntries(shown);
    Sort();
}

void TElFtpListView::FreeAndClear()
{
    FModel->Clear();
    FileCount = FolderCount = 0;
    UsedDiskSpace = 0;
}

std::vector<TElExtraFileData> TElFtpListView::SelectedItems() const
{
    // The selection, in list order; not the current item.
    QModelIndexList rows = FSelection->selectedRows(TElFileListModel::ColName);
    // selectedRows promises no order, so the rows are sorted to match the display. The result
    // holds copies and stays usable after the model changes.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<TElExtraFileData> out;
    out.reserve(size_t(rows.size()));
    for (const QModelIndex& i : rows) out.push_back(FModel->Row(i.row()).Data);
    return out;
}

void TElFtpListView::SetColumnProps(bool connected, const TElOptionsView& o)
{
    QHeaderView* h = FTree->header();
    struct TCol {
        int Column;
        TElVisibleColumn Flag;
        int DefaultWidth;
    };
    const TCol cols[] = {{TElFileListModel::ColSize, vcSize, 100},
                         {TElFileListModel::ColDate, vcDate, 100},
                         {TElFileListModel::ColType, vcType, 250}};
    auto fit = [&](int column, int fallback) {
        if (!o.AutoWidth) {
            FTree->setColumnWidth(column, fallback);
            // The caption width is the floor in both cases: a 30 pixel text with a header margin
            // of 4 gives 30 + 8 + 16 = 54, and narrower contents are widened to that.
            return;
        }
        // Contents when connected (the rows in sight), else the caption.
        const int caption =
            h->fontMetrics().horizontalAdvance(FModel->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString()) +
            h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h) * 2 + 16;
        if (connected && FModel->rowCount() > 0) {
            FTree->resizeColumnToContents(column);
            if (FTree->columnWidth(column) < caption) FTree->setColumnWidth(column, caption);
        } else {
            FTree->setColumnWidth(column, caption);
        }
    };
    FTree->setColumnHidden(TElFileListModel::ColName, false);
    fit(TElFileListModel::ColName, 150);
    for (const TCol& c : cols) {
        const bool visible = o.VisibleColumns.testFlag(c.Flag);
        FTree->setColumnHidden(c.Column, !visible);
        if (!visible) continue;
        // The size column keeps 100 pixels even with AutoWidth on; only the other columns go
        // through fit.
        if (c.Column == TElFileListModel::ColSize)
            FTree->setColumnWidth(c.Column, 100);
        else
            fit(c.Column, c.DefaultWidth);
    }
}

// Returns a reference so that ColumnClick can flip the flag in place. Each ordering remembers its
// own direction: AgeDesc serves the date and StateDesc the type. The last return covers values
// outside the enum.
bool& TElFtpListView::DescFlag(TElOrderBy by)
{
    switch (by) {
    case obName: return NameDesc;
    case obDate: return AgeDesc;
    case obSize: return SizeDesc;
    case obType: return StateDesc;
    }
    return NameDesc;
}

void TElFtpListView::Sort()
{
    const bool desc = DescFlag(FOrderBy);
    FModel->Order(FOrderBy, desc);
    // Mapped by hand because the two enums differ in order: obDate is 1 and obSize 2, while
    // ColSize is 1 and ColDate 2.
    const int column = FOrderBy == obName   ? TElFileListModel::ColName
                       : FOrderBy == obSize ? TElFileListModel::ColSize
                       : FOrderBy == obDate ? TElFileListModel::ColDate
                                            : TElFileListModel::ColType;
    FTree->header()->setSortIndicator(column, desc ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// Keeps the direction last used for this ordering; unlike a header click, choosing the current
// ordering again does not reverse it.
void TElFtpListView::SetOrderBy(TElOrderBy by)
{
    FOrderBy = by;
    CheckOrderEntry();
    Sort();
}

// A click on another column switches to it with its remembered direction, and a click on the
// current one reverses it. Starting from name order, the first click on Size sorts ascending and
// the second descending; after a detour to Name, Size comes back descending.
void TElFtpListView::ColumnClick(int column)
{
    const TElOrderBy by = column == TElFileListModel::ColSize   ? obSize
                          : column == TElFileListModel::ColDate ? obDate
                          : column == TElFileListModel::ColType ? obType
                                                                : obName;
    if (by == FOrderBy)
        DescFlag(by) = !DescFlag(by);
    else
        FOrderBy = by;
    CheckOrderEntry();
    Sort();
}

void TElFtpListView::CheckOrderEntry()
{
    if (!FOrderGroup) return;
    const QList<QAction*> entries = FOrderGroup->actions();
    // Entries in menu order: name, size, date, type.
    const int pos = FOrderBy == obName ? 0 : FOrderBy == obSize ? 1 : FOrderBy == obDate ? 2 : 3;
    // setChecked does not emit triggered, so marking the entry here cannot call SetOrderBy again.
    // The exclusive group unchecks the previous entry.
    if (pos < entries.size()) entries[pos]->setChecked(true);
}

void TElFtpListView::SetViewStyle(TViewStyle style)
{
    FStyle = style;
    if (style == vsReport) {
        FStack->setCurrentWidget(FTree);
    } else {
        // setViewMode leaves list properties alone once they have been set explicitly, so every
        // branch sets icon size, grid, flow and wrapping itself; otherwise values of the previous
        // style would remain.
        if (style == vsIcon) {
            FList->setViewMode(QListView::IconMode);
            FList->setIconSize(QSize(32, 32));
            FList->setGridSize(QSize(96, 64));
            FList->setFlow(QListView::LeftToRight);
            FList->setWrapping(true);
        } else if (style == vsSmallIcon) {
            FList->setViewMode(QListView::IconMode);
            FList->setIconSize(QSize(16, 16));
            FList->setGridSize(QSize(150, 22));
            FList->setFlow(QListView::LeftToRight);
            FList->setWrapping(true);
        } else {
            FList->setViewMode(QListView::ListMode);
            FList->setIconSize(QSize(16, 16));
            FList->setGridSize(QSize());
            FList->setFlow(QListView::TopToBottom);
            FList->setWrapping(true);
        }
        // Icon mode would otherwise let the user drag items to free positions.
        FList->setMovement(QListView::Static);
        FStack->setCurrentWidget(FList);
    }
    if (FViewGroup) {
        const QList<QAction*> entries = FViewGroup->actions();
        // The style is used directly as a menu position, so GetViewMenu must list its entries in
        // the order of TViewStyle.
        if (int(style) < entries.size()) entries[int(style)]->setChecked(true);
    }
}

// Rebuilds the flags from nothing on each change. A single folder can be opened and downloaded; a
// single file sets CanGet and clears CanDownload, as it is fetched by the default action. Several
// items leave only delete and download, and a parent item among them clears both. With nothing
// selected CanDelete and CanDownload stay true, so users of the flags must test HasSelection as
// well.
void TElFtpListView::MyOnChange()
{
    TElSelectionInfo s;
    const std::vector<TElExtraFileData> sel = SelectedItems();
    s.HasSelection = !sel.empty();
    s.HasSingleSelection = sel.size() == 1;
    s.CanDelete = s.CanDownload = true;
    for (const TElExtraFileData& d : sel) {
        if (d.IsParentDir()) {
            s.CanDelete = s.CanDownload = false;
        } else if (s.HasSingleSelection) {
            if (d.IsFolder) {
                s.CanOpen = true;
                s.CanRename = d.CanRename();
            } else {
                s.CanGet = true;
                s.CanRename = d.CanRename();
                s.CanDownload = false;
            }
        }
    }
    SelectionInfo = s;
}

void TElFtpListView::EditSelected()
{
    if (FReadOnly) return;
    const QModelIndexList rows = FSelection->selectedRows(TElFileListModel::ColName);
    if (rows.size() != 1) return;
    QAbstractItemView* v = ActiveView();
    // The editor opens in the visible view. An explicit edit() call works despite NoEditTriggers,
    // provided that the model reports the item as editable, which SetReadOnly controls.
    v->setCurrentIndex(rows.front());
    v->edit(rows.front());
}

void TElFtpListView::SetReadOnly(bool on)
{
    FReadOnly = on;
    FModel->SetEditable(!on);
}

namespace {

// A sub-menu of radio entries; pick runs with the chosen entry's value.
template <class T>
QMenu* RadioMenu(QWidget* owner, const QString& caption, std::initializer_list<std::pair<const char*, T>> entries,
                 T current, QActionGroup*& group, QObject* context, const std::function<void(T)>& pick)
{
    auto* menu = new QMenu(caption, owner);
    // The group belongs to the menu and goes with it. It is handed back through the reference so
    // that later changes made elsewhere can move the radio mark.
    group = new QActionGroup(menu);
    for (const auto& [text, value] : entries) {
        QAction* a = menu->addAction(QString::fromLatin1(text));
        a->setCheckable(true);
        a->setActionGroup(group);
        a->setChecked(value == current);
        const T v = value;
        QObject::connect(a, &QAction::triggered, context, [pick, v] { pick(v); });
    }
    return menu;
}

}  // namespace

QMenu* TElFtpListView::GetViewMenu(QWidget* owner)
{
    ViewMenu = RadioMenu<TViewStyle>(
        owner, QStringLiteral("View"),
        {{"Large icons", vsIcon}, {"Small icons", vsSmallIcon}, {"List", vsList}, {"Details", vsReport}}, FStyle,
        FViewGroup, this, [this](TViewStyle st) { SetViewStyle(st); });
    return ViewMenu;
}

QMenu* TElFtpListView::GeTElOrderByMenu(QWidget* owner)
{
    // This entry order, not that of TElOrderBy, is what CheckOrderEntry counts on; a new or moved
    // entry must be changed in both places.
    OrderByMenu = RadioMenu<TElOrderBy>(owner, QStringLiteral("Order"),
                                        {{"by Name", obName}, {"by Size", obSize}, {"by Date", obDate}, {"by Type", obType}},
                                        FOrderBy, FOrderGroup, this, [this](TElOrderBy b) { SetOrderBy(b); });
    return OrderByMenu;
}
