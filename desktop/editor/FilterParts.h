#pragma once

#include "UnitFiltersMasks.h"

#include <QGroupBox>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QThread;

// Colours a check field after a live test: green when it passed, red when
// not; the state is kept in the field's "cxMatch" property (1 green, 2 red,
// 0 untested) so a caller can read what the person sees.
void SetMatchColour(QWidget* field, bool matched);
int MatchColour(const QWidget* field);
// Shows a reason in red under its field (hidden when empty).
void SetReason(QLabel* label, const QString& reason);

// A combo box's stored index: shown when it is one of the items; otherwise
// nothing is shown and StoredIndex gives the stored value back unchanged,
// never -1.
void SetStoredIndex(QComboBox* combo, int index);
int StoredIndex(const QComboBox* combo);

// Copies published properties between an object and the controls bound to
// them: check boxes (bool), spin boxes and combo boxes (int), line edits
// (text), button groups (the checked button's id). Controls are filled with
// their signals blocked; the dialog refreshes what depends on them itself.
class TPropertyBinding {
public:
    void Bind(QWidget* control, const char* property);
    void Bind(QButtonGroup* group, const char* property);
    void Load(const QObject* from) const;
    void Store(QObject* to) const;

private:
    struct TItem {
        QWidget* Control = nullptr;
        QButtonGroup* Group = nullptr;
        const char* Property = nullptr;
    };
    std::vector<TItem> FItems;
};

// A radio group as a QButtonGroup with ids 0..n-1 inside a group box.
QButtonGroup* MakeRadioGroup(QWidget* parent, const QString& name, const QString& caption,
                             const QStringList& items, QGroupBox** box = nullptr);
QSpinBox* MakeSpin(QWidget* parent, const QString& name, int low, int high);

// The mask editing of one side of a name filter: the stored text, the list
// rebuilt from it, the add/update/delete/up/down editing of that list, the
// compiled masks and a live test of a sample name. A text whose masks do
// not build shows its reasons in red and makes the side invalid.
class TMaskSide : public QWidget {
    Q_OBJECT
public:
    // prefix: "InclFN", "ExclDN" ...; check: "CheckFile" or "CheckDir".
    TMaskSide(const QString& prefix, const QString& filterCaption, const QString& checkName,
              const QString& checkCaption, const QString& defaultMask, QWidget* parent);

    QLineEdit* edtFilter;
    QListWidget* lbxFilter;
    QLineEdit* edtNewFilter;
    QPushButton* btnAdd;
    QPushButton* btnUpd;
    QPushButton* btnDel;
    QPushButton* btnReplOptions;
    QLineEdit* edtCheck;
    QLabel* lblReason;
    TMaskArray Masks;

    // Whether a sample passes this side's masks (set by the dialog).
    std::function<bool(const TMaskSide&, const QString& sample)> Test;
    // Called after each change of the text, before the list and masks are
    // rebuilt; may put the text back (the exclude guard).
    std::function<void(TMaskSide&)> BeforeRebuild;
    // What the engine does to the text before it builds the masks (macros).
    std::function<QString(const QString&)> Expand;

    // The list, masks and test from the current text.
    void Rebuild();
    void RunTest();
    bool Valid() const { return FReason.isEmpty(); }
    QString Reason() const { return FReason; }

    void AddClick();
    void UpdClick();
    void DelClick();
    void Move(int step);
    // Rebuilds the text from the list (each item followed by ";").
    void TextFromList();
    // The chosen parameter is appended to the new-filter text.
    void AppendToNew(const QString& shortName);

private:
    QString FDefaultMask;
    QString FReason;
};

// The folder tree's size: regular files only, links never followed, every
// inode counted once. False with the reason on an unreadable item or when
// cancel was set.
bool FolderTreeSize(const QString& root, const std::atomic<bool>& cancel, qint64& size, QString& error);

// A size group ("Filesize > Than" and its MByte, KByte, Byte fields) that
// takes a dropped local file (or, with folders, a folder tree, counted on a
// worker thread with a Cancel button) and fills the fields from its size.
class TSizeGroup : public QGroupBox {
    Q_OBJECT
public:
    TSizeGroup(const QString& prefix, const QString& caption, bool folders, QWidget* parent);
    ~TSizeGroup() override;

    QCheckBox* cbxOn;
    QSpinBox* edtMB;
    QSpinBox* edtKB;
    QSpinBox* edtB;
    QLabel* lblNote;
    QPushButton* btnCancel;

    void SetSize(qint64 size);
    // The first name is taken; local paths only.
    void DropNames(const QStringList& names);
    bool Counting() const { return FWorker != nullptr; }
    void CancelCount();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void Counted(qint64 size, const QString& error, bool cancelled);
    void StopWorker();
    bool FFolders;
    QThread* FWorker = nullptr;
    std::shared_ptr<std::atomic<bool>> FCancel;
};
