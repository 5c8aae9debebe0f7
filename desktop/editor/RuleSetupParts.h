#pragma once

#include <QList>
#include <QSignalBlocker>
#include <QString>

#include <memory>
#include <vector>

class QDialog;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QWidget;

// Parts the rule setups (scan, schedule, commands, preconditions, events,
// mail) share; the controls carry their objectName.

// A "..." button with its hint.
QToolButton* MakeDots(QWidget* parent, const char* name, const char* hint);
// A red, wrapping label for a field's reason.
QLabel* MakeFaultLabel(QWidget* parent, const char* name);
// The dialog's bottom row: Save (saveCaption) and " &Close" at the right.
void AddSaveClose(QDialog* dialog, QVBoxLayout* layout, QPushButton*& save, QPushButton*& close,
                  const QString& saveCaption = QStringLiteral("  &Save"));
// Blocks the signals of every control while a setup is loaded into them.
using TSignalBlocks = std::vector<std::unique_ptr<QSignalBlocker>>;
TSignalBlocks BlockSignals(const QList<QWidget*>& controls);
