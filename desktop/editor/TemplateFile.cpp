/*
 * Writes a module's settings to a template file and keeps a rule's template folder in step with
 * the last export. The file is built in memory and reaches the disk only when each earlier step
 * has succeeded. Both folder functions compare and return paths ending in "/".
 */
#include "TemplateFile.h"

#include "AdvancedApp.h"
#include "AppStorage.h"
#include "AppStorageIni.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "SourceKinds.h"

#include <QFileInfo>

bool WriteTemplateFile(const QString& fileName, const QString& storage, const QObject& module, bool dropName,
                       QString& error)
{
    TJvAppIniFileStorage ini;
    const QString section = QStringLiteral("Template\\") + storage;
    bool ok = ini.WriteString(QStringLiteral("Template\\Type"), storage) && ini.WritePersistent(section, &module);
    // WritePersistent has put the whole module in the section, so secrets are removed before
    // SaveToFile; one failed removal stops the export.
    for (const QString& secret : SecretPaths(module)) ok = ok && ini.DeleteValue(section + QLatin1Char('\\') + secret);
    if (ok && dropName) ok = ini.DeleteValue(section + QStringLiteral("\\Name"));
    if (!ok) {
        error = ini.LastError();
        return false;
    }
    return ini.SaveToFile(fileName, error);
}

QString RuleTemplateFolder(const TDmRule& rule)
{
    const TDmAdvRuleOptions* adv = RuleAdvOptions(rule);
    QString folder = adv ? adv->TemplatePath() : QString();
    if (folder.trimmed().isEmpty()) folder = TDmAdvRuleOptions::DefaultTemplatePath();
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

void FollowTemplateFolder(TDmRule& rule, const QString& fileName, TJvCustomAppStorage* settings)
{
    TDmAdvRuleOptions* adv = RuleAdvOptions(rule);
    if (!adv || !settings) return;
    const QString folder = QFileInfo(fileName).absolutePath() + QLatin1Char('/');
    if (folder.compare(RuleTemplateFolder(rule), Qt::CaseInsensitive) == 0) return;
    const QString before = adv->TemplatePath();
    // WritePersistent stores the options object itself, so the new path must be set first and put
    // back if storing fails.
    adv->SetTemplatePath(folder);
    if (!settings->WritePersistent(rule.RuleIdPath + QStringLiteral("DmAdvRuleOptions"), adv))
        adv->SetTemplatePath(before);
}
