#pragma once

// The one pattern every destination module is prepared by after it was read:
// its direction (connection modules only), the kind's own wiring, its two
// rename tables, then the kind's success line. The folder destination uses
// it now; FTP, SFTP, ZIP, mail and the other kinds take the same helper.

#include <QString>

#include <functional>

class QObject;
class TDmRule;

// A destination module's rename tables: file names (switch "RegExFile",
// rows "RegExFileData") and folder names ("RegExDir", "RegExDirData").
class IRenameTables {
public:
    virtual ~IRenameTables() = default;
    virtual void LoadCdsFileRegexFromData() = 0;
    virtual void CloseCdsFileRegEx() = 0;
    virtual void LoadCdsDirRegexFromData() = 0;
    virtual void CloseCdsDirRegEx() = 0;
};

struct TDestinationInit {
    QString Name;              // "InitDmWINPut": logged as Name + " Successful"
    QString Tag;               // "[WINPUT]"
    bool SetsDirection = false;  // connection modules: DirectionId := 2
    // Before the rename tables (session wiring, mail setup, default script).
    std::function<void()> Wiring;
    // After the rename tables (folder masks, certificates).
    std::function<void()> After;
    // Last: false when the module cannot be used as set up (it logs why);
    // the Init then fails without the success line.
    std::function<bool()> Usable;
};

// Loads each rename table whose switch is on from its stored rows and closes
// the others. False without a module or when it has no rename tables.
bool LoadOrCloseRenameTables(QObject* module);

// The first row of a switched-on rename table whose pattern does not
// compile ("RegExFileData row 2 \"(\": ..."); empty when every row does.
QString BrokenRenameRow(const QObject* module);

// Runs the pattern on a destination module; a rename row that does not parse
// fails it (logged at level 1, no success line); false at once (nothing done,
// nothing logged) without a module.
bool InitDestinationModule(TDmRule& rule, QObject* module, const TDestinationInit& init);
