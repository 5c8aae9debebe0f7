#pragma once

#include "Persistent.h"

#include <QDialog>
#include <QStringList>

class QListWidget;
class QPushButton;
class QTabWidget;
class QWidget;
class TJvCustomAppStorage;
class TRadioGroup;

// The user mode: 0 expert (everything shown), 1 basic (the controls the
// administrator chose); stored as "Quillorex\DmUserMode".
class TDmUserMode : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(int Mode READ Mode WRITE SetMode)
public:
    Q_INVOKABLE explicit TDmUserMode(QObject* parent = nullptr) : TPersistent(parent) {}
    static const QString StoragePath;
    int Mode() const { return FMode; }
    void SetMode(int value) { FMode = value; }

private:
    int FMode = 0;
};
bool CreateDmUserMode(bool create);
TDmUserMode* DmUserMode();
bool ReadDmUserMode(TJvCustomAppStorage& settings);

// The forms whose controls a user mode covers; a form not built yet is nullptr.
struct TUserModeForms {
    QWidget* Main = nullptr;
    QWidget* Source = nullptr;
    QWidget* Destination = nullptr;
    QWidget* SelectSource = nullptr;
    QWidget* SelectDestination = nullptr;
};

// The four kinds of covered controls, their key folders and their forms.
enum class TUserModeKind { TabSheets, GroupBoxes, RadioGroups, Buttons };
QString UserModeFolder(TUserModeKind kind);
// Component names of the covered controls of a kind, in the order of the
// forms, then of each form's components; a name once.
QStringList UserModeControls(const TUserModeForms& forms, TUserModeKind kind);
// Mode 0: everything shown; 1: each control by its key (default shown);
// others: nothing. Keys of controls that do not exist are ignored.
void ExecuteUserMode(const TUserModeForms& forms, int mode, TJvCustomAppStorage& settings);

// The setup dialog: one at a time, not modal. It edits a copy of the mode.
class TfrmUserMode : public QDialog {
    Q_OBJECT
public:
    TfrmUserMode(const TUserModeForms& forms, TJvCustomAppStorage& settings, QWidget* parent = nullptr);
    TRadioGroup* rgpUserMode;
    QTabWidget* pclUserMode;
    QListWidget* lbxTabsheets;
    QListWidget* lbxGroupBoxes;
    QListWidget* lbxRadioGroups;
    QListWidget* lbxButtons;
    QPushButton* btnSave;
    QPushButton* btnClose;
    TDmUserMode Copy;
    void rgpUserModeClick();
    void btnSaveClick();
    // Placed where it was last on its first showing; kept on each hiding.
    void setVisible(bool visible) override;

Q_SIGNALS:
    // Save wrote the mode: the owner applies it.
    void Saved(int mode);

private:
    QListWidget* List(TUserModeKind kind) const;
    TUserModeForms FForms;
    TJvCustomAppStorage& FSettings;
    bool FPlaced = false;
};
