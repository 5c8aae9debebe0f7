#include "TemplateFile.h"

#include "AppStorageIni.h"
#include "SourceKinds.h"

bool WriteTemplateFile(const QString& fileName, const QString& storage, const QObject& module, bool dropName,
                       QString& error)
{
    TJvAppIniFileStorage ini;
    const QString section = QStringLiteral("Template\\") + storage;
    bool ok = ini.WriteString(QStringLiteral("Template\\Type"), storage) && ini.WritePersistent(section, &module);
    for (const QString& secret : SecretPaths(module)) ok = ok && ini.DeleteValue(section + QLatin1Char('\\') + secret);
    if (ok && dropName) ok = ini.DeleteValue(section + QStringLiteral("\\Name"));
    if (!ok) {
        error = ini.LastError();
        return false;
    }
    return ini.SaveToFile(fileName, error);
}
