#pragma once

#include <QString>

class QObject;

// Writes a template file: "Type" in section "Template", the module's
// settings below "Template\" + storage, without the properties its class
// lists as secret (they stay with the rule), and without "Name" when
// dropName (an imported destination keeps the name given to it). A new
// file each time, owner-only.
bool WriteTemplateFile(const QString& fileName, const QString& storage, const QObject& module, bool dropName,
                       QString& error);
