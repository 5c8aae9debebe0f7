// The adders of the source kinds with a setup dialog: each edits a copy of
// the rule's module; only Save stores it (with the rule's new source
// string, in one transaction) and hands it to the rule. Close leaves the
// store and the rule as they were.

#include "AUTOGet.h"
#include "DmHTTP.h"
#include "DmSQL.h"
#include "EditorPrompt.h"
#include "GlobalProgram.h"
#include "MailboxModules.h"
#include "RuleEdit.h"
#include "RuleObject.h"
#include "SourceKinds.h"
#include "TfrmSelectSource.h"
#include "TfrmZuraDoAddAuto.h"
#include "TfrmZuraDoAddHttpGet.h"
#include "TfrmZuraDoAddIMAP4.h"
#include "TfrmZuraDoAddPop3.h"
#include "TfrmZuraDoAddSQL.h"

namespace {

// Hands ok back, so an adder can return it directly; false then ends AddInputKind before the rule
// is touched.
bool Stored(bool ok, const QString& error)
{
    if (!ok)
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("The source could not be saved: ") + error);
    return ok;
}

}  // namespace

// The path the five adders share. storage picks the kind and with it the class of the copy; run
// shows the dialog and writes its values to the copy. When run returns false, nothing is saved and
// the edited copy is given up.
void TfrmSelectSource::AddInputKind(const char* storage, const std::function<bool(QObject&, TDmRule&)>& run)
{
    TDmRule* rule = FContext.EditableRule();
    // A true answer from AskDisableRule ends the adding here.
    if (!rule || AskDisableRule()) return;
    const TSourceKind* kind = SourceKindByStorage(QString::fromLatin1(storage));
    if (!kind) return;
    TModuleEdit edit(*rule, QString::fromLatin1(kind->Storage), QString::fromLatin1(kind->ClassName));
    if (!edit.Valid()) return;
    if (!run(*edit.Copy(), *rule)) return;
    // The dialog ran an event loop of its own, in which the rule may have changed, so whether it
    // can be edited is asked again before saving.
    if (!FContext.StillEditable(*rule)) return;
    // The source string is made from the copy, so it has to come after run has filled it.
    SaveSourceSetup(*rule, *kind, edit, SourceStringOf(*kind, *edit.Copy()));
}

void TfrmSelectSource::AddInputPOP3()
{
    AddInputKind("DmPOP3", [this](QObject& copy, TDmRule&) {
        // The cast is not checked: it holds only while the storage name above belongs to a kind
        // whose module is a TDmPOP3. The other adders depend on their names in the same way.
        auto& module = static_cast<TDmPOP3&>(copy);
        TfrmZuraDoAddPop3 dialog(this);
        dialog.LoadFromModule(module);
        EditorPrompt().RunModal(dialog);
        // The dialog's own flag decides, not what RunModal returns.
        if (!dialog.AddPop3Dir) return false;
        QString error;
        // Stored takes error by reference, so it sees the text StoreToModule sets, whichever
        // argument is evaluated first.
        return Stored(dialog.StoreToModule(module, error), error);
    });
}

void TfrmSelectSource::AddInputIMAP4()
{
    AddInputKind("DmIMAP4", [this](QObject& copy, TDmRule&) {
        auto& module = static_cast<TDmIMAP4&>(copy);
        TfrmZuraDoAddIMAP4 dialog(this);
        dialog.LoadFromModule(module);
        EditorPrompt().RunModal(dialog);
        if (!dialog.AddIMAP4Dir) return false;
        QString error;
        return Stored(dialog.StoreToModule(module, error), error);
    });
}

void TfrmSelectSource::AddInputHTTP()
{
    AddInputKind("DmHTTPGet", [this](QObject& copy, TDmRule&) {
        // The storage name ends in Get, but the module class is the plain TDmHTTP; SQL below is
        // the same.
        auto& module = static_cast<TDmHTTP&>(copy);
        TfrmZuraDoAddHttpGet dialog(this);
        dialog.LoadFromModule(module);
        EditorPrompt().RunModal(dialog);
        if (!dialog.ahgSaveSetup) return false;
        QString error;
        return Stored(dialog.StoreToModule(module, error), error);
    });
}

void TfrmSelectSource::AddInputSQL()
{
    // The one adder here that uses the rule itself, which its dialog needs.
    AddInputKind("DmSQLGet", [this](QObject& copy, TDmRule& rule) {
        auto& module = static_cast<TDmSQL&>(copy);
        TfrmZuraDoAddSQL dialog(rule, this);
        // Set before loading, so that LoadFromModule already finds the dialog in its source role.
        dialog.asqDestination = false;
        dialog.LoadFromModule(module);
        EditorPrompt().RunModal(dialog);
        if (!dialog.asqSaveSetup) return false;
        QString error;
        return Stored(dialog.StoreToModule(module, error), error);
    });
}

void TfrmSelectSource::AddInputAUTO()
{
    AddInputKind("DmAUTOGet", [this](QObject& copy, TDmRule&) {
        auto& module = static_cast<TDmAUTOGet&>(copy);
        TfrmZuraDoAddAuto dialog(this);
        // Drive routines set on this window replace the dialog's before it loads; without them the
        // dialog keeps its own.
        if (DriveList) dialog.DriveLister = DriveList;
        if (DriveSize) dialog.DriveSizer = DriveSize;
        dialog.LoadFromModule(module);
        EditorPrompt().RunModal(dialog);
        if (!dialog.AddAuto) return false;
        // This one takes no error text, so there is nothing to pass to Stored and the adder goes
        // on to save.
        dialog.StoreToModule(module);
        return true;
    });
}
