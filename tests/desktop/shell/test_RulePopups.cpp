// The popups of rule events in the desktop program: a delivered file and a
// failed delivery each show their rule's popup with the event's texts and
// colours, the two stacked apart; a click closes one and clears its rule's
// marks; the stop closes the rest.

#include "EventPopup.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "RulePopup.h"
#include "RulePopupWindows.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QMouseEvent>

TEST(RulePopups, DeliveryAndFailureShowTheirPopupsUntilClicked)
{
    TDesktopRig rig;
    // A long folder: the text's directory line wraps.
    const QString in1 = rig.Temp.File("incoming/suppliers/invoices/2026/december/scanned-at-the-front-desk");
    const QString in2 = rig.Temp.File("in2"), out = rig.Temp.File("out");
    for (const QString& f : {in1, in2, out}) QDir().mkpath(f);
    // Rule 2 delivers below a file: every delivery fails.
    const QString blocked = rig.Temp.Write("out/blocker", "x") + "/sub";
    StoreRules(rig.Data(), {{1, "Invoices", "", in1, out}, {2, "Scans", "", in2, blocked}});
    StorePopupEvent(rig.Data(), 1, "Invoice %SFN", false);
    StorePopupEvent(rig.Data(), 2, "Scan failed", true);
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    TRulePopupWindows* popups = rig.Main()->Popups();
    ASSERT_TRUE(popups);
    EXPECT_EQ(RulePopupPresenter(), popups);

    // Markup in a file name is shown as it is.
    rig.Temp.Write(QDir(rig.Temp.Path()).relativeFilePath(in1) + "/<u>a.txt", "a");
    rig.Temp.Write("in2/scan.pdf", "s");
    ASSERT_TRUE(WaitFor([&] { return popups->PopupOf(1) && popups->PopupOf(2); }));
    TEventPopup* done = popups->PopupOf(1);
    TEventPopup* failed = popups->PopupOf(2);
    EXPECT_TRUE(done->isVisible());
    EXPECT_TRUE(failed->isVisible());
    EXPECT_EQ(done->Title(), "Invoice <u>a.txt\nSuccess");
    EXPECT_TRUE(done->Text().startsWith("Directory: \n" + in1)) << done->Text().toStdString();
    EXPECT_TRUE(done->Text().endsWith("\nFilename: \n<u>a.txt")) << done->Text().toStdString();
    EXPECT_EQ(done->GradientStart(), QColor(153, 204, 255));
    EXPECT_EQ(failed->Title(), "Scan failed\nError");
    EXPECT_EQ(failed->GradientStart(), QColor(241, 12, 29));
    EXPECT_EQ(failed->GradientEnd(), QColor(Qt::white));
    for (auto* label : done->findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // Whole: the title's two lines and the text's wrapped lines fit.
    EXPECT_GE(done->height(), done->layout()->totalHeightForWidth(done->width()));
    EXPECT_FALSE(done->geometry().intersects(failed->geometry()));

    auto rule1 = TRuleList::Global().Find("1");
    auto rule2 = TRuleList::Global().Find("2");
    ASSERT_TRUE(rule1 && rule2);
    EXPECT_TRUE(rule1->MSNPopupActive.load());
    EXPECT_TRUE(rule2->MSNErrorPopup.load());
    QPointer<TEventPopup> clicked = failed;
    // A press on it, as the window system delivers one.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), failed->mapToGlobal(QPointF(10, 10)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(failed, &press);
    EXPECT_TRUE(WaitFor([&] { return clicked.isNull(); }, std::chrono::seconds(5)));
    // Clicked away, the error no longer holds the rule back: its next failure shows again.
    EXPECT_TRUE(WaitFor([&] { return popups->PopupOf(2) != nullptr; }));
    EXPECT_TRUE(popups->PopupOf(1));

    QPointer<TEventPopup> left = popups->PopupOf(1);
    rule1.reset();
    rule2.reset();
    ASSERT_TRUE(rig.Stop());
    EXPECT_EQ(RulePopupPresenter(), nullptr);
    EXPECT_TRUE(WaitFor([&] { return left.isNull(); }, std::chrono::seconds(5)));
}
