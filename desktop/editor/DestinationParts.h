#pragma once

#include <QString>
#include <QStringList>

class QLineEdit;
class QMimeData;
class QPushButton;
class QTabWidget;
class QWidget;
class QHBoxLayout;

// What the destination setups share beyond their pages: the folder field
// (chooser, dropped folder, live check), the sub-folder picker, the questions
// and refusals of Save, and the Save/Close bar.

// The chosen folder normalised with a trailing "/"; empty when cancelled.
QString ChooseDestinationFolder(QWidget* parent, const QString& caption, const QString& current);
// The local files of a drop, and the first of them that is a folder
// (normalised); empty when none is.
QStringList DroppedLocalNames(const QMimeData* data);
QString FirstFolder(const QStringList& names);
// Green when the text is an existing absolute folder, red when not; gives
// 1 (green) or 2 (red).
int ColourFolderField(QLineEdit* edit);
// The sub-folder parameter picker preset to the edit's text; a saved pick
// becomes a blank edit's text or is joined to it with separator ("\\" for
// remote sub-folders, as the remote deliveries read them).
void PickSubDirParameter(QWidget* parent, QLineEdit* edit, QChar separator = QLatin1Char('/'));
// Asked when the destination folder is, or lies in, a source folder whose
// sub-folders are read; true to save anyway.
bool ConfirmFolderFeedsSource(const QString& folder, const QStringList& sourceFolders, bool sourceSubFolders);
// Shows why Save is refused and goes to where it is; always false.
bool RefuseSave(QTabWidget* tabs, const QString& text, QWidget* page, QWidget* focus);
// "  &Save" and " &Close" at the right of a bar.
QHBoxLayout* SaveCloseBar(QWidget* parent, QPushButton*& save, QPushButton*& close);
