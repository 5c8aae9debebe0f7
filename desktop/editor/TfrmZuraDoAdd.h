#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;
class QPushButton;

// Why a folder text cannot be used as it stands, empty when it can. Every
// folder must be a full path ("~" is not expanded); listMode allows several
// separated by ";" (otherwise ";" is refused); required refuses a text
// without a folder. The chooser itself takes any text.
QString FolderTextFault(const QString& text, bool listMode, bool required);
// Each folder of the ";" list trimmed, with a final "/"; empty items dropped.
QString NormaliseFolderList(const QString& text);
// The first folder of the ";" list that exists, empty when none does.
QString FirstExistingFolder(const QString& text);

// The folder chooser (" Add/Upd Directory (Drag & Drop)"): one folder or a
// ";" list of them, typed, browsed for or dropped. The caller sets the
// public fields, puts the start text into edtDirectory, runs it modally and
// reads edtDirectory when addSaveSetup is set.
class TfrmZuraDoAdd : public QDialog {
    Q_OBJECT
public:
    explicit TfrmZuraDoAdd(QWidget* parent = nullptr);

    bool addUseWinValidation = true;
    bool addBackupDirReq = false;  // list mode
    bool addSaveSetup = false;

    QLabel* lblSelect;
    QLineEdit* edtDirectory;
    QToolButton* btnDirectory;
    QPushButton* btnSave;
    QPushButton* btnClose;
    QTimer* TmrChckDir;

    // The check colour of the text: 0 untouched, 1 green, 2 red.
    int CheckColour() const { return FColour; }

    void btnSaveClick();
    void btnCloseClick();
    void btnDirectoryClick();
    void edtDirectoryChange();
    // Dropped names; only local folders are taken.
    void DragDropDirDrop(const QStringList& names);
    void TmrChckDirTimer();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void reject() override;

private:
    void SetColour(int colour);
    int FColour = 0;
};

// The chooser for one folder, started at start (existence colouring with
// validate): the trimmed folder when it was saved, else empty.
QString RunFolderChooser(QWidget* parent, const QString& start, bool validate = true);
