#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <map>

class QAction;
class QGroupBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class TDmRule;
class TStringList;
class TModuleEdit;
class TRuleEditContext;
struct TSourceKind;

// The source panel (" Select"): the selected rule's source string, one
// button per source kind, edit, and the source templates. Not modal; closing
// it only hides it. Each kind's button opens its setup; a saved setup
// becomes the rule's only source module.
class TfrmSelectSource : public QWidget {
    Q_OBJECT
public:
    explicit TfrmSelectSource(TRuleEditContext& context, QWidget* parent = nullptr);

    QGroupBox* GroupBox1;
    QLineEdit* edtSource;
    QGroupBox* GroupBox2;
    QGroupBox* GroupBox3;
    QGroupBox* gbxSetup;
    QPushButton* btnEditSource;
    QPushButton* btnExpSource;
    QPushButton* btnImpSource;
    QPushButton* btnClose;
    QMenu* mnSource;
    QAction* OpenFolderID;
    QAction* TemplateFolderID;
    // The kind buttons by objectName ("btnAddSourceWin" ...).
    std::map<QString, QToolButton*> KindButtons;

    // Shows the selected rule's source string (the main window calls it when
    // the selection changes).
    void ShowRule();
    bool AskDisableRule();
    // The adder of a kind: the folder kind's setup, or a note that the
    // kind's setup is not there yet.
    void AddInput(const TSourceKind& kind);
    void AddInputWIN();
    void AddInputPOP3();
    void AddInputIMAP4();
    void AddInputHTTP();
    void AddInputSQL();
    void AddInputAUTO();
    void AddInputFTP();
    void AddInputSFTP();
    void AddInputAWSS3();
    void AddInputDrive();
    void AddInputWebDAV();
    // What the removable-drive setup's Search lists (unset: the mounted
    // removable drives).
    std::function<bool(TStringList& drives, QString& error)> DriveList;
    std::function<qint64(const QString& root)> DriveSize;
    void edtSourceDblClick();
    void OpenFolderIDClick();
    void TemplateFolderIDClick();
    void btnExpSourceClick();
    void btnImpSourceClick();
    // False when nothing was imported (the reason was shown).
    bool ImportSourceTemplate(const QString& fileName);
    // Stores a saved setup as the rule's source: the module and the rule
    // options in one transaction, then the live module, the other kinds'
    // modules freed, the file filter and change notification prepared again.
    bool SaveSourceSetup(TDmRule& rule, const TSourceKind& kind, TModuleEdit& edit, const QString& source);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The frame of the kinds with a dialog: run shows the dialog on the
    // copy and returns whether it was saved (the copy then holds the values).
    void AddInputKind(const char* storage, const std::function<bool(QObject& copy, TDmRule& rule)>& run);
    QString TemplateFolder(TDmRule& rule) const;
    TRuleEditContext& FContext;
};
