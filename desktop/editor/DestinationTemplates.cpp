// Destination templates: selected destinations exported to INI files, INI
// files imported (chosen or dropped) as new destinations of the rule.

#include "AdvancedApp.h"
#include "AppStorage.h"
#include "AppStorageIni.h"
#include "DestinationKinds.h"
#include "EditorPrompt.h"
#include "GlobalKinds.h"
#include "GlobalProgram.h"
#include "Persistent.h"
#include "RuleEdit.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "StringList.h"
#include "TemplateFile.h"
#include "TfrmSelectDestination.h"
#include "TfrmZuraDoAddWin.h"
#include "UnitTypesRuleOptions.h"
#include "WINPut.h"

#include <QFileInfo>
#include <QListWidget>

#include <memory>

namespace {

const QString kIniFilter = QStringLiteral(".ini file (*.ini)");
const QStringList kNotImported = {QStringLiteral("Name"), QStringLiteral("Tag"), QStringLiteral("OldCreateOrder")};

void Error(const QString& text)
{
    EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), text);
}

bool Yes(const QString& text, int defaultButton, TQuestionKind kind = TQuestionKind::Information)
{
    return EditorPrompt().Ask(kind, ProgramBaseName(), text, qbYes | qbNo, defaultButton) == qbYes;
}

bool IsIni(const QString& fileName)
{
    return QFileInfo(fileName).suffix().compare(QLatin1String("ini"), Qt::CaseInsensitive) == 0;
}

}  // namespace

void TfrmSelectDestination::btnExportClick()
{
    TDmRule* rule = FContext.EditableRule();
    if (!rule) return;
    std::vector<int> rows;
    for (QListWidgetItem* item : lbxOutputDestination->selectedItems()) rows.push_back(lbxOutputDestination->row(item));
    if (rows.empty()) {
        EditorPrompt().Inform(TQuestionKind::Information, ProgramBaseName(),
                              QStringLiteral("Please select Destination(s) to Export"));
        return;
    }
    if (AskDisableRule()) return;
    std::sort(rows.begin(), rows.end());
    const TStringList* dests = rule->DmRuleOptions->Destinations();
    for (int row : rows) {
        if (row >= dests->Count()) continue;
        const QString entry = dests->Get(row);
        const TDestinationKind* kind = DestinationKindOfEntry(entry);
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
        if (!IsIni(fileName)) fileName += QStringLiteral(".ini");
        if (QFileInfo::exists(fileName) &&
            !Yes(QStringLiteral("Export File already exists. Overwrite File?"), qbNo, TQuestionKind::Confirmation))
            continue;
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

bool TfrmSelectDestination::ImportDestinationTemplate(const QString& fileName)
{
    TDmRule* rule = FContext.EditableRule();
    if (!rule || !FContext.Settings) return false;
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
    for (const TDestinationKind& k : DestinationKinds())
        if (type.compare(QLatin1String(k.Storage), Qt::CaseInsensitive) == 0) kind = &k;
    if (!kind) {
        Error(QStringLiteral("Template not allowed\n\n") + fileName);
        return false;
    }
    if (QLatin1String(kind->Storage) != QLatin1String("DmWINPut")) {
        Error(QString::fromLatin1(kind->KindName) + QStringLiteral(" setup is not available yet"));
        return false;
    }
    const QString section = QStringLiteral("Template\\DmWINPut");
    if (!ini.PathExists(section)) {
        Error(QStringLiteral("Template damaged, it holds no DmWINPut setup\n\n") + fileName);
        return false;
    }
    // Into a fresh module: nothing of another destination mixes in.
    auto module = std::make_unique<TDmWINPut>();
    QStringList unreadable;
    if (!ini.ReadPersistent(section, module.get(), true, true, kNotImported, &unreadable) || !unreadable.isEmpty()) {
        Error(QStringLiteral("Template damaged\n\n") + fileName + QStringLiteral("\n") +
              (unreadable.isEmpty() ? ini.LastError()
                                    : QStringLiteral("unreadable values: ") + unreadable.join(QStringLiteral(", "))));
        return false;
    }
    const QString fault = DestinationFolderFault(module->Path());
    if (!fault.isEmpty()) {
        Error(QStringLiteral("Template not usable\n\n") + fileName + QStringLiteral("\n") + fault);
        return false;
    }
    TStringList* dests = rule->DmRuleOptions->Destinations();
    const QString id = NextDestinationId(*dests);
    const QString name = QStringLiteral("DmWINPut") + id;
    module->setObjectName(name);
    const QString text = id + QStringLiteral("[WIN]") + module->Path();
    if (!Yes(QStringLiteral("Are you sure you want to import the following template\n\n") + fileName +
                 QStringLiteral("\n\n") + text,
             qbYes))
        return false;
    // Imports ask the active-rule question only when a cycle runs.
    {
        rule->BeginEdit();
        struct TEnd {
            TDmRule* R;
            ~TEnd() { R->EndEdit(); }
        } end{rule};
        if (rule->ThreadsRunning() && AskDisableRule()) return false;
        if (rule->ThreadsRunning()) {
            Error(QStringLiteral("The rule is still ending its cycle, import once it has stopped: ") +
                  rule->DisplayName());
            return false;
        }
        QStringList texts = DestinationTexts(*dests);
        texts << text;
        const QString path = rule->RuleIdPath + name;
        auto write = [&](TJvCustomAppStorage& s, QString& why) {
            if (s.DeleteSubTree(path) && s.WritePersistent(path, module.get())) return true;
            why = s.LastError();
            return false;
        };
        if (!SaveOutputDestination(*rule, texts, write)) return false;
        TDmWINPut* live = module.get();
        dests->AddObject(text, module.release());
        QString why;
        const TRuleInitRoutine init = TRuleInitRoutines::Global().Find(QStringLiteral("DmWINPut"));
        if (init && !init(*rule, live, *FContext.Settings, why))
            rule->UpdateLogging(0, 1, QStringLiteral("[RULE]"),
                                QStringLiteral("Init ") + name + QStringLiteral(" failed: ") + why);
    }
    LoadList();
    FContext.RuleChanged(*rule);
    return true;
}
