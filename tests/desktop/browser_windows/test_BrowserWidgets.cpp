// The browser's widgets without a server: the list's texts, orderings and
// selection summary, the folder history, the log pane fed from another
// thread, the progress figures and their line, and the component's action
// states when nothing changes.

#include "ElFileTypes.h"
#include "ElFtpListView.h"
#include "ElPanels.h"
#include "ElProgressView.h"
#include "ElVisualFTP.h"
#include "TestSupport.h"

#include <QComboBox>
#include <QHeaderView>
#include <QMenu>
#include <QTimeZone>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QThread>
#include <QTreeView>

#include <gtest/gtest.h>

#include <thread>

namespace {

TElExtraFileData Item(const QString& name, bool folder, qint64 size = 0, const QDateTime& when = {})
{
    TElExtraFileData e;
    e.LocalFileName = name;
    e.IsFolder = folder;
    e.SizeInBytes = size;
    e.FileDate = when;
    return e;
}

QStringList Names(const TElFtpListView& v)
{
    QStringList out;
    for (int r = 0; r < v.Model()->rowCount(); ++r) out << v.Model()->Row(r).Data.LocalFileName;
    return out;
}

QDateTime At(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(12, 0), Qt::UTC);
}

// "..", two folders and four files of known sizes, dates and types.
std::vector<TElExtraFileData> Listing()
{
    return {Item("..", true),
            Item("b", true, 4096, At(2024, 12, 1)),
            Item("A", true, 4096, At(2025, 1, 2)),
            Item("c.txt", false, 10, At(2025, 2, 1)),
            Item("a.png", false, 5'000'000'000LL, At(2023, 12, 31)),
            Item("Zed", false, 1, At(2025, 1, 10)),
            Item("d.txt", false, 1025, {})};
}

void Settle()
{
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace

TEST(BrowserListView, SizeTextIsKilobytesRoundedUp)
{
    const struct {
        qint64 Bytes;
        const char* Text;
    } cases[] = {{0, "0 KB"}, {1, "1 KB"}, {1024, "1 KB"}, {1025, "2 KB"}, {5'000'000'000LL, "4882813 KB"}};
    for (const auto& c : cases) {
        const TElListRow r = TElFileListModel::MakeRow(1, Item("f.bin", false, c.Bytes));
        EXPECT_EQ(r.SizeText, QString::fromLatin1(c.Text)) << c.Bytes;
    }
    EXPECT_EQ(TElFileListModel::MakeRow(1, Item("dir", true, 4096)).SizeText, QString());
}

TEST(BrowserListView, OrderingsCompareStoredKeys)
{
    TElFtpListView v;
    v.ShowEntries(Listing());
    // Folders first by a leading blank, then by upper-cased name.
    EXPECT_EQ(Names(v), QStringList({"..", "A", "b", "a.png", "c.txt", "d.txt", "Zed"}));
    const struct {
        TElOrderBy By;
        bool Desc;
        QStringList Order;
    } cases[] = {
        // Folders (-1) before ".." (0), then files by their 64-bit size.
        {obSize, false, {"A", "b", "..", "Zed", "c.txt", "d.txt", "a.png"}},
        {obName, true, {"Zed", "d.txt", "c.txt", "a.png", "b", "A", ".."}},
        // Dates as stored, not their locale text: 2023 before 2024 before
        // 2025; no date is the earliest. Equal keys keep the order before.
        {obDate, false, {"d.txt", "..", "a.png", "b", "A", "Zed", "c.txt"}},
        // Folders by a blank and their name; files by type text.
        {obType, false, {"..", "A", "b", "Zed", "a.png", "d.txt", "c.txt"}},
    };
    for (const auto& c : cases) {
        v.NameDesc = v.AgeDesc = v.SizeDesc = v.StateDesc = false;
        if (c.By == obName) v.NameDesc = c.Desc;
        v.SetOrderBy(c.By);
        EXPECT_EQ(Names(v), c.Order) << int(c.By);
    }
    EXPECT_EQ(v.FileCount, 4);
    EXPECT_EQ(v.FolderCount, 2);
    // Past 4 GiB without wrapping.
    EXPECT_EQ(v.UsedDiskSpace, 5'000'000'000LL + 10 + 1 + 1025);
}

TEST(BrowserListView, ColumnClicksToggleOnlyTheOrderingInForce)
{
    TElFtpListView v;
    v.ShowEntries(Listing());
    v.ColumnClick(TElFileListModel::ColSize);
    EXPECT_EQ(v.OrderBy(), obSize);
    EXPECT_FALSE(v.SizeDesc);
    v.ColumnClick(TElFileListModel::ColSize);
    EXPECT_TRUE(v.SizeDesc);
    EXPECT_EQ(Names(v).first(), QStringLiteral("a.png"));
    v.ColumnClick(TElFileListModel::ColDate);
    EXPECT_EQ(v.OrderBy(), obDate);
    EXPECT_FALSE(v.AgeDesc);  // the date ordering's own direction
    EXPECT_TRUE(v.SizeDesc);
    EXPECT_EQ(v.Details()->header()->sortIndicatorSection(), int(TElFileListModel::ColDate));
}

TEST(BrowserListView, SelectionFollowsItsRowsThroughASortAndIsSharedByBothViews)
{
    TElFtpListView v;
    v.ShowEntries(Listing());
    const int row = v.Model()->RowOfName("c.txt");
    v.Selection()->select(v.Model()->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    v.SetOrderBy(obSize);
    ASSERT_EQ(v.SelectedItems().size(), 1u);
    EXPECT_EQ(v.SelectedItems()[0].LocalFileName, QStringLiteral("c.txt"));
    v.SetViewStyle(TElFtpListView::vsIcon);
    EXPECT_EQ(v.ActiveView()->selectionModel(), v.Selection());
    EXPECT_EQ(v.SelectedItems()[0].LocalFileName, QStringLiteral("c.txt"));
}

TEST(BrowserListView, SelectionInfoFromATableOfSelections)
{
    TElFtpListView v;
    v.ShowEntries(Listing());
    const struct {
        QStringList Selected;
        TElSelectionInfo Want;  // HasSelection, Single, Delete, Download, Get, Open, Rename
    } cases[] = {
        {{}, {false, false, true, true, false, false, false}},
        {{".."}, {true, true, false, false, false, false, false}},
        {{"A"}, {true, true, true, true, false, true, true}},
        {{"c.txt"}, {true, true, true, false, true, false, true}},
        {{"c.txt", "A"}, {true, false, true, true, false, false, false}},
        {{"..", "c.txt"}, {true, false, false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        v.Selection()->clearSelection();
        for (const QString& n : c.Selected)
            v.Selection()->select(v.Model()->index(v.Model()->RowOfName(n), 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
        const TElSelectionInfo& s = v.SelectionInfo;
        const TElSelectionInfo& w = c.Want;
        const QString what = c.Selected.join(",");
        EXPECT_EQ(s.HasSelection, w.HasSelection) << what.toStdString();
        EXPECT_EQ(s.HasSingleSelection, w.HasSingleSelection) << what.toStdString();
        EXPECT_EQ(s.CanDelete, w.CanDelete) << what.toStdString();
        EXPECT_EQ(s.CanDownload, w.CanDownload) << what.toStdString();
        EXPECT_EQ(s.CanGet, w.CanGet) << what.toStdString();
        EXPECT_EQ(s.CanOpen, w.CanOpen) << what.toStdString();
        EXPECT_EQ(s.CanRename, w.CanRename) << what.toStdString();
    }
}

TEST(BrowserListView, FileTypesByNameOnlyAndKeptApartByKind)
{
    // A folder and a file without extension, whichever comes first.
    EXPECT_EQ(GetFileType("README", false), QStringLiteral("File"));
    EXPECT_EQ(GetFileType("docs", true), QStringLiteral("File folder"));
    EXPECT_EQ(GetFileType("README", false), QStringLiteral("File"));
    EXPECT_EQ(GetFileType("x.qqzz", false), QStringLiteral("QQZZ File"));
    const QString text = GetFileType("notes.txt", false);
    EXPECT_FALSE(text.isEmpty());
    EXPECT_NE(text, QStringLiteral("TXT File"));  // the MIME database knows it
    EXPECT_EQ(FileExtension(".profile"), QString());
    EXPECT_EQ(FileIconIndex("a.txt", false), FileIconIndex("b.TXT", false));
    EXPECT_NE(FileIconIndex("a.txt", false), FileIconIndex("a", true));
    EXPECT_FALSE(FileIcon(FileIconIndex("a", true)).isNull());
}

TEST(BrowserListView, SaveFilterOffersTheFilesTypeThenEverything)
{
    EXPECT_EQ(SaveFileFilter("x.qqzz"), QStringLiteral("QQZZ File (*.qqzz);;All Files (*.*)"));
    EXPECT_EQ(SaveFileFilter("README"), QStringLiteral("All Files (*.*)"));
    EXPECT_TRUE(SaveFileFilter("notes.txt").startsWith(GetFileType("notes.txt", false) + " (*.txt);;"));
}

TEST(BrowserPanels, HistoryMatchesExactlyAndEmptyLeavesIt)
{
    TElDirectoryPanel p;
    p.SetDirectory("/D/a");
    p.SetDirectory("/D/A");
    p.SetDirectory("/D/a");
    EXPECT_EQ(p.FtpHistory(), QStringList({"/D/a", "/D/A"}));
    EXPECT_EQ(p.Directory(), QStringLiteral("/D/a"));
    p.SetDirectory(QString());
    EXPECT_EQ(p.Directory(), QString());
    EXPECT_EQ(p.FtpHistory(), QStringList({"/D/a", "/D/A"}));
}

TEST(BrowserPanels, LogLinesFromAnotherThreadArriveInOrderOnThePanelsThread)
{
    TElLogPanel p;
    constexpr int kLines = 500;
    std::thread writer([&] {
        for (int i = 0; i < kLines; ++i) p.Log(nullptr, logInfo, QStringLiteral("line %1").arg(i));
    });
    writer.join();
    // Nothing was appended from the writer: the lines wait for this thread.
    EXPECT_TRUE(p.LogWindow()->toPlainText().isEmpty());
    ASSERT_TRUE(WaitFor([&] { return p.LogWindow()->blockCount() >= kLines; }, std::chrono::seconds(30)));
    const QStringList lines = p.LogWindow()->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), kLines);
    EXPECT_EQ(lines.first(), QStringLiteral("line 0"));
    EXPECT_EQ(lines.last(), QStringLiteral("line 499"));
}

TEST(BrowserProgress, FiguresFromATableOfTransfers)
{
    TElProgressIndicator p;
    quint32 now = 1000;
    p.TickCount = [&] { return now; };
    p.SetMaximum(10'000'000);
    p.Start();
    // The same millisecond as the start: nothing to compute.
    TElProgressInfo i = p.GetProgressInfo(5000);
    EXPECT_EQ(i.Percent, 0);
    EXPECT_FALSE(i.Changed);

    // 400 bytes in a second: a rate of its own, not a rounded zero.
    p.SetMaximum(10'000);
    p.Start();
    now += 1000;
    i = p.GetProgressInfo(400);
    EXPECT_NEAR(i.Rate, 400.0 / 1024.0, 1e-9);
    EXPECT_EQ(i.Remaining, 24);  // 9600 bytes at 400 B/s
    EXPECT_EQ(i.Percent, 4);
    EXPECT_TRUE(i.Changed);
    EXPECT_EQ(TElProgressIndicator::ProgressLine(i), QStringLiteral("4% at 0.4 KB/sec. (remaining time: 00:00:24)"));

    // More than a day left is shown with its days.
    p.SetMaximum(1'000'000'000);
    p.Start();
    now += 1000;
    i = p.GetProgressInfo(10'000);  // 10 kB/s, 99,990,000 bytes... ~27.8 h
    EXPECT_EQ(i.Remaining, 99'999);
    EXPECT_EQ(TElProgressIndicator::RemainingText(i.Remaining), QStringLiteral("1d 03:46:39"));

    // The tick counter wrapping between start and now is harmless.
    now = 0xFFFFFF00u;
    p.SetMaximum(1000);
    p.Start();
    now = 0x00000100u;  // 512 ms later
    i = p.GetProgressInfo(512);
    EXPECT_NEAR(i.Rate, 1000.0 / 1024.0, 1e-9);

    // An empty file gives nothing; the percent of the last line is kept.
    p.SetMaximum(0);
    EXPECT_EQ(p.GetProgressInfo(0).Percent, 0);
    p.SetMaximum(1000);
    p.Start();
    now += 1000;
    i = p.GetProgressInfo(510);
    EXPECT_EQ(i.Percent, 51);
    EXPECT_FALSE(i.Changed);  // the previous transfer's last line was 51%
}

TEST(BrowserProgress, APositionSetOnAWorkerIsReportedOnTheIndicatorsThread)
{
    TElProgressIndicator p;
    QList<qint64> seen;
    bool offThread = false;
    QObject::connect(&p, &TElProgressIndicator::ShowProgress, &p, [&](qint64 pos, qint64 max) {
        if (QThread::currentThread() != p.thread()) offThread = true;
        EXPECT_EQ(max, 300);
        seen << pos;
    }, Qt::QueuedConnection);
    std::thread worker([&] {
        p.SetMaximum(300);
        for (qint64 v : {100, 100, 200, 300}) p.SetCurrent(v);  // a repeat is no change
    });
    worker.join();
    ASSERT_TRUE(WaitFor([&] { return seen.size() >= 3; }, std::chrono::seconds(30)));
    EXPECT_EQ(seen, QList<qint64>({100, 200, 300}));
    EXPECT_FALSE(offThread);
}

TEST(BrowserComponent, ActionsFollowStateChangesNotTheIdleLoop)
{
    TElVisualFTP v;
    v.show();
    Settle();
    const int before = v.ActionUpdates();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(v.ActionUpdates(), before);
    for (QAction* a : {v.DefaultAction, v.DownloadAction, v.DeleteAction, v.RenameAction, v.MakeDirAction,
                       v.RefreshAction, v.BackAction})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    // The popup's entries in their order.
    QStringList captions;
    for (QAction* a : v.PopupMenu->actions()) captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(captions, QStringList({"Get File", "-", "Download", "Delete", "Rename", "New folder", "View", "-",
                                     "Order", "-", "Transfer type", "Refresh", "-", "Back"}));
    // Without the privilege the transfer type is not offered.
    v.SetFtpClientPrivileges(TElFtpPrivileges(cpAllowDownload));
    EXPECT_FALSE(v.TransferTypeMenu->menuAction()->isVisible());
    EXPECT_EQ(v.FtpVersion(), QStringLiteral("13.10.26.0"));
}
