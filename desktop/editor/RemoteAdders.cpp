// The FTP and SFTP adders of the source panel and the destination list:
// each setup edits a copy of its module; only Save stores it (and a host
// key or certificate trusted in the setup) and hands it to the rule.

#include "DestinationKinds.h"
#include "EditorPrompt.h"
#include "GlobalProgram.h"
#include "RenamePage.h"
#include "RuleEdit.h"
#include "RuleObject.h"
#include "SftpModule.h"
#include "SourceKinds.h"
#include "TfrmSelectDestination.h"
#include "TfrmSelectSource.h"
#include "TfrmZuraDoAddFtp.h"
#include "TfrmZuraDoAddSFtp.h"
#include "UnitFTP.h"

namespace {

// Hands ok back unchanged after showing a failure, so a caller can report and return in one
// expression.
bool Reported(bool ok, const QString& what, const QString& error)
{
    if (!ok) EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), what + error);
    return ok;
}

// "[FTP]" + Username + "@" + Address + ":" + Port, as the source string has it.
QString Summary(const char* sourceStorage, const QObject& module)
{
    // Destinations use the source kind's formatter too, so both sides write a server the same way.
    // The storage name must belong to a known kind, because the result is dereferenced unchecked.
    return SourceStringOf(*SourceKindByStorage(QString::fromLatin1(sourceStorage)), module);
}

// Returns nothing: whether the user saved is read afterwards from the dialog's own flag. Sources
// pass no vars.
template <class TDialog, class TModule>
void RunRemoteDialog(TDialog& dialog, TModule& module, const TDmPSCVar* vars = nullptr)
{
    GiveRenameVars(dialog, vars);
    QString error;
    // A failed load only warns; the dialog still opens, so the user can correct the setup and save
    // it.
    if (!dialog.LoadFrom(module, error)) EditorPrompt().Inform(TQuestionKind::Warning, ProgramBaseName(), error);
    dialog.FormShow();
    EditorPrompt().RunModal(dialog);
}

}  // namespace

void TfrmSelectSource::AddInputFTP()
{
    AddInputKind("DmFTPGet", [this](QObject& copy, TDmRule&) {
        // The cast is unchecked, so the storage name given to AddInputKind and the class named
        // here must be changed together.
        auto& module = static_cast<TdmFTP&>(copy);
        TfrmZuraDoAddFtp dialog(this);
        // Has to be set before RunRemoteDialog, which loads and shows the dialog in one go.
        dialog.aftDestination = false;
        RunRemoteDialog(dialog, module);
        if (!dialog.aftSaveSetup) return false;
        QString error;
        return Reported(dialog.SaveTo(module, error), QStringLiteral("The source could not be saved: "), error);
    });
}

void TfrmSelectSource::AddInputSFTP()
{
    AddInputKind("DmSFTPGet", [this](QObject& copy, TDmRule&) {
        auto& module = static_cast<TDmSFTP&>(copy);
        TfrmZuraDoAddSFtp dialog(this);
        dialog.asfDestination = false;
        RunRemoteDialog(dialog, module);
        if (!dialog.asfSaveSetup) return false;
        QString error;
        // The settings go into the copy first; if that fails, the host key is not stored either.
        if (!Reported(dialog.SaveTo(module, error), QStringLiteral("The source could not be saved: "), error))
            return false;
        return Reported(dialog.StoreTrustedKey(error), QStringLiteral("The host key could not be stored: "), error);
    });
}

void TfrmSelectDestination::AddOutputFTP(int index)
{
    TDestinationAdder adder;
    adder.MakeModule = [] { return std::make_unique<TdmFTP>(); };
    adder.RunDialog = [this](TPersistent& copy, TDmRule& rule, QString& text) {
        auto& module = static_cast<TdmFTP&>(copy);
        TfrmZuraDoAddFtp dialog(this);
        dialog.aftDestination = true;
        RunRemoteDialog(dialog, module, rule.PSCVar());
        // Leaving without Save returns before SaveTo, so neither the copy nor the list text
        // changes.
        if (!dialog.aftSaveSetup) return false;
        QString error;
        if (!Reported(dialog.SaveTo(module, error), QStringLiteral("The destination could not be saved: "), error))
            return false;
        // Built after SaveTo, so the text shows the host and user just entered and not those
        // loaded before.
        text = Summary("DmFTPGet", module);
        return true;
    };
    // Host and folder names are compared ignoring case.
    adder.SameText = Qt::CaseInsensitive;
    AddOutputWith(*DestinationKindByTag(QStringLiteral("[FTP]")), index, adder);
}

void TfrmSelectDestination::AddOutputSFTP(int index)
{
    TDestinationAdder adder;
    // Must make the same class that RunDialog casts to, since that cast is unchecked.
    adder.MakeModule = [] { return std::make_unique<TDmSFTP>(); };
    adder.RunDialog = [this](TPersistent& copy, TDmRule& rule, QString& text) {
        auto& module = static_cast<TDmSFTP&>(copy);
        TfrmZuraDoAddSFtp dialog(this);
        dialog.asfDestination = true;
        RunRemoteDialog(dialog, module, rule.PSCVar());
        if (!dialog.asfSaveSetup) return false;
        QString error;
        if (!Reported(dialog.SaveTo(module, error), QStringLiteral("The destination could not be saved: "), error))
            return false;
        // A key that cannot be stored ends the adder with false before text is assigned, although
        // the copy already holds the new settings.
        if (!Reported(dialog.StoreTrustedKey(error), QStringLiteral("The host key could not be stored: "), error))
            return false;
        text = Summary("DmSFTPGet", module);
        return true;
    };
    adder.SameText = Qt::CaseInsensitive;
    AddOutputWith(*DestinationKindByTag(QStringLiteral("[SFTP]")), index, adder);
}
