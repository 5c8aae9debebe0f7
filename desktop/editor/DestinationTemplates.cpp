// Destination templates: selected destinations exported to INI files, INI
// files imported (chosen or dropped) as new destinations of the rule, of
// every kind.

#include "AppStorage.h"
#include "AppStorageIni.h"
#include "DestinationKinds.h"
#include "EditorPrompt.h"
#include "GlobalKinds.h"
#include "GlobalProgram.h"
#include "KindRegistry.h"
#include "Persistent.h"
#include "RuleEdit.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "StringList.h"
#include "TemplateFile.h"
#include "TfrmSelectDestination.h"
#include "TfrmZuraDoAddHttpPut.h"
#include "TfrmZuraDoAddWin.h"
#include "UnitTypesRuleOptions.h"

#include <QDateTime>
#include <QFileInfo>
#include <QListWidget>

#include <memory>

namespace {

const QString kIniFilter = QStringLiteral(".ini file (*.ini)");
// What a template never carries over: the module's own identity.
const QStringList kNotImported = {QStringLiteral("Name"), QStringLiteral("Tag"), QStringLiteral("OldCreateOrder")};

void Error(const QString& text)
{
    EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), text);
}

bool Yes(const QString& text, int defaultButton, TQuestionKind kind = TQuestionKind::Information)
{
    // An answer other than Yes counts as a refusal, whatever the default button.
    return EditorPrompt().Ask(kind, ProgramBaseName(), text, qbYes | qbNo, defaultButton) == qbYes;
}

bool IsIni(const QString& fileName)
{
    // Only the part after the last dot counts: "a.INI" passes, "a.ini.bak" does not.
    return QFileInfo(fileName).suffix().compare(QLatin1String("ini"), Qt::CaseInsensitive) == 0;
}

QString Text(const QObject& m, const char* name)
{
    return Published::Get(&m, QString::fromLatin1(name)).toString();
}

QString UserAtHostPort(const QObject& m)
{
    return Text(m, "Username") + QLatin1Char('@') + Text(m, "Address") + QLatin1Char(':') +
           QString::number(Published::Get(&m, QStringLiteral("Port")).toLongLong());
}

// The entry text after the id that an imported template gets. An HTTP
// upload goes to its URL (its address is the download's), named without a
// password in it, as its setup names it.
QString ImportedEntryText(const TDestinationKind& kind, const QObject& m)
{
    // The branches go by storage name and pick the properties that tell one destination of that
    // kind from another. The script branch returns at once because PSCDestinationText writes its
    // tag itself.
    const QString storage = QString::fromLatin1(kind.Storage);
    QString summary;
    if (storage == QLatin1String("DmWINPut") || storage == QLatin1String("DmZIPPut"))
        summary = Text(m, "Path");
    else if (storage == QLatin1String("DmFTPPut") || storage == QLatin1String("DmSFTPPut") ||
             storage == QLatin1String("DmSMTPPut"))
        summary = UserAtHostPort(m);
    else if (storage == QLatin1String("DmPSCPut"))
        return PSCDestinationText(QString(), QDateTime::currentDateTime());
    else if (storage == QLatin1String("DmAWSS3Put"))
        summary = Text(m, "BaseUrl") + QLatin1Char(':') + Text(m, "BucketName");
    else if (storage == QLatin1String("DmWebDAVPut"))
        summary = Text(m, "Username") + QLatin1Char('@') + Text(m, "BaseUrl");
    else if (storage == QLatin1String("DmDrivePut"))
        summary = Text(m, "Directory") + QLatin1Char('@') + Text(m, "RootURL");
    else if (storage == QLatin1String("DmHTTPPut"))
        summary = Text(m, "Username") + QLatin1Char('@') + UrlWithoutPassword(Text(m, "BaseUrl"));
    // For an FTP module with user joe, address host and port 21 this gives "[FTP]joe@host:21"; the
    // import puts the id in front.
    return QString::fromLatin1(kind.Tag) + summary;
}

// Why an imported setup cannot be used as it stands (empty: it can).
QString ImportedSetupFault(const TDestinationKind& kind, const QObject& m)
{
    // Only the folder destination has a check here; the other kinds pass with an empty text.
    if (QLatin1String(kind.Storage) == QLatin1String("DmWINPut")) return DestinationFolderFault(Text(m, "Path"));
    return QString();
}

}  // namespace

// Writes one INI file for each selected destination that the user confirms. The destination list
// itself is only read. A refusal or an error inside the loop skips that one entry and goes on with
// the next.
void TfrmSelectDestination::btnExportClick()
{
    TDmRule* rule = FContext.EditableRule();
    if (!rule) return;
    TWaitCaption wait(this);
    // True means the export must not go ahead.
    if (AskDisableRule()) return;
    std::vector<int> rows;
    for (QListWidgetItem* item : lbxOutputDestination->selectedItems()) rows.push_back(lbxOutputDestination->row(item));
    if (rows.empty()) {
        EditorPrompt().Inform(TQuestionKind::Information, ProgramBaseName(),
                              QStringLiteral("Please select Destination(s) to Export"));
        return;
    }
    rule->RuleLBId.store(0);
    // From the last selected entry to the first.
    std::sort(rows.rbegin(), rows.rend());
    const TStringList* dests = rule->DmRuleOptions->Destinations();
    for (int row : rows) {
        // The rows come from the list widget, while the entries come from the rule; a row beyond
        // the rule's list is passed over.
        if (row >= dests->Count()) continue;
        const QString entry = dests->Get(row);
        const TDestinationKind* kind = DestinationKindOfEntry(entry);
        // The cast also gives null for an entry that has no object, so both cases end in the error
        // below.
        const auto* module = dynamic_cast<const QObject*>(dests->Objects(row));
        if (!kind || !module) {
            Error(QStringLiteral("The destination has no setup to export: ") + entry);
            continue;
        }
        if (!Yes(QStringLiteral("Are you sure you want to export Destination \n\n") + entry, qbYes)) continue;
        const QString id = GetDestinationId(entry);
        const QString proposed = TemplateFolder(*rule) + GetValidFilename(rule->DisplayName()) +
                                 QStringLiteral("_Destination_") + id + QStringLiteral(".ini");
        QString fileName =
            EditorPrompt().ChooseSaveFile(this, QStringLiteral("Export Destination"), proposed, kIniFilter);
        if (fileName.trimmed().isEmpty()) continue;
        // Added before the existence test, so that the overwrite question is about the file really
        // written: "out" becomes "out.ini" and "out.txt" becomes "out.txt.ini".
        if (!IsIni(fileName)) fileName += QStringLiteral(".ini");
        if (QFileInfo::exists(fileName) &&
            !Yes(QStringLiteral("Export File already exists. Overwrite File?"), qbNo, TQuestionKind::Confirmation))
            continue;
        // Reached only once the name is settled, so a cancelled or refused file does not come this
        // far.
        FollowTemplateFolder(*rule, fileName, FContext.Settings);
        QString error;
        if (!WriteTemplateFile(fileName, QString::fromLatin1(kind->Storage), *module, true, error))
            Error(QStringLiteral("The template could not be written: ") + fileName + QStringLiteral("\n") + error);
    }
}

void TfrmSelectDestination::btnImportClick()
{
    TDmRule* rule = FContext.EditableRule();
    if (!rule) return;
    const QString fileName =
        EditorPrompt().ChooseOpenFile(this, QStringLiteral("Import Destination"), TemplateFolder(*rule), kIniFilter);
    if (fileName.trimmed().isEmpty()) return;
    ImportDestinationTemplate(fileName);
}

// Builds a complete module from the file, checks and prepares it, and only then asks the user.
// After a Yes it takes the edit mark, saves, and adds the entry to the rule's list as the last
// step. Until that step the unique_ptr owns the module, so an early return destroys it. True means
// that both the storage and the list hold the new destination.
bool TfrmSelectDestination::ImportDestinationTemplate(const QString& fileName)
{
    TDmRule* rule = FContext.EditableRule();
    if (!rule || !FContext.Settings) return false;
    TWaitCaption wait(this);
    if (!IsIni(fileName)) {
        Error(QStringLiteral("Extension not allowed\n\n") + fileName);
        return false;
    }
    if (!QFileInfo(fileName).isFile()) {
        Error(QStringLiteral("Import File not available"));
        return false;
    }
    TJvAppIniFileStorage ini;
    QString error;
    if (!ini.LoadFromFile(fileName, error)) {
        Error(QStringLiteral("Template not readable\n\n") + fileName + QStringLiteral("\n") + error);
        return false;
    }
    const QString type = ini.ReadString(QStringLiteral("Template\\Type"));
    const TDestinationKind* kind = nullptr;
    // k refers to a row of the lasting table, so its address may be kept after the loop. Case is
    // ignored here, and a missing type matches no row.
    for (const TDestinationKind& k : DestinationKinds())
        if (type.compare(QLatin1String(k.Storage), Qt::CaseInsensitive) == 0) kind = &k;
    if (!kind) {
        Error(QStringLiteral("Template not allowed\n\n") + fileName);
        return false;
    }
    const QString storage = QString::fromLatin1(kind->Storage);
    const QString section = QStringLiteral("Template\\") + storage;
    // A file can name a valid type and still lack the section with its settings.
    if (!ini.PathExists(section)) {
        Error(QStringLiteral("Template damaged, it holds no ") + storage + QStringLiteral(" setup\n\n") + fileName);
        return false;
    }
    // Into a fresh module made as the loader makes it: nothing of another
    // destination mixes in.
    std::unique_ptr<TPersistent> module;
    // An unregistered class, a constructor that throws and an object that is no TPersistent all
    // leave module empty and end in the same message below.
    if (TModuleConstructor make = TRuleModuleRegistry::Global().Find(QString::fromLatin1(kind->ClassName))) {
        try {
            module.reset(dynamic_cast<TPersistent*>(make(*rule)));
        } catch (...) {
            module.reset();
        }
    }
    if (!module) {
        Error(QString::fromLatin1(kind->KindName) + QStringLiteral(" destinations are not available here"));
        return false;
    }
    // Detaches the module from a parent the constructor may have given it, so that it has one
    // owner while the import can still be turned down.
    module->setParent(nullptr);
    QStringList unreadable;
    // One unreadable value rejects the whole template, so a destination is not added with part of
    // its setup missing. If the read failed without naming values, the storage's last error is
    // shown instead.
    if (!ini.ReadPersistent(section, module.get(), true, true, kNotImported, &unreadable) || !unreadable.isEmpty()) {
        Error(QStringLiteral("Template damaged\n\n") + fileName + QStringLiteral("\n") +
              (unreadable.isEmpty() ? ini.LastError()
                                    : QStringLiteral("unreadable values: ") + unreadable.join(QStringLiteral(", "))));
        return false;
    }
    // What the loader settles on a destination's module once its settings are read.
    if (const TKindInfo* info = TKindRegistry::Global().Find(QString::fromLatin1(kind->Tag));
        info && info->DestinationLoaded)
        info->DestinationLoaded(module.get());
    // Checked after DestinationLoaded, so the test sees the values as that step left them.
    const QString fault = ImportedSetupFault(*kind, *module);
    if (!fault.isEmpty()) {
        Error(QStringLiteral("Template not usable\n\n") + fileName + QStringLiteral("\n") + fault);
        return false;
    }
    TStringList* dests = rule->DmRuleOptions->Destinations();
    // The id is worked out from the entries already in the list. With storage "DmFTPPut" and id
    // "ID4" the module is named "DmFTPPutID4", and the same name ends its storage path below.
    const QString id = NextDestinationId(*dests);
    const QString name = storage + id;
    module->setObjectName(name);
    // Prepared before anything is stored: a setup the loader could not
    // prepare would be dropped by the next load.
    const TRuleInitRoutine init = TRuleInitRoutines::Global().Find(storage);
    // A kind without a registered routine skips this step. The object name is set earlier, so the
    // routine already sees the final one.
    if (QString why; init && !init(*rule, module.get(), *FContext.Settings, why)) {
        Error(QStringLiteral("Template not usable\n\n") + fileName + QStringLiteral("\n") + why);
        return false;
    }
    // The same string is shown in the question, saved and added to the list.
    const QString text = id + ImportedEntryText(*kind, *module);
    if (!Yes(QStringLiteral("Are you sure you want to import the following template\n\n") + fileName +
                 QStringLiteral("\n\n") + text,
             qbYes))
        return false;
    // Imports ask the active-rule question only when a cycle runs.
    {
        // The mark is set before the threads are looked at: no cycle can start under it, whereas a
        // check made first could be out of date at once.
        rule->BeginEdit();
        // Its destructor lifts the mark on every way out of the block, the early returns included.
        struct TEnd {
            TDmRule* R;
            ~TEnd() { R->EndEdit(); }
        } end{rule};
        if (rule->ThreadsRunning() && AskDisableRule()) return false;
        // Looked at again because agreeing to disable the rule does not mean that its running
        // cycle has already ended.
        if (rule->ThreadsRunning()) {
            Error(QStringLiteral("The rule is still ending its cycle, import once it has stopped: ") +
                  rule->DisplayName());
            return false;
        }
        // A copy of the entries with the new one at the end; if saving fails, the rule's own list
        // is still unchanged.
        QStringList texts = DestinationTexts(*dests);
        texts << text;
        const QString path = rule->RuleIdPath + name;
        // The old subtree goes first, so that values left under this path cannot mix with the new
        // module's. The storage's error is handed back through why.
        auto write = [&](TJvCustomAppStorage& s, QString& why) {
            if (s.DeleteSubTree(path) && s.WritePersistent(path, module.get())) return true;
            why = s.LastError();
            return false;
        };
        if (!SaveOutputDestination(*rule, texts, write)) return false;
        // Ownership is given up only after the save succeeded; from here the list entry carries
        // the pointer.
        dests->AddObject(text, module.release());
    }
    // Stands after the block, so the edit mark is already lifted when the window reloads its list
    // and the change is announced.
    LoadList();
    FContext.RuleChanged(*rule);
    return true;
}
