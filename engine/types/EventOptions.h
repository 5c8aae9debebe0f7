/*
 * Holds the on/off switches a rule keeps for its events, commands and script hooks, and the tables
 * that link event and hook switches to named slots. Each options class publishes its switches as
 * Qt properties over plain bool fields, and all of them start off. Code that walks kDmEventKinds
 * or kDmPSCHooks asks the matching options object through the row's member pointer, then goes on
 * with the row's slot name. Setters only store the value: they signal nothing and touch no other
 * switch.
 */
#pragma once

#include "Persistent.h"
#include "ScriptVars.h"

#include <QStringList>

// Which of its twelve event kinds a rule uses ("DmEvtOptions").
class TDmEventOptions : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(bool UseOnScan READ UseOnScan WRITE SetUseOnScan)
    Q_PROPERTY(bool UseOnAfterScan READ UseOnAfterScan WRITE SetUseOnAfterScan)
    Q_PROPERTY(bool UseOnError READ UseOnError WRITE SetUseOnError)
    Q_PROPERTY(bool UseOnSuccess READ UseOnSuccess WRITE SetUseOnSuccess)
    Q_PROPERTY(bool UseOnBKPError READ UseOnBKPError WRITE SetUseOnBKPError)
    Q_PROPERTY(bool UseOnBKPSuccess READ UseOnBKPSuccess WRITE SetUseOnBKPSuccess)
    Q_PROPERTY(bool UseOnVFError READ UseOnVFError WRITE SetUseOnVFError)
    Q_PROPERTY(bool UseOnVFSuccess READ UseOnVFSuccess WRITE SetUseOnVFSuccess)
    Q_PROPERTY(bool UseOnNoFileError READ UseOnNoFileError WRITE SetUseOnNoFileError)
    Q_PROPERTY(bool UseOnFileInUseError READ UseOnFileInUseError WRITE SetUseOnFileInUseError)
    Q_PROPERTY(bool UseOnPscError READ UseOnPscError WRITE SetUseOnPscError)
    Q_PROPERTY(bool UseOnPscSuccess READ UseOnPscSuccess WRITE SetUseOnPscSuccess)
public:
    // Q_INVOKABLE lets Qt's meta-object create the object (QMetaObject::newInstance); a
    // constructor without it cannot be called that way.
    Q_INVOKABLE explicit TDmEventOptions(QObject* parent = nullptr);

    // The addresses of these getters are stored in kDmEventKinds, so each must stay a const member
    // that takes nothing and returns bool. Renaming one means changing its READ entry above and
    // its table row too.
    bool UseOnScan() const { return FUseOnScan; }
    void SetUseOnScan(bool v) { FUseOnScan = v; }
    bool UseOnAfterScan() const { return FUseOnAfterScan; }
    void SetUseOnAfterScan(bool v) { FUseOnAfterScan = v; }
    bool UseOnError() const { return FUseOnError; }
    void SetUseOnError(bool v) { FUseOnError = v; }
    bool UseOnSuccess() const { return FUseOnSuccess; }
    void SetUseOnSuccess(bool v) { FUseOnSuccess = v; }
    bool UseOnBKPError() const { return FUseOnBKPError; }
    void SetUseOnBKPError(bool v) { FUseOnBKPError = v; }
    bool UseOnBKPSuccess() const { return FUseOnBKPSuccess; }
    void SetUseOnBKPSuccess(bool v) { FUseOnBKPSuccess = v; }
    bool UseOnVFError() const { return FUseOnVFError; }
    void SetUseOnVFError(bool v) { FUseOnVFError = v; }
    bool UseOnVFSuccess() const { return FUseOnVFSuccess; }
    void SetUseOnVFSuccess(bool v) { FUseOnVFSuccess = v; }
    bool UseOnNoFileError() const { return FUseOnNoFileError; }
    void SetUseOnNoFileError(bool v) { FUseOnNoFileError = v; }
    bool UseOnFileInUseError() const { return FUseOnFileInUseError; }
    void SetUseOnFileInUseError(bool v) { FUseOnFileInUseError = v; }
    bool UseOnPscError() const { return FUseOnPscError; }
    void SetUseOnPscError(bool v) { FUseOnPscError = v; }
    bool UseOnPscSuccess() const { return FUseOnPscSuccess; }
    void SetUseOnPscSuccess(bool v) { FUseOnPscSuccess = v; }

private:
    // The defaults are set only by these initialisers, as the constructor just passes the parent
    // on; a switch added without one would start with an indeterminate value.
    bool FUseOnScan = false;
    bool FUseOnAfterScan = false;
    bool FUseOnError = false;
    bool FUseOnSuccess = false;
    bool FUseOnBKPError = false;
    bool FUseOnBKPSuccess = false;
    bool FUseOnVFError = false;
    bool FUseOnVFSuccess = false;
    bool FUseOnNoFileError = false;
    bool FUseOnFileInUseError = false;
    bool FUseOnPscError = false;
    bool FUseOnPscSuccess = false;
};

// The twelve event kinds in the order every routine walks them: switch of
// TDmEventOptions, the rule's slot, and the storage (and component) name.
// The backup-success event is stored as "DmEvtOnBkpSuccess" although its
// switch and slot say BKP: stored rules rely on that spelling.
struct TDmEventKind {
    // The published property name as text. The compiler does not check it against the Q_PROPERTY
    // names, so a rename there must be repeated here by hand.
    const char* Switch;
    // Getter of the same switch, called on an options object as (options.*kind.InUse)(). It reads
    // the field directly, with no property lookup by name.
    bool (TDmEventOptions::*InUse)() const;
    const char* Slot;
    // May differ from Slot in case at most, because FindDmEventKind compares only Slot and would
    // otherwise miss a stored name.
    const char* StorageName;
};
// The row order is not the property order: UseOnError comes first here, while the class declares
// UseOnScan first. Being inline, the array is one object for the whole program, so pointers from
// FindDmEventKind can be compared wherever they are used. A new event kind needs a field, its
// accessors, a property and a row here; without the row, a walk of the table passes it by.
inline constexpr TDmEventKind kDmEventKinds[] = {
    {"UseOnError", &TDmEventOptions::UseOnError, "DmEvtOnError", "DmEvtOnError"},
    {"UseOnSuccess", &TDmEventOptions::UseOnSuccess, "DmEvtOnSuccess", "DmEvtOnSuccess"},
    {"UseOnBKPError", &TDmEventOptions::UseOnBKPError, "DmEvtOnBKPError", "DmEvtOnBKPError"},
    {"UseOnBKPSuccess", &TDmEventOptions::UseOnBKPSuccess, "DmEvtOnBKPSuccess", "DmEvtOnBkpSuccess"},
    {"UseOnVFError", &TDmEventOptions::UseOnVFError, "DmEvtOnVFError", "DmEvtOnVFError"},
    {"UseOnVFSuccess", &TDmEventOptions::UseOnVFSuccess, "DmEvtOnVFSuccess", "DmEvtOnVFSuccess"},
    {"UseOnNoFileError", &TDmEventOptions::UseOnNoFileError, "DmEvtOnNoFileError", "DmEvtOnNoFileError"},
    {"UseOnFileInUseError", &TDmEventOptions::UseOnFileInUseError, "DmEvtOnFileInUseError",
     "DmEvtOnFileInUseError"},
    {"UseOnScan", &TDmEventOptions::UseOnScan, "DmEvtOnScan", "DmEvtOnScan"},
    {"UseOnAfterScan", &TDmEventOptions::UseOnAfterScan, "DmEvtOnAfterScan", "DmEvtOnAfterScan"},
    {"UseOnPscSuccess", &TDmEventOptions::UseOnPscSuccess, "DmEvtOnPscSuccess", "DmEvtOnPscSuccess"},
    {"UseOnPscError", &TDmEventOptions::UseOnPscError, "DmEvtOnPscError", "DmEvtOnPscError"},
};

// The kind whose slot or storage name this is (the two differ only in
// case), nullptr for a name of no event.
const TDmEventKind* FindDmEventKind(const QString& name);

// Which of its eleven command moments a rule uses ("DmCMDOptions").
class TDmCMDOptions : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(bool UseOnScan READ UseOnScan WRITE SetUseOnScan)
    Q_PROPERTY(bool UseNoFileAvailable READ UseNoFileAvailable WRITE SetUseNoFileAvailable)
    Q_PROPERTY(bool UseFileExists READ UseFileExists WRITE SetUseFileExists)
    Q_PROPERTY(bool UseFileInUse READ UseFileInUse WRITE SetUseFileInUse)
    Q_PROPERTY(bool UseBefore READ UseBefore WRITE SetUseBefore)
    Q_PROPERTY(bool UseAfterError READ UseAfterError WRITE SetUseAfterError)
    Q_PROPERTY(bool UseAfterSuccess READ UseAfterSuccess WRITE SetUseAfterSuccess)
    Q_PROPERTY(bool UseBeforeBkp READ UseBeforeBkp WRITE SetUseBeforeBkp)
    Q_PROPERTY(bool UseAfterBkpError READ UseAfterBkpError WRITE SetUseAfterBkpError)
    Q_PROPERTY(bool UseAfterBkpSuccess READ UseAfterBkpSuccess WRITE SetUseAfterBkpSuccess)
    Q_PROPERTY(bool UseAfterScan READ UseAfterScan WRITE SetUseAfterScan)
public:
    Q_INVOKABLE explicit TDmCMDOptions(QObject* parent = nullptr);

    // Unlike the event and hook getters, these stand in no table here, so code that handles the
    // command moments has to name each getter or property itself.
    bool UseOnScan() const { return FUseOnScan; }
    void SetUseOnScan(bool v) { FUseOnScan = v; }
    bool UseNoFileAvailable() const { return FUseNoFileAvailable; }
    void SetUseNoFileAvailable(bool v) { FUseNoFileAvailable = v; }
    bool UseFileExists() const { return FUseFileExists; }
    void SetUseFileExists(bool v) { FUseFileExists = v; }
    bool UseFileInUse() const { return FUseFileInUse; }
    void SetUseFileInUse(bool v) { FUseFileInUse = v; }
    bool UseBefore() const { return FUseBefore; }
    void SetUseBefore(bool v) { FUseBefore = v; }
    bool UseAfterError() const { return FUseAfterError; }
    void SetUseAfterError(bool v) { FUseAfterError = v; }
    bool UseAfterSuccess() const { return FUseAfterSuccess; }
    void SetUseAfterSuccess(bool v) { FUseAfterSuccess = v; }
    bool UseBeforeBkp() const { return FUseBeforeBkp; }
    void SetUseBeforeBkp(bool v) { FUseBeforeBkp = v; }
    bool UseAfterBkpError() const { return FUseAfterBkpError; }
    void SetUseAfterBkpError(bool v) { FUseAfterBkpError = v; }
    bool UseAfterBkpSuccess() const { return FUseAfterBkpSuccess; }
    void SetUseAfterBkpSuccess(bool v) { FUseAfterBkpSuccess = v; }
    bool UseAfterScan() const { return FUseAfterScan; }
    void SetUseAfterScan(bool v) { FUseAfterScan = v; }

private:
    bool FUseOnScan = false;
    bool FUseNoFileAvailable = false;
    bool FUseFileExists = false;
    bool FUseFileInUse = false;
    bool FUseBefore = false;
    bool FUseAfterError = false;
    bool FUseAfterSuccess = false;
    bool FUseBeforeBkp = false;
    bool FUseAfterBkpError = false;
    bool FUseAfterBkpSuccess = false;
    bool FUseAfterScan = false;
};

// The script a hook or a script destination is given while it has none:
// "Begin", "  psExitCode:= 1;", "  // ... add your code here", "", "End.".
const QStringList& DmPSCTemplateScript();

// Which of its eight script hooks a rule uses ("DmPSCOptions").
class TDmPSCOptions : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(TDmPSCVar* DmPSCVar READ DmPSCVar)
    Q_PROPERTY(bool UseOnScan READ UseOnScan WRITE SetUseOnScan)
    Q_PROPERTY(bool UseOnTempFile READ UseOnTempFile WRITE SetUseOnTempFile)
    Q_PROPERTY(bool UseAfterScan READ UseAfterScan WRITE SetUseAfterScan)
    Q_PROPERTY(bool UseOnBackup READ UseOnBackup WRITE SetUseOnBackup)
    Q_PROPERTY(bool UseOnCommand READ UseOnCommand WRITE SetUseOnCommand)
    Q_PROPERTY(bool UseOnDestination READ UseOnDestination WRITE SetUseOnDestination)
    Q_PROPERTY(bool UseOnFTPGet READ UseOnFTPGet WRITE SetUseOnFTPGet)
    Q_PROPERTY(bool UseOnGet READ UseOnFTPGet WRITE SetUseOnFTPGet)
    Q_PROPERTY(bool UseOnDestinations READ UseOnDestinations WRITE SetUseOnDestinations)
public:
    // Creates the script variables object together with the options, so DmPSCVar() has an object
    // to return from the start.
    Q_INVOKABLE explicit TDmPSCOptions(QObject* parent = nullptr);

    // The rule's script variables, owned by the options and stored nested.
    TDmPSCVar* DmPSCVar() const { return FDmPSCVar; }

    // Each switch getter of this class has its address in a row of kDmPSCHooks, which fixes its
    // signature as bool() const.
    bool UseOnScan() const { return FUseOnScan; }
    void SetUseOnScan(bool v) { FUseOnScan = v; }
    bool UseOnTempFile() const { return FUseOnTempFile; }
    void SetUseOnTempFile(bool v) { FUseOnTempFile = v; }
    bool UseAfterScan() const { return FUseAfterScan; }
    void SetUseAfterScan(bool v) { FUseAfterScan = v; }
    bool UseOnBackup() const { return FUseOnBackup; }
    void SetUseOnBackup(bool v) { FUseOnBackup = v; }
    bool UseOnCommand() const { return FUseOnCommand; }
    void SetUseOnCommand(bool v) { FUseOnCommand = v; }
    bool UseOnDestination() const { return FUseOnDestination; }
    void SetUseOnDestination(bool v) { FUseOnDestination = v; }
    // "UseOnGet" is a second published name of the same switch.
    bool UseOnFTPGet() const { return FUseOnFTPGet; }
    // Reached through both property names. When both are written the last write wins: UseOnFTPGet
    // set to true and then UseOnGet set to false leaves the hook off.
    void SetUseOnFTPGet(bool v) { FUseOnFTPGet = v; }
    // A separate switch from UseOnDestination, with its own field, property and table row; setting
    // one leaves the other as it was.
    bool UseOnDestinations() const { return FUseOnDestinations; }
    void SetUseOnDestinations(bool v) { FUseOnDestinations = v; }

private:
    // Has no initialiser here, so the constructor must set it, and any further constructor has to
    // do the same. Its property has no WRITE: the property system can hand out the object but not
    // replace it.
    TDmPSCVar* FDmPSCVar;
    bool FUseOnScan = false;
    bool FUseOnTempFile = false;
    bool FUseAfterScan = false;
    bool FUseOnBackup = false;
    bool FUseOnCommand = false;
    bool FUseOnDestination = false;
    bool FUseOnFTPGet = false;
    bool FUseOnDestinations = false;
};

// The script hooks in the order the rule walks them: switch, and the slot
// that is also the module's storage name.
struct TDmPSCHook {
    const char* Switch;
    // Typed to TDmPSCOptions: the event and command classes have a UseOnScan as well, and the
    // compiler rejects their getters here.
    bool (TDmPSCOptions::*InUse)() const;
    const char* Slot;
};
// Eight rows for nine switch properties: UseOnGet has none, since it shares its field with
// UseOnFTPGet and a second row would make a walk meet the same hook twice. With only UseOnBackup
// and UseOnTempFile on, a walk finds DmPSCOnBackup at index 2 and then DmPSCOnTempFile at index 7.
inline constexpr TDmPSCHook kDmPSCHooks[] = {
    {"UseOnScan", &TDmPSCOptions::UseOnScan, "DmPSCOnScan"},
    {"UseAfterScan", &TDmPSCOptions::UseAfterScan, "DmPSCAfterScan"},
    {"UseOnBackup", &TDmPSCOptions::UseOnBackup, "DmPSCOnBackup"},
    {"UseOnCommand", &TDmPSCOptions::UseOnCommand, "DmPSCOnCommand"},
    {"UseOnDestination", &TDmPSCOptions::UseOnDestination, "DmPSCOnDestination"},
    {"UseOnDestinations", &TDmPSCOptions::UseOnDestinations, "DmPSCOnDestinations"},
    {"UseOnFTPGet", &TDmPSCOptions::UseOnFTPGet, "DmPSCOnFTPGet"},
    {"UseOnTempFile", &TDmPSCOptions::UseOnTempFile, "DmPSCOnTempFile"},
};
