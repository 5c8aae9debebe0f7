/*
 * Holds the settings of a sub-folder filter as Qt properties, together with the working state of a
 * scan. Behind each property is a getter and a setter over one private field, and the setters
 * store the value as given: no range check, no signal, no effect on other fields. The mask lists,
 * the scan counter and the folder list are not properties, so code that walks the properties does
 * not see them. Other code fills them: the name texts are set first, the masks are then built from
 * them, and only after that can folder names be tested.
 */
#pragma once

#include "Persistent.h"
#include "StringList.h"
#include "UnitFiltersMasks.h"

#include <QString>

#include <memory>

// A rule's sub-folder filter, stored under the rule's key root as "DmDF":
// which sub-folders a scan enters and takes files from.
class TDmDirFilter : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(bool IncSub READ IncSub WRITE SetIncSub)
    Q_PROPERTY(bool InclEmptySub READ InclEmptySub WRITE SetInclEmptySub)
    Q_PROPERTY(bool DelEmptySub READ DelEmptySub WRITE SetDelEmptySub)
    Q_PROPERTY(bool ExclRoot READ ExclRoot WRITE SetExclRoot)
    Q_PROPERTY(int SubScanDepth READ SubScanDepth WRITE SetSubScanDepth)
    Q_PROPERTY(int SubFilterDepth READ SubFilterDepth WRITE SetSubFilterDepth)
    Q_PROPERTY(QString InclCheck READ InclCheck WRITE SetInclCheck)
    Q_PROPERTY(QString ExclCheck READ ExclCheck WRITE SetExclCheck)
    Q_PROPERTY(int RescanAfter READ RescanAfter WRITE SetRescanAfter)
    Q_PROPERTY(bool UseStabilize READ UseStabilize WRITE SetUseStabilize)
    Q_PROPERTY(int SubDirSearchMode READ SubDirSearchMode WRITE SetSubDirSearchMode)
    Q_PROPERTY(QString InclName READ InclName WRITE SetInclName)
    Q_PROPERTY(bool InclDateOlder READ InclDateOlder WRITE SetInclDateOlder)
    Q_PROPERTY(int InclDateOlderMinutes READ InclDateOlderMinutes WRITE SetInclDateOlderMinutes)
    Q_PROPERTY(int InclDateOlderHours READ InclDateOlderHours WRITE SetInclDateOlderHours)
    Q_PROPERTY(int InclDateOlderDays READ InclDateOlderDays WRITE SetInclDateOlderDays)
    Q_PROPERTY(bool InclDateYounger READ InclDateYounger WRITE SetInclDateYounger)
    Q_PROPERTY(int InclDateYoungerMinutes READ InclDateYoungerMinutes WRITE SetInclDateYoungerMinutes)
    Q_PROPERTY(int InclDateYoungerHours READ InclDateYoungerHours WRITE SetInclDateYoungerHours)
    Q_PROPERTY(int InclDateYoungerDays READ InclDateYoungerDays WRITE SetInclDateYoungerDays)
    Q_PROPERTY(int InclDateType READ InclDateType WRITE SetInclDateType)
    Q_PROPERTY(int InclDateRef READ InclDateRef WRITE SetInclDateRef)
    Q_PROPERTY(bool InclSizeLarger READ InclSizeLarger WRITE SetInclSizeLarger)
    Q_PROPERTY(int InclSizeLargerMB READ InclSizeLargerMB WRITE SetInclSizeLargerMB)
    Q_PROPERTY(int InclSizeLargerKB READ InclSizeLargerKB WRITE SetInclSizeLargerKB)
    Q_PROPERTY(int InclSizeLargerB READ InclSizeLargerB WRITE SetInclSizeLargerB)
    Q_PROPERTY(bool InclSizeSmaller READ InclSizeSmaller WRITE SetInclSizeSmaller)
    Q_PROPERTY(int InclSizeSmallerMB READ InclSizeSmallerMB WRITE SetInclSizeSmallerMB)
    Q_PROPERTY(int InclSizeSmallerKB READ InclSizeSmallerKB WRITE SetInclSizeSmallerKB)
    Q_PROPERTY(int InclSizeSmallerB READ InclSizeSmallerB WRITE SetInclSizeSmallerB)
    Q_PROPERTY(QString ExclName READ ExclName WRITE SetExclName)
    Q_PROPERTY(bool ExclDateOlder READ ExclDateOlder WRITE SetExclDateOlder)
    Q_PROPERTY(int ExclDateOlderMinutes READ ExclDateOlderMinutes WRITE SetExclDateOlderMinutes)
    Q_PROPERTY(int ExclDateOlderHours READ ExclDateOlderHours WRITE SetExclDateOlderHours)
    Q_PROPERTY(int ExclDateOlderDays READ ExclDateOlderDays WRITE SetExclDateOlderDays)
    Q_PROPERTY(bool ExclDateYounger READ ExclDateYounger WRITE SetExclDateYounger)
    Q_PROPERTY(int ExclDateYoungerMinutes READ ExclDateYoungerMinutes WRITE SetExclDateYoungerMinutes)
    Q_PROPERTY(int ExclDateYoungerHours READ ExclDateYoungerHours WRITE SetExclDateYoungerHours)
    Q_PROPERTY(int ExclDateYoungerDays READ ExclDateYoungerDays WRITE SetExclDateYoungerDays)
    Q_PROPERTY(int ExclDateType READ ExclDateType WRITE SetExclDateType)
    Q_PROPERTY(int ExclDateRef READ ExclDateRef WRITE SetExclDateRef)
    Q_PROPERTY(bool ExclSizeLarger READ ExclSizeLarger WRITE SetExclSizeLarger)
    Q_PROPERTY(int ExclSizeLargerMB READ ExclSizeLargerMB WRITE SetExclSizeLargerMB)
    Q_PROPERTY(int ExclSizeLargerKB READ ExclSizeLargerKB WRITE SetExclSizeLargerKB)
    Q_PROPERTY(int ExclSizeLargerB READ ExclSizeLargerB WRITE SetExclSizeLargerB)
    Q_PROPERTY(bool ExclSizeSmaller READ ExclSizeSmaller WRITE SetExclSizeSmaller)
    Q_PROPERTY(int ExclSizeSmallerMB READ ExclSizeSmallerMB WRITE SetExclSizeSmallerMB)
    Q_PROPERTY(int ExclSizeSmallerKB READ ExclSizeSmallerKB WRITE SetExclSizeSmallerKB)
    Q_PROPERTY(int ExclSizeSmallerB READ ExclSizeSmallerB WRITE SetExclSizeSmallerB)
    Q_PROPERTY(bool ExclInUse READ ExclInUse WRITE SetExclInUse)
    Q_PROPERTY(bool ExclLocked READ ExclLocked WRITE SetExclLocked)
    Q_PROPERTY(int ExclLockedDatabase READ ExclLockedDatabase WRITE SetExclLockedDatabase)
public:
    // Q_INVOKABLE lets Qt create a filter from its meta-object with QMetaObject::newInstance. The
    // explicit keeps a bare QObject pointer from turning silently into a filter.
    Q_INVOKABLE explicit TDmDirFilter(QObject* parent = nullptr);
    // Frees the folder list through its unique_ptr, so a pointer taken from CreatePaths() must not
    // be used after this.
    ~TDmDirFilter() override;

    // Qt's meta-object finds a value by its property name, not by the field name, so renaming a
    // property breaks code that looks it up by string.
    bool IncSub() const { return FIncSub; }
    void SetIncSub(bool value) { FIncSub = value; }
    // InclEmptySub and DelEmptySub are separate switches: setting one does not clear the other, so
    // the code that reads them must cope with both being on.
    bool InclEmptySub() const { return FInclEmptySub; }
    void SetInclEmptySub(bool value) { FInclEmptySub = value; }
    bool DelEmptySub() const { return FDelEmptySub; }
    void SetDelEmptySub(bool value) { FDelEmptySub = value; }
    bool ExclRoot() const { return FExclRoot; }
    void SetExclRoot(bool value) { FExclRoot = value; }
    // The two depths are independent numbers and neither limits the other. Any int is kept, also a
    // negative one, so range rules belong to the code that reads them.
    int SubScanDepth() const { return FSubScanDepth; }
    void SetSubScanDepth(int value) { FSubScanDepth = value; }
    int SubFilterDepth() const { return FSubFilterDepth; }
    void SetSubFilterDepth(int value) { FSubFilterDepth = value; }
    // Returned by value, which is cheap because QString shares its data until a copy is changed. A
    // caller's copy does not follow later SetInclCheck calls.
    QString InclCheck() const { return FInclCheck; }
    void SetInclCheck(const QString& value) { FInclCheck = value; }
    QString ExclCheck() const { return FExclCheck; }
    void SetExclCheck(const QString& value) { FExclCheck = value; }
    // The setting that goes with the running count in RescanAfterValue. Changing it leaves the
    // count alone: lowering it from 10 to 3 while the count is 5 leaves the count at 5, so a
    // reader should not expect to meet the exact limit.
    int RescanAfter() const { return FRescanAfter; }
    void SetRescanAfter(int value) { FRescanAfter = value; }
    bool UseStabilize() const { return FUseStabilize; }
    void SetUseStabilize(bool value) { FUseStabilize = value; }
    // A plain int rather than an enum, so a number outside the expected modes gets through here
    // and must be handled where the mode is used.
    int SubDirSearchMode() const { return FSubDirSearchMode; }
    void SetSubDirSearchMode(int value) { FSubDirSearchMode = value; }
    // The source text of the include masks; InclMasks holds its compiled form.
    QString InclName() const { return FInclName; }
    // Does not touch FInclMasks: after a change the masks still belong to the old text until the
    // list is cleared and built again.
    void SetInclName(const QString& value) { FInclName = value; }
    // The switch is kept apart from its amounts. With 3 days set, SetInclDateOlder(false) leaves
    // the 3 in place, and switching it on again brings the same limit back.
    bool InclDateOlder() const { return FInclDateOlder; }
    void SetInclDateOlder(bool value) { FInclDateOlder = value; }
    // Minutes, hours and days are three separate parts and nothing carries over between them: 90
    // minutes stays 90 minutes with 0 hours, so a reader has to combine all three.
    int InclDateOlderMinutes() const { return FInclDateOlderMinutes; }
    void SetInclDateOlderMinutes(int value) { FInclDateOlderMinutes = value; }
    int InclDateOlderHours() const { return FInclDateOlderHours; }
    void SetInclDateOlderHours(int value) { FInclDateOlderHours = value; }
    int InclDateOlderDays() const { return FInclDateOlderDays; }
    void SetInclDateOlderDays(int value) { FInclDateOlderDays = value; }
    // Has its own switch and amounts, so the older and the younger test can be on at the same
    // time. Nothing here checks that the two limits leave room for a match.
    bool InclDateYounger() const { return FInclDateYounger; }
    void SetInclDateYounger(bool value) { FInclDateYounger = value; }
    int InclDateYoungerMinutes() const { return FInclDateYoungerMinutes; }
    void SetInclDateYoungerMinutes(int value) { FInclDateYoungerMinutes = value; }
    int InclDateYoungerHours() const { return FInclDateYoungerHours; }
    void SetInclDateYoungerHours(int value) { FInclDateYoungerHours = value; }
    int InclDateYoungerDays() const { return FInclDateYoungerDays; }
    void SetInclDateYoungerDays(int value) { FInclDateYoungerDays = value; }
    // There is one InclDateType and one InclDateRef for the whole include side, so changing either
    // affects the older and the younger settings together.
    int InclDateType() const { return FInclDateType; }
    void SetInclDateType(int value) { FInclDateType = value; }
    int InclDateRef() const { return FInclDateRef; }
    void SetInclDateRef(int value) { FInclDateRef = value; }
    // The size limit follows the pattern of the dates: a switch plus three parts without carry.
    // 2000 set as KB stays 2000 KB and leaves MB at 0.
    bool InclSizeLarger() const { return FInclSizeLarger; }
    void SetInclSizeLarger(bool value) { FInclSizeLarger = value; }
    // Each part is an int, so code that turns MB into bytes needs a wider type: 2048 MB is already
    // 2147483648 bytes, one more than a 32-bit int holds.
    int InclSizeLargerMB() const { return FInclSizeLargerMB; }
    void SetInclSizeLargerMB(int value) { FInclSizeLargerMB = value; }
    int InclSizeLargerKB() const { return FInclSizeLargerKB; }
    void SetInclSizeLargerKB(int value) { FInclSizeLargerKB = value; }
    int InclSizeLargerB() const { return FInclSizeLargerB; }
    void SetInclSizeLargerB(int value) { FInclSizeLargerB = value; }
    // Independent of InclSizeLarger, with limits of its own; both can be on to describe a size
    // range.
    bool InclSizeSmaller() const { return FInclSizeSmaller; }
    void SetInclSizeSmaller(bool value) { FInclSizeSmaller = value; }
    int InclSizeSmallerMB() const { return FInclSizeSmallerMB; }
    void SetInclSizeSmallerMB(int value) { FInclSizeSmallerMB = value; }
    int InclSizeSmallerKB() const { return FInclSizeSmallerKB; }
    void SetInclSizeSmallerKB(int value) { FInclSizeSmallerKB = value; }
    int InclSizeSmallerB() const { return FInclSizeSmallerB; }
    void SetInclSizeSmallerB(int value) { FInclSizeSmallerB = value; }
    // The source text of ExclMasks. As with InclName, setting it does not rebuild the compiled
    // masks.
    QString ExclName() const { return FExclName; }
    void SetExclName(const QString& value) { FExclName = value; }
    // From here on the exclude side repeats the date and size settings of the include side in
    // fields of its own, so a change on one side never shows on the other.
    bool ExclDateOlder() const { return FExclDateOlder; }
    void SetExclDateOlder(bool value) { FExclDateOlder = value; }
    int ExclDateOlderMinutes() const { return FExclDateOlderMinutes; }
    void SetExclDateOlderMinutes(int value) { FExclDateOlderMinutes = value; }
    int ExclDateOlderHours() const { return FExclDateOlderHours; }
    void SetExclDateOlderHours(int value) { FExclDateOlderHours = value; }
    int ExclDateOlderDays() const { return FExclDateOlderDays; }
    void SetExclDateOlderDays(int value) { FExclDateOlderDays = value; }
    bool ExclDateYounger() const { return FExclDateYounger; }
    void SetExclDateYounger(bool value) { FExclDateYounger = value; }
    int ExclDateYoungerMinutes() const { return FExclDateYoungerMinutes; }
    void SetExclDateYoungerMinutes(int value) { FExclDateYoungerMinutes = value; }
    int ExclDateYoungerHours() const { return FExclDateYoungerHours; }
    void SetExclDateYoungerHours(int value) { FExclDateYoungerHours = value; }
    int ExclDateYoungerDays() const { return FExclDateYoungerDays; }
    void SetExclDateYoungerDays(int value) { FExclDateYoungerDays = value; }
    // Shared by the exclude side's older and younger settings, and separate from InclDateType.
    int ExclDateType() const { return FExclDateType; }
    void SetExclDateType(int value) { FExclDateType = value; }
    int ExclDateRef() const { return FExclDateRef; }
    void SetExclDateRef(int value) { FExclDateRef = value; }
    // Switch and parts are again stored apart, so an amount may be set while its switch is off;
    // check the switch before using the amounts.
    bool ExclSizeLarger() const { return FExclSizeLarger; }
    void SetExclSizeLarger(bool value) { FExclSizeLarger = value; }
    int ExclSizeLargerMB() const { return FExclSizeLargerMB; }
    void SetExclSizeLargerMB(int value) { FExclSizeLargerMB = value; }
    int ExclSizeLargerKB() const { return FExclSizeLargerKB; }
    void SetExclSizeLargerKB(int value) { FExclSizeLargerKB = value; }
    int ExclSizeLargerB() const { return FExclSizeLargerB; }
    void SetExclSizeLargerB(int value) { FExclSizeLargerB = value; }
    bool ExclSizeSmaller() const { return FExclSizeSmaller; }
    void SetExclSizeSmaller(bool value) { FExclSizeSmaller = value; }
    int ExclSizeSmallerMB() const { return FExclSizeSmallerMB; }
    void SetExclSizeSmallerMB(int value) { FExclSizeSmallerMB = value; }
    int ExclSizeSmallerKB() const { return FExclSizeSmallerKB; }
    void SetExclSizeSmallerKB(int value) { FExclSizeSmallerKB = value; }
    int ExclSizeSmallerB() const { return FExclSizeSmallerB; }
    void SetExclSizeSmallerB(int value) { FExclSizeSmallerB = value; }
    // Only the choice is stored; nothing in this class looks at a file to see whether it is in use
    // or locked.
    bool ExclInUse() const { return FExclInUse; }
    void SetExclInUse(bool value) { FExclInUse = value; }
    bool ExclLocked() const { return FExclLocked; }
    void SetExclLocked(bool value) { FExclLocked = value; }
    // Kept independently of ExclLocked: turning that switch off does not reset this number.
    int ExclLockedDatabase() const { return FExclLockedDatabase; }
    void SetExclLockedDatabase(int value) { FExclLockedDatabase = value; }

    // Compiled masks (not stored) from InclName (empty counts as "*") and ExclName.
    TMaskArray& InclMasks() { return FInclMasks; }
    // AnyMatches looks at built masks only, so a caller must also ask HasInvalid() here to keep
    // the rule that a broken exclude item excludes every name.
    TMaskArray& ExclMasks() { return FExclMasks; }
    // The const overloads let code test names through a const filter; filling the lists needs the
    // non-const ones above.
    const TMaskArray& InclMasks() const { return FInclMasks; }
    const TMaskArray& ExclMasks() const { return FExclMasks; }

    // Scans since the last sub-folder rescan (FTP and SFTP sources).
    int RescanAfterValue() const { return FRescanAfterValue; }
    // Counting up and starting again at 0 are both left to the caller; this class does not compare
    // the count with RescanAfter.
    void SetRescanAfterValue(int value) { FRescanAfterValue = value; }

    // Sub-folders met during a scan, one entry per folder keyed by its full
    // path, each owning a TCreatePathInfo. Keys compare case-sensitively:
    // two folders whose names differ only in case are two folders here.
    TStringList* CreatePaths() const { return FCreatePaths.get(); }

private:
    // The initialisers below are the settings of a fresh filter, since the constructor sets none
    // of them. Changing one changes the outcome wherever a property is never assigned.
    bool FIncSub = false;
    bool FInclEmptySub = false;
    bool FDelEmptySub = false;
    bool FExclRoot = false;
    int FSubScanDepth = 0;
    int FSubFilterDepth = 0;
    QString FInclCheck;
    QString FExclCheck;
    // The one setting that does not start as false, 0 or empty.
    int FRescanAfter = 1;
    bool FUseStabilize = false;
    int FSubDirSearchMode = 0;
    // Starts empty, which counts as "*", so a new filter does not restrict folders by name on the
    // include side.
    QString FInclName;
    bool FInclDateOlder = false;
    int FInclDateOlderMinutes = 0;
    int FInclDateOlderHours = 0;
    int FInclDateOlderDays = 0;
    bool FInclDateYounger = false;
    int FInclDateYoungerMinutes = 0;
    int FInclDateYoungerHours = 0;
    int FInclDateYoungerDays = 0;
    // Starts at 0 like FInclDateRef, so 0 must remain a valid choice for code that reads a fresh
    // filter.
    int FInclDateType = 0;
    int FInclDateRef = 0;
    bool FInclSizeLarger = false;
    int FInclSizeLargerMB = 0;
    int FInclSizeLargerKB = 0;
    int FInclSizeLargerB = 0;
    bool FInclSizeSmaller = false;
    int FInclSizeSmallerMB = 0;
    int FInclSizeSmallerKB = 0;
    int FInclSizeSmallerB = 0;
    QString FExclName;
    bool FExclDateOlder = false;
    int FExclDateOlderMinutes = 0;
    int FExclDateOlderHours = 0;
    int FExclDateOlderDays = 0;
    bool FExclDateYounger = false;
    int FExclDateYoungerMinutes = 0;
    int FExclDateYoungerHours = 0;
    int FExclDateYoungerDays = 0;
    int FExclDateType = 0;
    int FExclDateRef = 0;
    bool FExclSizeLarger = false;
    int FExclSizeLargerMB = 0;
    int FExclSizeLargerKB = 0;
    int FExclSizeLargerB = 0;
    bool FExclSizeSmaller = false;
    int FExclSizeSmallerMB = 0;
    int FExclSizeSmallerKB = 0;
    int FExclSizeSmallerB = 0;
    bool FExclInUse = false;
    bool FExclLocked = false;
    int FExclLockedDatabase = 0;

    // Starts without masks, and AnyMatches is false on an empty list. The "*" meaning of an empty
    // InclName therefore has to come from the code that builds or reads this list.
    TMaskArray FInclMasks;
    TMaskArray FExclMasks;
    // Every new filter object starts counting from 0, as the count is not among the properties.
    int FRescanAfterValue = 0;
    // Sole owner of the list, created in the constructor and not replaced afterwards.
    // CreatePaths() only lends the pointer, so callers must not delete it.
    std::unique_ptr<TStringList> FCreatePaths;
};
