// The status bar's rule panel is 125 px wide; rule names are not.
#include "StatusPanelLabel.h"

#include <gtest/gtest.h>
#include <QFontMetrics>

TEST(StatusPanelLabel, ShortensLongNamesButKeepsTheRuleIdAndTheWholeText)
{
    TStatusPanelLabel panel;
    panel.setFixedWidth(125);
    const QFontMetrics fm = panel.fontMetrics();
    struct Case {
        QString text;
    } cases[] = {
        {" Two, ID2"},
        {" A very long rule name that no panel of this width holds, ID1234"},
        {" Terminating Threads.."},
        {" Another very long text without any rule id in it at all"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        panel.setText(c.text);
        EXPECT_EQ(panel.text(), c.text);  // callers and the tool tip read the whole text
        const QString shown = panel.ShownText(120);
        EXPECT_LE(fm.horizontalAdvance(shown), 120);
        if (fm.horizontalAdvance(c.text) <= 120) {
            EXPECT_EQ(shown, c.text);
        } else {
            EXPECT_TRUE(shown.contains(QChar(0x2026)));
            if (c.text.contains(", ID")) EXPECT_TRUE(shown.endsWith(", ID1234"));
        }
    }
}
