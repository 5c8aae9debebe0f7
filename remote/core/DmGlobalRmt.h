#pragma once

// The remote console's global state: its names and folders, its options
// and log, and the answers of the host that the main window polls. One
// instance each of TDmGlobalRmt and TDmAppOptionsRmt, made before anything
// reads a setting and freed at the end.

#include "IPCMessages.h"
#include "Persistent.h"

#include <QString>

#include <memory>
#include <vector>

class THotLogger;
class TJvAppIniFileStorage;

// The two options the main window stores under "DmAppOptionsRmt".
class TDmAppOptionsRmt : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(bool RuleGrpCollapse READ RuleGrpCollapse WRITE SetRuleGrpCollapse)
    Q_PROPERTY(int RuleSplitterPos READ RuleSplitterPos WRITE SetRuleSplitterPos)
public:
    Q_INVOKABLE explicit TDmAppOptionsRmt(QObject* parent = nullptr);
    ~TDmAppOptionsRmt() override;

    bool RuleGrpCollapse() const { return FRuleGrpCollapse; }
    void SetRuleGrpCollapse(bool value) { FRuleGrpCollapse = value; }
    int RuleSplitterPos() const { return FRuleSplitterPos; }
    void SetRuleSplitterPos(int value) { FRuleSplitterPos = value; }

private:
    bool FRuleGrpCollapse = false;
    int FRuleSplitterPos = 135;
};

// The console's names, worked out from its own file name: "CorventaXR"
// serves the hosts of base name "CorventaX".
struct TConsoleNames {
    QString AppName;     // the file name (no extension on Linux)
    QString ServerName;  // the hosts' base name: the file name less its trailing "R"
};
TConsoleNames ConsoleNamesOf(const QString& fileName);

class TDmGlobalRmt {
public:
    TDmGlobalRmt();
    ~TDmGlobalRmt();  // stops the log; writes the settings file when it holds unsaved changes
    TDmGlobalRmt(const TDmGlobalRmt&) = delete;
    TDmGlobalRmt& operator=(const TDmGlobalRmt&) = delete;

    // Settings below dataFolder + "Remote/" (made 0700), the log below
    // "Remote/Log/" (the settings folder when that cannot be made); starts
    // the log and reads the settings file (missing or damaged: defaults).
    void SetUpFolders(const QString& dataFolder);

    // The INI storage (names as the console's file: AppName + ".ini").
    TJvAppIniFileStorage& AppIniFileStore() { return *FStore; }
    QString IniFileName() const;
    // Writes the storage to its file at once (whole, through a temporary name).
    bool FlushIniFile(QString* error = nullptr);
    void MarkIniChanged() { FIniChanged = true; }

    THotLogger* GLogger() const { return FLogger.get(); }
    void Log(const QString& text) const;

    QString AppCaption;
    QString AppExeName;
    QString AppExePath;
    QString AppIniPath;  // ends with "/"
    QString AppLogPath;  // ends with "/"
    QString AppName;
    QString AppVersion;
    QString DisplayName;
    bool ExpertAtStartup = false;
    bool MemLeak = false;
    int RuleID = 0;
    // Answers of kinds 3 and 5 (replaced whole), 7, 9 and 13 (swapped in
    // whole on success); none is ever left half read.
    std::unique_ptr<std::vector<std::unique_ptr<TIPCRuleInfo>>> RuleInfoList;
    std::unique_ptr<TIPCRuleLog> RuleLog;
    QString RuleLogMem;
    bool RuleReadingSettings = false;
    std::unique_ptr<TIPCRuleReport> RuleReport;
    std::unique_ptr<TIPCRuleStatusExt> RuleStatusExt;
    std::unique_ptr<std::vector<std::unique_ptr<TIPCRuleStatus>>> RuleStatusList;
    int RuleStatusMem = -1;
    QString ServerName;

private:
    std::unique_ptr<TJvAppIniFileStorage> FStore;
    std::unique_ptr<THotLogger> FLogger;
    bool FIniChanged = false;
};

// The globals (nullptr outside the console's run).
TDmGlobalRmt* DmGlobalRmt();
TDmAppOptionsRmt* DmAppOptionsRmt();
// Makes (true) or frees (false) both; whether the requested state holds.
bool CreateDmGlobalRmt(bool create);

// Writes the options under "DmAppOptionsRmt" and the file to disk at once.
bool SaveDmAppOptionsRmt();
// Reads "DmAppOptionsRmt"; missing or unreadable keys keep the defaults.
void ReadDmAppOptionsRmt();
