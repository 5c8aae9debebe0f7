// Source templates: the rule's source module exported to an INI file and
// an INI file imported as the rule's new source.

#include "AdvancedApp.h"
#include "AppStorage.h"
#include "AppStorageIni.h"
#include "EditorPrompt.h"
#include "GlobalKinds.h"
#include "GlobalProgram.h"
#include "Persistent.h"
#include "RuleEdit.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "SourceKinds.h"
#include "TemplateFile.h"
#include "TfrmSelectSource.h"
#include "TfrmZuraDoAdd.h"
#include "UnitTypesRuleOptions.h"

#include <QDir>
#include <QFileInfo>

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
    // Only an explicit Yes counts; whatever else the prompt returns is taken as a refusal.
    return EditorPrompt().Ask(kind, ProgramBaseName(), text, qbYes | qbNo, defaultButton) == qbYes;
}

bool IsIni(const QString& fileName)
{
    // The suffix is what follows the last dot, in any case: "a.b.INI" passes, "a.ini.txt" does
    // not.
    return QFileInfo(fileName).suffix().compare(QLatin1String("ini"), Qt::CaseInsensitive) == 0;
}

// The source string an imported template gives the rule: the kind's own,
// but an S3 source names only its service (its setup shows the bucket).
QString ImportedSourceString(const TSourceKind& kind, const QObject& module)
{
    // Wrapped in QLatin1String so that the texts are compared; comparing the bare char pointers
    // would compare addresses.
    if (QLatin1String(kind.Storage) == QLatin1String("DmAWSS3Get"))
        return QStringLiteral("[AWSS3]@") + Published::Get(&module, QStringLiteral("BaseUrl")).toString();
    return SourceStringOf(kind, module);
}

}  // namespace

// Everything that can stop the export comes before the write: the rule check, the confirmation,
// the module lookup, the file name and the overwrite question. Leaving at one of these steps
// writes no template.
void TfrmSelectSource::btnExpSourceClick()
{
    TDmRule* rule = FContext.EditableRule();
    if (!rule) return;
    TWaitCaption wait(this);
    if (AskDisableRule()) return;
    rule->RuleLBId.store(0);
    const QString source = rule->DmRuleOptions->Source();
    if (!Yes(QStringLiteral("Are you sure you want to export Source \n\n") + source, qbYes)) return;
    const TSourceKind* kind = SourceKindOfSource(source);
    // The tag in the source string picks the slot. A tag outside the table and a slot without a
    // module both end in the same message below.
    QObject* module = kind ? rule->Slot(QString::fromLatin1(kind->Storage)) : nullptr;
    if (!module) {
        Error(QStringLiteral("The rule has no source setup to export: ") + source);
        return;
    }
    const QString proposed = TemplateFolder(*rule) + GetValidFilename(rule->DisplayName()) +
                             QStringLiteral("_Source_.ini");
    QString fileName = EditorPrompt().ChooseSaveFile(this, QStringLiteral("Export Source"), proposed, kIniFilter);
    if (fileName.trimmed().isEmpty()) return;
    // Completed before the existence test, so that the test sees the name that will really be
    // written: "a.txt" becomes "a.txt.ini". The overwrite question defaults to No, unlike the
    // other questions here.
    if (!IsIni(fileName)) fileName += QStringLiteral(".ini");
    if (QFileInfo::exists(fileName) &&
        !Yes(QStringLiteral("Export File already exists. Overwrite File?"), qbNo, TQuestionKind::Confirmation))
        return;
    // Runs once the name is settled but before the write, so it takes place even when writing then
    // fails.
    FollowTemplateFolder(*rule, fileName, FContext.Settings);
    // A new file each time: keys of an older template never linger in it.
    QString error;
    if (!WriteTemplateFile(fileName, QString::fromLatin1(kind->Storage), *module, false, error))
        Error(QStringLiteral("The template could not be written: ") + fileName + QStringLiteral("\n") + error);
}

void TfrmSelectSource::btnImpSourceClick()
{
    TDmRule* rule = FContext.EditableRule();
    if (!rule) return;
    const QString fileName =
        EditorPrompt().ChooseOpenFile(this, QStringLiteral("Import Source"), TemplateFolder(*rule), kIniFilter);
    if (fileName.trimmed().isEmpty()) return;
    ImportSourceTemplate(fileName);
}

// Checks the file first, then fills a separate module copy, and turns to saving only after the
// user has agreed to the result. Every refusal before that returns false with the rule's source
// setup not yet saved over; otherwise the result is that of SaveSourceSetup.
bool TfrmSelectSource::ImportSourceTemplate(const QString& fileName)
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
    // The type in the file is a storage name such as "DmFTPGet". It is matched in any case, but
    // from here on the table's own spelling is used for the section and the slot.
    const TSourceKind* kind = SourceKindByStorage(type);
    if (!kind) {
        Error(QStringLiteral("Template not allowed\n\n") + fileName);
        return false;
    }
    if (!kind->HasDialog) {
        Error(QString::fromLatin1(kind->KindName) + QStringLiteral(" setup is not available yet"));
        return false;
    }
    const QString storage = QString::fromLatin1(kind->Storage);
    const QString section = QStringLiteral("Template\\") + storage;
    // A file can name a type and still lack its section. Testing this first gives that case its
    // own message and avoids making a module for it.
    if (!ini.PathExists(section)) {
        Error(QStringLiteral("Template damaged, it holds no ") + storage + QStringLiteral(" setup\n\n") + fileName);
        return false;
    }
    // Into a fresh module: nothing of the rule's current setup (an old
    // password, another host) mixes with the template's.
    TModuleEdit edit(*rule, storage, QString::fromLatin1(kind->ClassName), false);
    if (!edit.Valid()) {
        Error(QString::fromLatin1(kind->KindName) + QStringLiteral(" setup is not available yet"));
        return false;
    }
    QStringList unreadable;
    // Reading can fail as a whole, which LastError explains, or leave single values unread, which
    // are listed by name. Either one rejects the entire template, so a partly filled copy never
    // reaches the rule.
    if (!ini.ReadPersistent(section, edit.Copy(), true, true, kNotImported, &unreadable) || !unreadable.isEmpty()) {
        Error(QStringLiteral("Template damaged\n\n") + fileName + QStringLiteral("\n") +
              (unreadable.isEmpty() ? ini.LastError()
                                    : QStringLiteral("unreadable values: ") + unreadable.join(QStringLiteral(", "))));
        return false;
    }
    // Only folder sources get this extra check of their text. The normalised path has to be back
    // in the copy before the source string is built below, because that string is made from the
    // Path property.
    if (storage == QLatin1String("DmWINGet")) {
        const QString path = Published::Get(edit.Copy(), QStringLiteral("Path")).toString();
        const QString fault = FolderTextFault(path, true, true);
        if (!fault.isEmpty()) {
            Error(QStringLiteral("Template not usable\n\n") + fileName + QStringLiteral("\n") + fault);
            return false;
        }
        Published::Set(edit.Copy(), QStringLiteral("Path"), NormaliseFolderList(path));
    }
    // Built from the filled copy, so the question shows the same string that is later saved with
    // the rule.
    const QString source = ImportedSourceString(*kind, *edit.Copy());
    if (!Yes(QStringLiteral("Are you sure you want to import the following template\n\n") + fileName +
                 QStringLiteral("\n\n") + source,
             qbYes))
        return false;
    // Asked only after the import is confirmed, so declining the template never raises the matter
    // of disabling the rule. A true answer means stop, as in the export.
    if (AskDisableRule()) return false;
    return SaveSourceSetup(*rule, *kind, edit, source);
}
