// The adders of the S3, Drive and WebDAV connection dialogs, for the source
// and for destination entries. Each dialog edits a copy of the module; only
// Save stores it (with the source string or the destination list, in one
// transaction) and hands it to the rule. Close leaves the store, the rule
// and its destination list as they were.

#include "AppStorage.h"
#include "DestinationKinds.h"
#include "DmAWSS3.h"
#include "DmDrive.h"
#include "DmWebDAV.h"
#include "EditorPrompt.h"
#include "GlobalKinds.h"
#include "GlobalProgram.h"
#include "Persistent.h"
#include "RenamePage.h"
#include "RuleEdit.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "SourceKinds.h"
#include "StringList.h"
#include "TfrmSelectDestination.h"
#include "TfrmSelectSource.h"
#include "TfrmZuraDoAddAWSS3.h"
#include "TfrmZuraDoAddDrive.h"
#include "TfrmZuraDoAddWebDAV.h"
#include "UnitTypesRuleOptions.h"

#include <QListWidget>

#include <memory>

namespace {

bool Stored(bool ok, const QString& what, const QString& error)
{
    if (!ok)
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("The ") + what + QStringLiteral(" could not be saved: ") + error);
    return ok;
}

// Shows the dialog of module type M on the copy; true when it was saved and
// the copy holds the values.
template <class D, class M>
bool RunCloudDialog(QWidget* parent, QObject& copy, bool destination, const char* what,
                    const std::function<void(D&)>& prepare = {}, const TDmPSCVar* vars = nullptr)
{
    auto& module = static_cast<M&>(copy);
    D dialog(parent);
    dialog.SetDestination(destination);
    GiveRenameVars(dialog, vars);
    if (prepare) prepare(dialog);
    dialog.LoadFromModule(module);
    EditorPrompt().RunModal(dialog);
    if (!dialog.Saved()) return false;
    QString error;
    return Stored(dialog.StoreToModule(module, error), QString::fromLatin1(what), error);
}

}  // namespace

void TfrmSelectSource::AddInputAWSS3()
{
    AddInputKind("DmAWSS3Get", [this](QObject& copy, TDmRule&) {
        return RunCloudDialog<TfrmZuraDoAddAWSS3, TDmAWSS3>(this, copy, false, "source");
    });
}

void TfrmSelectSource::AddInputDrive()
{
    AddInputKind("DmDriveGet", [this](QObject& copy, TDmRule&) {
        return RunCloudDialog<TfrmZuraDoAddDrive, TDmDrive>(this, copy, false, "source");
    });
}

void TfrmSelectSource::AddInputWebDAV()
{
    AddInputKind("DmWebDAVGet", [this](QObject& copy, TDmRule&) {
        return RunCloudDialog<TfrmZuraDoAddWebDAV, TDmWebDAV>(this, copy, false, "source");
    });
}

namespace {

// The frame's part of a connection kind: its module, its dialog, and the
// entry's text as its source string reads.
template <class D, class M>
TDestinationAdder CloudAdder(QWidget* parent, const TDestinationKind& kind)
{
    TDestinationAdder adder;
    adder.MakeModule = [] { return std::make_unique<M>(); };
    adder.RunDialog = [parent, &kind](TPersistent& copy, TDmRule& rule, QString& text) {
        if (!RunCloudDialog<D, M>(parent, copy, true, "destination", {}, rule.PSCVar())) return false;
        const TSourceKind* summary = SourceKindByTag(QString::fromLatin1(kind.Tag));
        text = summary ? SourceStringOf(*summary, copy) : QString::fromLatin1(kind.Tag);
        return true;
    };
    // Bucket, folder and server names are compared ignoring case.
    adder.SameText = Qt::CaseInsensitive;
    return adder;
}

}  // namespace

void TfrmSelectDestination::AddOutputAWSS3(int index)
{
    const TDestinationKind& kind = *DestinationKindByTag(QStringLiteral("[AWSS3]"));
    AddOutputWith(kind, index, CloudAdder<TfrmZuraDoAddAWSS3, TDmAWSS3>(this, kind));
}

void TfrmSelectDestination::AddOutputDrive(int index)
{
    const TDestinationKind& kind = *DestinationKindByTag(QStringLiteral("[DRIVE]"));
    AddOutputWith(kind, index, CloudAdder<TfrmZuraDoAddDrive, TDmDrive>(this, kind));
}

void TfrmSelectDestination::AddOutputWebDAV(int index)
{
    const TDestinationKind& kind = *DestinationKindByTag(QStringLiteral("[WebDAV]"));
    AddOutputWith(kind, index, CloudAdder<TfrmZuraDoAddWebDAV, TDmWebDAV>(this, kind));
}
