// The grip splitter's pixels, the information window and the log view's
// edits at its ends.

#include "GripSplitter.h"
#include "InfoWindow.h"
#include "LogView.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QFontDatabase>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSyntaxHighlighter>
#include <QTextDocument>

// The static GripDots gives the dot positions for a bar's size and direction. The second half
// draws a real handle and reads its pixels back at those same positions.
TEST(GripSplitter, DotsSitOnTheMiddleStepThreeAlongTheBar)
{
    // The bar is 200 long and 7 wide: five dots three apart centre on 200 / 2 = 100, so they run
    // from 94 to 106, and 7 / 2 = 3 puts them across the middle. The horizontal bar swaps x and y.
    const QList<QPoint> vertical = TSplitterHandle::GripDots(QSize(7, 200), Qt::Horizontal);
    EXPECT_EQ(vertical, QList<QPoint>({{3, 94}, {3, 97}, {3, 100}, {3, 103}, {3, 106}}));
    const QList<QPoint> horizontal = TSplitterHandle::GripDots(QSize(200, 7), Qt::Vertical);
    EXPECT_EQ(horizontal, QList<QPoint>({{94, 3}, {97, 3}, {100, 3}, {103, 3}, {106, 3}}));

    TSplitter splitter(Qt::Horizontal);
    splitter.addWidget(new QWidget);
    splitter.addWidget(new QWidget);
    splitter.setHandleWidth(7);
    splitter.resize(300, 200);
    splitter.show();
    // QSplitter keeps handle 0 hidden; handle 1 is the bar between the two widgets.
    QSplitterHandle* handle = splitter.handle(1);
    ASSERT_EQ(handle->size(), QSize(7, 200));
    // With equal shadow and light colours the pixel checks below could not tell a dot from its
    // highlight.
    ASSERT_NE(handle->palette().color(QPalette::Dark), handle->palette().color(QPalette::Light));
    const QImage image = handle->grab().toImage();
    const QColor shadow = handle->palette().color(QPalette::Dark);
    const QColor light = handle->palette().color(QPalette::Light);
    const QColor fill = handle->palette().color(QPalette::Window);
    for (const QPoint& d : vertical) {
        // A dot is one dark pixel with light ones to its right and lower right: (3,94) is dark,
        // (4,94) and (4,95) are light.
        EXPECT_EQ(image.pixel(d), shadow.rgb()) << d.y();
        EXPECT_EQ(image.pixel(d + QPoint(1, 1)), light.rgb()) << d.y();
        EXPECT_EQ(image.pixel(d + QPoint(1, 0)), light.rgb()) << d.y();
    }
    EXPECT_EQ(image.pixel(3, 20), fill.rgb());
    EXPECT_EQ(image.pixel(3, 99), fill.rgb()) << "between two dots";
}

// ShowFile reads the file again on each call, so text rewritten while the window was closed
// appears at the next showing of the same object.
TEST(InfoWindow, ShowsTheFileNowOrSaysItIsMissingAndIsReused)
{
    TTempDir temp;
    const QString file = temp.Write("PascalScript.txt", "first text");
    TfrmInfo info;
    EXPECT_EQ(info.MemoInfo->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    EXPECT_TRUE(info.MemoInfo->isReadOnly());
    info.ShowFile(" Pascal Script Info", file);
    EXPECT_EQ(info.windowTitle(), " Pascal Script Info");
    EXPECT_EQ(info.MemoInfo->toPlainText(), "first text");
    temp.Write("PascalScript.txt", "second text");
    // Closing has to hide the window and leave the object usable, since it lives on the stack and
    // is shown again.
    info.btnClose->click();
    EXPECT_FALSE(info.isVisible());
    EXPECT_FALSE(info.SaveInfo);
    info.ShowFile(" Pascal Script Info", file);
    EXPECT_TRUE(info.isVisible());
    EXPECT_EQ(info.MemoInfo->toPlainText(), "second text");
    info.ShowFile(" Info", temp.File("gone.txt"));
    EXPECT_EQ(info.MemoInfo->toPlainText(), temp.File("gone.txt") + " doesn't exists");
}

// The caller keeps shown between calls as the record of what the view holds; UpdateLogView
// compares the new log with it and returns how many lines it put in.
TEST(LogView, EditsOnlyTheEndsWhenTheLogMovedOn)
{
    QPlainTextEdit view;
    QStringList shown;
    QStringList log;
    for (int i = 0; i < 100; ++i) log.prepend(QStringLiteral("line %1").arg(i));
    EXPECT_EQ(UpdateLogView(view, shown, log), 100);
    // Newest first: 5 new on top, the 5 oldest gone at the bottom.
    QStringList next = log;
    for (int i = 100; i < 105; ++i) {
        next.prepend(QStringLiteral("line %1").arg(i));
        next.removeLast();
    }
    // 95 lines are common to both logs, so the count is 5 and not 100.
    EXPECT_EQ(UpdateLogView(view, shown, next), 5);
    EXPECT_EQ(view.toPlainText(), next.join('\n'));
    EXPECT_EQ(UpdateLogView(view, shown, next), 0);
    // Only gained lines.
    QStringList more = next;
    more.prepend("line 105");
    EXPECT_EQ(UpdateLogView(view, shown, more), 1);
    EXPECT_EQ(view.toPlainText(), more.join('\n'));
    // Cleared, then anything else: the whole text.
    EXPECT_EQ(UpdateLogView(view, shown, {}), 0);
    EXPECT_TRUE(view.toPlainText().isEmpty());
    EXPECT_EQ(UpdateLogView(view, shown, {"a", "b"}), 2);
    EXPECT_EQ(view.toPlainText(), "a\nb");
    // Same first line but a different body: replaced, not patched.
    EXPECT_EQ(UpdateLogView(view, shown, {"c", "a", "x"}), 3);
    // The old first line "a" follows "c", which looks like one line gained on top, but "b" against
    // "x" breaks the match. Hence 3 lines and not 1.
    EXPECT_EQ(view.toPlainText(), "c\na\nx");
}

namespace {

// Qt calls highlightBlock once for each block it colours again, so the count shows how much of the
// document an edit touched.
class TCountingHighlighter : public QSyntaxHighlighter {
public:
    using QSyntaxHighlighter::QSyntaxHighlighter;
    int Blocks = 0;

protected:
    void highlightBlock(const QString&) override { ++Blocks; }
};

}  // namespace

TEST(LogView, AStepColoursTheNewLinesOnlyAndKeepsNoUndoHistory)
{
    QPlainTextEdit view;
    auto* counter = new TCountingHighlighter(view.document());
    QStringList shown, lines;
    for (int i = 0; i < 2000; ++i) lines.prepend(QStringLiteral("line %1").arg(i));
    UpdateLogView(view, shown, lines);
    for (int step = 0; step < 3; ++step) {
        for (int i = 0; i < 20; ++i) {
            lines.prepend(QStringLiteral("new %1 %2").arg(step).arg(i));
            lines.removeLast();
        }
        // The first fill coloured the whole log; the count starts afresh so that it covers this
        // step's edit alone.
        counter->Blocks = 0;
        EXPECT_EQ(UpdateLogView(view, shown, lines), 20);
        // 20 new lines plus a little room for blocks next to the edits; replacing the text would
        // colour about 2000.
        EXPECT_LE(counter->Blocks, 25) << "not the whole log again";
    }
    EXPECT_EQ(view.toPlainText(), lines.join('\n'));
    EXPECT_FALSE(view.document()->isUndoAvailable());
}
