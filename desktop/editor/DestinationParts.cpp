/*
 * Helps the destination dialogs choose, check and colour folders, and refuse or confirm a save.
 * The functions keep no state: they work on the widgets and strings passed in and put their
 * questions through EditorPrompt(). Chosen and dropped folders both go through
 * LocalPathWithTrailingDelimiter, so they reach the dialog in one form.
 */
#include "DestinationParts.h"

#include "EditorPrompt.h"
#include "FilterParts.h"
#include "GlobalMacrosLists.h"
#include "GlobalPaths.h"
#include "GlobalProgram.h"
#include "ParameterPicker.h"
#include "TfrmZuraDoAddWin.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>

QString ChooseDestinationFolder(QWidget* parent, const QString& caption, const QString& current)
{
    const QString start = current.trimmed();
    // The chooser opens at the current folder only if that exists; otherwise it gets an empty
    // start.
    const QString chosen =
        EditorPrompt().ChooseFolder(parent, caption, QFileInfo(start).isDir() ? start : QString());
    return chosen.isEmpty() ? QString() : LocalPathWithTrailingDelimiter(chosen);
}

QStringList DroppedLocalNames(const QMimeData* data)
{
    QStringList names;
    // Links that are not local files are dropped. Files and folders stay mixed here; FirstFolder
    // sorts them out.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) names << url.toLocalFile();
    return names;
}

QString FirstFolder(const QStringList& names)
{
    for (const QString& n : names)
        if (!n.isEmpty() && QFileInfo(n).isDir()) return LocalPathWithTrailingDelimiter(n);
    return QString();
}

int ColourFolderField(QLineEdit* edit)
{
    const QString folder = edit->text().trimmed();
    // The leading slash is required because QFileInfo would resolve a relative name against the
    // working directory and could find a folder there.
    const bool ok = folder.startsWith(QLatin1Char('/')) && QFileInfo(folder).isDir();
    SetMatchColour(edit, ok);
    return ok ? 1 : 2;
}

void PickSubDirParameter(QWidget* parent, QLineEdit* edit, QChar separator)
{
    TfrmOutputDirSetup picker(parent);
    picker.FillGrid(MacroListSubDir());
    // This field carries the text both ways: preset here, then read back as the pick. With "/" as
    // separator, "a" and a pick of "b" give "a/b".
    picker.ODSShortName = edit->text();
    EditorPrompt().RunModal(picker);
    if (!picker.ODSSave) return;
    const QString current = edit->text();
    edit->setText(current.trimmed().isEmpty() ? picker.ODSShortName
                                              : current + separator + picker.ODSShortName);
}

bool ConfirmFolderFeedsSource(const QString& folder, const QStringList& sourceFolders, bool sourceSubFolders)
{
    if (!FolderFeedsSource(folder, sourceFolders, sourceSubFolders)) return true;
    return EditorPrompt().Ask(
               TQuestionKind::Warning, ProgramBaseName(),
               QStringLiteral("The destination folder is the rule's source folder or lies inside it "
                              "while its subdirectories are read: delivered files would be read "
                              "again. Save anyway?"),
               qbYes | qbNo, qbNo) == qbYes;
}

bool RefuseSave(QTabWidget* tabs, const QString& text, QWidget* page, QWidget* focus)
{
    EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), text);
    // The page comes forward first, since a field on a hidden tab cannot take the keyboard focus.
    if (page) tabs->setCurrentWidget(page);
    if (focus) focus->setFocus();
    return false;
}

// The buttons belong to parent, but the layout has no parent yet: the caller must install it and
// connect both buttons.
QHBoxLayout* SaveCloseBar(QWidget* parent, QPushButton*& save, QPushButton*& close)
{
    auto* bar = new QHBoxLayout;
    save = new QPushButton(QStringLiteral("  &Save"), parent);
    save->setObjectName(QStringLiteral("btnSave"));
    save->setToolTip(QStringLiteral("Save Setup & Close"));
    // In a QDialog push buttons are auto-default, so Enter in a field could otherwise press Save.
    save->setAutoDefault(false);
    close = new QPushButton(QStringLiteral(" &Close"), parent);
    close->setObjectName(QStringLiteral("btnClose"));
    close->setToolTip(QStringLiteral("Close Setup"));
    close->setAutoDefault(false);
    bar->addStretch(1);
    bar->addWidget(save);
    bar->addWidget(close);
    return bar;
}
