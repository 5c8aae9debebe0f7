#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

class QAction;
class QDateTime;
class QGroupBox;
class QListWidget;
class QMenu;
class QPushButton;
class QToolButton;
class TDmRule;
class TJvCustomAppStorage;
class TRuleEditContext;
class TPersistent;
class TStringList;
struct TDestinationKind;

// What one kind adds to the destination list's adder frame: its module, the
// state of a new one, and its dialog run on the frame's copy (true when it
// ended with Save, the copy then holding the values; text is the entry's text
// after its id).
struct TDestinationAdder {
    std::function<std::unique_ptr<TPersistent>()> MakeModule;
    std::function<void(TPersistent& fresh)> PrepareNew;
    std::function<bool(TPersistent& copy, TDmRule& rule, QString& text)> RunDialog;
    // How the copy takes the rule's module, and the module the saved copy
    // (default: the published properties); for modules a thread reads under
    // a lock of their own, or with state beside their properties.
    std::function<void(TPersistent& copy, TPersistent& live)> CopyFromLive;
    std::function<void(TPersistent& live, TPersistent& copy)> AssignToLive;
    // How the duplicate question compares a new entry with the others
    // (host, bucket and folder names of the connection kinds ignore case).
    Qt::CaseSensitivity SameText = Qt::CaseSensitive;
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
    void AddOutputSMTP(int index);
    void AddOutputZIP(int index);
    void AddOutputHTTP(int index);
    void AddOutputFTP(int index);
    void AddOutputSFTP(int index);
    void AddOutputPSC(int index);
    void AddOutputAWSS3(int index);
    void AddOutputDrive(int index);
    void AddOutputWebDAV(int index);
    // The frame every adder shares: the active-rule question, the dialog on a
    // copy of the module, the duplicate question, the entry and its module
    // stored in one transaction, then made on the rule and prepared again.
    void AddOutputWith(const TDestinationKind& kind, int index, const TDestinationAdder& adder);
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
// A script destination's entry: id + "[PS] Pascal Script, TimeStamp: " + now.
QString PSCDestinationText(const QString& id, const QDateTime& now);
