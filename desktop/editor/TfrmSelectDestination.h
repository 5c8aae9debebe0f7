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
class TPersistent;
class TJvCustomAppStorage;
class TRuleEditContext;
class TStringList;
struct TDestinationKind;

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
    void AddOutputAWSS3(int index);
    void AddOutputDrive(int index);
    void AddOutputWebDAV(int index);
    // The frame of the connection kinds: run shows the kind's dialog on a
    // copy of the entry's module (a new one for -1) and returns whether it
    // was saved; only then are the copy and the list stored and taken.
    void AddOutputModule(const TDestinationKind& kind, int index, const std::function<bool(QObject& copy)>& run);
    // After a saved dialog: a new entry that repeats another (compared as
    // repeatCase says) is asked about, No drops it; then the list with text
    // and the module at RuleIdPath + name are stored in one transaction, and
    // only then does the rule take the copy (appended, or assigned to live)
    // and prepare it again.
    void TakeOutputModule(TDmRule& rule, const TDestinationKind& kind, int index, const QString& name,
                          const QString& text, std::unique_ptr<TPersistent> copy, QObject* live,
                          Qt::CaseSensitivity repeatCase);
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
