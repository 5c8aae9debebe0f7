// The adders of the S3, Drive and WebDAV connection dialogs, for the source
// and for destination entries. Each dialog edits a copy of the module; only
// Save stores it (with the source string or the destination list, in one
// transaction) and hands it to the rule. Close leaves the store, the rule
// and its destination list as they were.

#include "AppStorage.h"
#include "DestinationKinds.h"
#include "DestinationListEdit.h"
#include "DmAWSS3.h"
#include "DmDrive.h"
#include "DmWebDAV.h"
#include "EditorPrompt.h"
#include "GlobalKinds.h"
#include "GlobalProgram.h"
#include "Persistent.h"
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
                    const std::function<void(D&)>& prepare = {})
{
    auto& module = static_cast<M&>(copy);
    D dialog(parent);
    dialog.SetDestination(destination);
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

void TfrmSelectDestination::AddOutputAWSS3(int index)
{
    AddOutputModule(*DestinationKindByTag(QStringLiteral("[AWSS3]")), index, [this](QObject& copy) {
        return RunCloudDialog<TfrmZuraDoAddAWSS3, TDmAWSS3>(this, copy, true, "destination");
    });
}

void TfrmSelectDestination::AddOutputDrive(int index)
{
    AddOutputModule(*DestinationKindByTag(QStringLiteral("[DRIVE]")), index, [this](QObject& copy) {
        return RunCloudDialog<TfrmZuraDoAddDrive, TDmDrive>(this, copy, true, "destination");
    });
}

void TfrmSelectDestination::AddOutputWebDAV(int index)
{
    AddOutputModule(*DestinationKindByTag(QStringLiteral("[WebDAV]")), index, [this](QObject& copy) {
        return RunCloudDialog<TfrmZuraDoAddWebDAV, TDmWebDAV>(this, copy, true, "destination");
    });
}

void TfrmSelectDestination::AddOutputModule(const TDestinationKind& kind, int index,
                                            const std::function<bool(QObject& copy)>& run)
{
    TDmRule* rule = FContext.EditableRule();
    if (!rule) return;
    TListEdit guard(FContext, *rule, this, true);
    if (!guard.Ready()) return;
    rule->RuleLBId.store(0);
    TStringList* dests = rule->DmRuleOptions->Destinations();
    const bool isNew = index < 0;
    if (!isNew && index >= dests->Count()) return;
    const QString id = isNew ? NextDestinationId(*dests) : GetDestinationId(dests->Get(index));
    const QString storage = QString::fromLatin1(kind.Storage);
    const QString name = storage + id;
    QObject* live = isNew ? nullptr : dynamic_cast<QObject*>(dests->Objects(index));
    if (!isNew && (!live || QLatin1String(live->metaObject()->className()) != QLatin1String(kind.ClassName))) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("The settings of this destination were not loaded, it cannot be "
                                             "edited: ") +
                                  dests->Get(index));
        return;
    }
    // The dialog edits a copy; the rule's module and its list change only
    // after Save (a new entry joins the list only then).
    const TModuleConstructor ctor = TRuleModuleRegistry::Global().Find(QString::fromLatin1(kind.ClassName));
    if (!ctor) return;
    std::unique_ptr<TPersistent> copy(dynamic_cast<TPersistent*>(ctor(*rule)));
    if (!copy) return;
    copy->setParent(nullptr);
    copy->setObjectName(name);
    if (live) Published::Assign(copy.get(), live);
    if (!run(*copy)) return;
    const TSourceKind* summary = SourceKindByTag(QString::fromLatin1(kind.Tag));
    const QString text = id + (summary ? SourceStringOf(*summary, *copy) : QString::fromLatin1(kind.Tag));
    // Bucket, folder and server names are compared ignoring case.
    TakeOutputModule(*rule, kind, index, name, text, std::move(copy), live, Qt::CaseInsensitive);
}
