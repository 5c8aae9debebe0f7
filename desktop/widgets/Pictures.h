#pragma once

#include <QIcon>
#include <QPixmap>

// The program's pictures, drawn rather than shipped as files.
// Rule status codes 0..11 (the status pass's codes are the indexes).
QIcon RuleStatusIcon(int code);
// A rule whose settings could not be made ready: no status code of its own.
QIcon RuleErrorIcon();
// The tray's pictures: 3 while scanning, 1 while not; others give the program icon.
QIcon TrayPicture(int index);
QIcon ProgramIcon();
// The rule-flow bar's pictures, in the bar's order: scan setup, source,
// file filter, directory filter, file memory, backup, function, destination.
QIcon RuleFlowIcon(int step);
// The splash form's 48 x 48 search picture.
QPixmap SearchPicture();
