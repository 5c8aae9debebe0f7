#pragma once

// What the screenshot tests (it_*Screenshots) share: where the pictures go,
// when they are skipped, and how a window is shown and taken.

#include <QString>

class QTabWidget;
class QWidget;

// The folder named by CX_SCREENSHOT_DIR; empty: no pictures are taken.
QString ShotFolder();
// True without a folder or without an X display (scripts/screenshots runs
// the tests under xvfb-run).
bool ShotsSkipped();
#define SKIP_WITHOUT_SHOT_DISPLAY() \
    if (ShotsSkipped()) GTEST_SKIP() << "set CX_SCREENSHOT_DIR and run on an X display (scripts/screenshots)"

// Lets the display draw what is pending.
void SettleShot();
// Shows w raised (and made active unless activate is false) and waits until
// the display shows it; false after 10 s.
bool ShowForShot(QWidget& w, bool activate = true);
// Draws w into name.png in the folder, after the display settled.
bool GrabShot(QWidget& w, const QString& name);
// Shows w, takes its picture and hides it again unless hide is false.
bool Shot(QWidget& w, const QString& name, bool hide = true);
// Every tab of tabs the use shows, each named name-<its text without "&",
// spaces and dots, in lower case>; tabs ends on its first page.
bool ShotVisibleTabs(QWidget& w, QTabWidget* tabs, const QString& name, bool hide = true);
// The whole screen, once the display had 300 ms to draw.
bool SaveScreen(const QString& name);
