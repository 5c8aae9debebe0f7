#pragma once

// A folder rule whose one destination is a ZIP destination over Dst, run
// for one whole cycle by its own source and destination threads (the way
// the service runs it), and helpers to look into archives.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>

#include "RuleObject.h"
#include "support_FolderRule.h"

class TDmZIP;

struct TZipRule {
    // base: Src and Dst below it (see TFolderRule).
    explicit TZipRule(int id = 1, const QString& base = QString());
    TDmZIP& Zip() const;
    // One cycle with files below Src (sub-folders included); false when it did not end.
    bool RunCycle();
    TRuleCycleCounts Counts() const;
    // The destination stage on its own, for one file (no destination thread).
    TFolderRule Folder;
};

// Entry name -> bytes of an archive, read with libzip (password when given);
// false with why when it cannot be read.
bool ReadArchive(const QString& archive, std::map<QByteArray, QByteArray>& entries, QString& why,
                 const QByteArray& password = QByteArray());
// Writes an archive with these raw entry names (any bytes, "../x" too).
bool WriteRawArchive(const QString& archive, const std::map<QByteArray, QByteArray>& entries, int method = 8);
// Runs a program; its exit code (-1 when it cannot start), output gets both streams.
int RunTool(const QString& program, const QStringList& args, QString* output = nullptr);
// Whether a program is on PATH.
bool HaveTool(const QString& program);
