#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

class QAction;
class QGroupBox;
class QListWidget;
class QMenu;
class QPushButton;
class QToolButton;
class TDmRule;
class TJvCustomAppStorage;
class TRuleEditContext;
class TStringList;
struct TDestinationKind;

// The rule's edit mark for one change of its destination list, and whether
// the change may go ahead: both threads idle. ask: the active-rule question
// comes first (add, edit, delete, export); otherwise it is asked only when
// a cycle runs, since no cycle can start under the mark.
class TDestinationListEdit {
public:
    TDestinationListEdit(TRuleEditContext& context, TDmRule& rule, QWidget* parent, bool ask);
    ~TDestinationListEdit();
    TDestinationListEdit(const TDestinationListEdit&) = delete;
    TDestinationListEdit& operator=(const TDestinationListEdit&) = delete;
    bool Ready() const { return FReady; }

private:
    TDmRule& FRule;
    bool FReady = false;
};

// The entry an adder edits: new or not, its id, its module's name and the
// rule's module (null for a new entry).
struct TDestinationSlot {
    bool IsNew = true;
    QString Id, Name;
    QObject* Live = nullptr;
};

// The destination window (" Double click to open the setup screen of the
// selected Destination"): the selected rule's destinations, one add button
// per kind, edit, delete, order and templates. Not modal; Close hides it.
// The rule's Destinations list is the truth: the list box is reloaded from
// it after each change, each item carrying its destination id in
// Qt::UserRole. Every change of the list is stored first and made on the
// rule only while both of its threads are idle, under the edit mark.
class TfrmSelectDestination : public QWidget {
    Q_OBJECT
public:
    explicit TfrmSelectDestination(TRuleEditContext& context, QWidget* parent = nullptr);

    QGroupBox* gbxDestination;
    QListWidget* lbxOutputDestination;
    QGroupBox* gbsDefault;
    QGroupBox* gbsMore;
    QGroupBox* gbxSetup;
    QPushButton* btnDelete;
    QPushButton* btnExport;
    QPushButton* btnImport;
    QPushButton* btnEdit;
    QPushButton* btnClose;
    QMenu* mnDestination;
    QAction* OpenFolderOD;
    QAction* UPOD;
    QAction* DownOD;
    QAction* SortOD;
    QAction* TemplateFolderOD;
    std::map<QString, QToolButton*> KindButtons;  // by objectName ("btnAddWIN" ...)
    int sdIndex = -1;

    // Reloads the list box from the selected rule (the main window calls it
    // when the selection changes).
    void ShowRule();
    void LoadList();
    bool AskDisableRule();
    // The adder of a kind with the entry to edit (-1: a new one).
    void AddOutput(const TDestinationKind& kind, int index);
    void AddOutputWIN(int index);
    void AddOutputPSC(int index);
    // The entry at index (-1: a new one) of the kind; false when it cannot
    // be edited (the reason was shown).
    bool FindDestinationSlot(TDmRule& rule, const TDestinationKind& kind, int index, TDestinationSlot& slot);
    // After a setup's Save: the kind's question for a new entry that repeats
    // another, then the list with text and the copy stored in one
    // transaction; only then the rule takes them (a new module joins the
    // list, an edited one gets assign), the module is prepared again and
    // its row selected. False when nothing was stored.
    bool CommitDestination(TDmRule& rule, const TDestinationKind& kind, int index, const TDestinationSlot& slot,
                           const QString& text, std::unique_ptr<QObject> copy,
                           const std::function<void(QObject& live, QObject& copy)>& assign);
    void btnEditClick();
    void lbxOutputDestinationDblClick();
    void btnDeleteClick();
    void UPODClick();
    void DownODClick();
    void SortODClick();
    void OpenFolderODClick();
    void TemplateFolderODClick();
    void btnExportClick();
    void btnImportClick();
    // False when nothing was imported (the reason was shown).
    bool ImportDestinationTemplate(const QString& fileName);
    // The one selected row; -1 without a selection or with several.
    int SelectedRow() const;
    // The rule options with Destinations = texts written, then extra, in one
    // transaction; clears FirstDestinationThreadExecuted on success.
    using TExtraWrites = std::function<bool(TJvCustomAppStorage&, QString& error)>;
    bool SaveOutputDestination(TDmRule& rule, const QStringList& texts, const TExtraWrites& extra = {});

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Reorders the rule's entries by order (indexes into the current list):
    // stored first, then made on the rule.
    void Reorder(const std::vector<int>& order);
    QString TemplateFolder(TDmRule& rule) const;
    TRuleEditContext& FContext;
};

// The texts of a destination list.
QStringList DestinationTexts(const TStringList& list);
// A script destination's entry: id, "[PS]", " Pascal Script, TimeStamp: " and now.
QString PSCDestinationText(const QString& id, const class QDateTime& now);
