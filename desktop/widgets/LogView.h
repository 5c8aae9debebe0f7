#pragma once

#include <QStringList>

class QPlainTextEdit;

// Brings a log view from the lines it shows (shown) to lines, newest first.
// A log that only gained lines at the top and lost its oldest at the bottom
// is edited at both ends, so only the new lines are laid out and coloured;
// anything else replaces the whole text. Painting is suspended meanwhile.
// Returns the number of lines laid out anew.
int UpdateLogView(QPlainTextEdit& view, QStringList& shown, const QStringList& lines);
