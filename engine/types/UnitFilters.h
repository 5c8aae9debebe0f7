/*
 * Holds the settings of a file filter as Qt properties, together with the compiled masks and the
 * regular-expression object that go with them. The settings come in two parallel groups, Incl and
 * Excl, and the setters store one value each without checking it or updating anything else. Masks
 * are therefore a separate step: whoever changes a name text has to see to it that the matching
 * mask array is filled again. Code using the regular expression takes the filter's lock first,
 * best through the scoped guard at the end, which releases it on every way out.
 */
#pragma once

#include "DateUtils.h"
#include "Persistent.h"
#include "StringList.h"
#include "UnitFiltersDir.h"
#include "UnitFiltersMasks.h"
#include "UnitFiltersRegEx.h"

#include <QString>

#include <memory>
#include <mutex>

// A rule's file filter, stored under the rule's key root as "DmFF" and sent
// whole in remote-control messages: the settings that decide which files of a
// source a scan takes (the evaluation lives with the filter primitives of
// GlobalFilters.h). Plain values without a lock, except PerlRegEx: it keeps
// pattern, options and subject between calls, so every use of it lies
// between LockCS and UnlockCS (or inside a TFileFilterLock).
class TFileFilter : public TPersistent {
    Q_OBJECT
    Q_CLASSINFO("DateTimeProperties",
                "InclDateOlderAbs,InclDateYoungerAbs,ExclDateOlderAbs,ExclDateYoungerAbs")
    Q_PROPERTY(bool UseStabilize READ UseStabilize WRITE SetUseStabilize)
    Q_PROPERTY(bool InclEmpty READ InclEmpty WRITE SetInclEmpty)
    Q_PROPERTY(QString PreFixName READ PreFixName WRITE SetPreFixName)
    Q_PROPERTY(QString InclName READ InclName WRITE SetInclName)
    Q_PROPERTY(bool InclDateOlder READ InclDateOlder WRITE SetInclDateOlder)
    Q_PROPERTY(TDateTime InclDateOlderAbs READ InclDateOlderAbs WRITE SetInclDateOlderAbs)
    Q_PROPERTY(int InclDateOlderMinutes READ InclDateOlderMinutes WRITE SetInclDateOlderMinutes)
    Q_PROPERTY(int InclDateOlderHours READ InclDateOlderHours WRITE SetInclDateOlderHours)
    Q_PROPERTY(int InclDateOlderDays READ InclDateOlderDays WRITE SetInclDateOlderDays)
    Q_PROPERTY(bool InclDateYounger READ InclDateYounger WRITE SetInclDateYounger)
    Q_PROPERTY(TDateTime InclDateYoungerAbs READ InclDateYoungerAbs WRITE SetInclDateYoungerAbs)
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
    Q_PROPERTY(QString InclCheck READ InclCheck WRITE SetInclCheck)
    Q_PROPERTY(QString InclNameRegEx READ InclNameRegEx WRITE SetInclNameRegEx)
    Q_PROPERTY(int InclNameRegExOpt READ InclNameRegExOpt WRITE SetInclNameRegExOpt)
    Q_PROPERTY(QString InclRegCheck READ InclRegCheck WRITE SetInclRegCheck)
    Q_PROPERTY(bool InclUseUTC2Compare READ InclUseUTC2Compare WRITE SetInclUseUTC2Compare)
    Q_PROPERTY(int InclFCFileContentsId READ InclFCFileContentsId WRITE SetInclFCFileContentsId)
    Q_PROPERTY(bool InclFCAddFilePath READ InclFCAddFilePath WRITE SetInclFCAddFilePath)
    Q_PROPERTY(bool InclFCIgnoreEmpty READ InclFCIgnoreEmpty WRITE SetInclFCIgnoreEmpty)
    Q_PROPERTY(int InclTypes READ InclTypes WRITE SetInclTypes)
    Q_PROPERTY(QString ExclName READ ExclName WRITE SetExclName)
    Q_PROPERTY(bool ExclDateOlder READ ExclDateOlder WRITE SetExclDateOlder)
    Q_PROPERTY(TDateTime ExclDateOlderAbs READ ExclDateOlderAbs WRITE SetExclDateOlderAbs)
    Q_PROPERTY(int ExclDateOlderMinutes READ ExclDateOlderMinutes WRITE SetExclDateOlderMinutes)
    Q_PROPERTY(int ExclDateOlderHours READ ExclDateOlderHours WRITE SetExclDateOlderHours)
    Q_PROPERTY(int ExclDateOlderDays READ ExclDateOlderDays WRITE SetExclDateOlderDays)
    Q_PROPERTY(bool ExclDateYounger READ ExclDateYounger WRITE SetExclDateYounger)
    Q_PROPERTY(TDateTime ExclDateYoungerAbs READ ExclDateYoungerAbs WRITE SetExclDateYoungerAbs)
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
    Q_PROPERTY(QString ExclCheck READ ExclCheck WRITE SetExclCheck)
    Q_PROPERTY(QString ExclNameRegEx READ ExclNameRegEx WRITE SetExclNameRegEx)
    Q_PROPERTY(int ExclNameRegExOpt READ ExclNameRegExOpt WRITE SetExclNameRegExOpt)
    Q_PROPERTY(QString ExclRegCheck READ ExclRegCheck WRITE SetExclRegCheck)
    Q_PROPERTY(bool ExclUseUTC2Compare READ ExclUseUTC2Compare WRITE SetExclUseUTC2Compare)
    Q_PROPERTY(int ExclFCFileContentsId READ ExclFCFileContentsId WRITE SetExclFCFileContentsId)
    Q_PROPERTY(bool ExclFCAddFilePath READ ExclFCAddFilePath WRITE SetExclFCAddFilePath)
    Q_PROPERTY(bool ExclFCIgnoreEmpty READ ExclFCIgnoreEmpty WRITE SetExclFCIgnoreEmpty)
    Q_PROPERTY(int ExclTypes READ ExclTypes WRITE SetExclTypes)
    Q_PROPERTY(bool CheckArchivebit READ CheckArchivebit WRITE SetCheckArchivebit)
    Q_PROPERTY(bool RemoveReadOnlyBit READ RemoveReadOnlyBit WRITE SetRemoveReadOnlyBit)
    Q_PROPERTY(int ExtensionFilter READ ExtensionFilter WRITE SetExtensionFilter)
    Q_PROPERTY(TStringList* TypeExtensionsLst READ TypeExtensionsLst)
    Q_PROPERTY(int AddTypeExtensionId READ AddTypeExtensionId WRITE SetAddTypeExtensionId)
public:
    // Q_INVOKABLE lets Qt's meta-object system create a filter from its class at run time. The
    // constructor sets the four absolute dates to the current day, so a new filter does not keep
    // the zeros given at the fields.
    Q_INVOKABLE explicit TFileFilter(QObject* parent = nullptr);
    ~TFileFilter() override;

    // Published properties. PreFixName is read without leading blanks and
    // stored without trailing "*".
    bool UseStabilize() const { return FUseStabilize; }
    // Like the other inline setters, this stores the value without a lock, a range check or a
    // change signal. A new setting needs a field, a getter, a setter and a Q_PROPERTY line, since
    // code that walks the properties sees nothing else.
    void SetUseStabilize(bool value) { FUseStabilize = value; }
    bool InclEmpty() const { return FInclEmpty; }
    void SetInclEmpty(bool value) { FInclEmpty = value; }
    // What is read can differ from what was set: "  ab*" is stored as "  ab" and read as "ab".
    // Comparing the result with the text passed to the setter is therefore no test for a change.
    QString PreFixName() const;
    // Removes the whole run of stars at the end, so "***" leaves an empty prefix. A star in the
    // middle, as in "a*b", stays.
    void SetPreFixName(const QString& value);
    QString InclName() const { return FInclName; }
    // Changes the text alone. FInclMasks keeps what was compiled from the former text until
    // someone fills it again.
    void SetInclName(const QString& value) { FInclName = value; }
    bool InclDateOlder() const { return FInclDateOlder; }
    // The switch is separate from its values: turning it off leaves the date and the minutes,
    // hours and days as they are, so they are still there when it is turned on again.
    void SetInclDateOlder(bool value) { FInclDateOlder = value; }
    TDateTime InclDateOlderAbs() const { return FInclDateOlderAbs; }
    // The four TDateTime properties are also listed by name in the DateTimeProperties class info
    // above. That list is plain text the compiler does not check, so renaming one of them means
    // changing it there as well.
    void SetInclDateOlderAbs(TDateTime value) { FInclDateOlderAbs = value; }
    int InclDateOlderMinutes() const { return FInclDateOlderMinutes; }
    // Minutes, hours and days are stored as given, with no carrying over: 90 minutes stay 90 with
    // hours at 0 and do not turn into 1 hour and 30 minutes.
    void SetInclDateOlderMinutes(int value) { FInclDateOlderMinutes = value; }
    int InclDateOlderHours() const { return FInclDateOlderHours; }
    void SetInclDateOlderHours(int value) { FInclDateOlderHours = value; }
    int InclDateOlderDays() const { return FInclDateOlderDays; }
    void SetInclDateOlderDays(int value) { FInclDateOlderDays = value; }
    bool InclDateYounger() const { return FInclDateYounger; }
    // Independent of InclDateOlder: both switches can be on together, and no setter compares the
    // two limits with each other.
    void SetInclDateYounger(bool value) { FInclDateYounger = value; }
    TDateTime InclDateYoungerAbs() const { return FInclDateYoungerAbs; }
    void SetInclDateYoungerAbs(TDateTime value) { FInclDateYoungerAbs = value; }
    int InclDateYoungerMinutes() const { return FInclDateYoungerMinutes; }
    void SetInclDateYoungerMinutes(int value) { FInclDateYoungerMinutes = value; }
    int InclDateYoungerHours() const { return FInclDateYoungerHours; }
    void SetInclDateYoungerHours(int value) { FInclDateYoungerHours = value; }
    int InclDateYoungerDays() const { return FInclDateYoungerDays; }
    void SetInclDateYoungerDays(int value) { FInclDateYoungerDays = value; }
    int InclDateType() const { return FInclDateType; }
    // A plain number as far as this class goes; a value outside the expected choices is stored
    // too, so the code that reads it has to cope with that.
    void SetInclDateType(int value) { FInclDateType = value; }
    int InclDateRef() const { return FInclDateRef; }
    void SetInclDateRef(int value) { FInclDateRef = value; }
    bool InclSizeLarger() const { return FInclSizeLarger; }
    // Switches the lower size limit, whose amount is spread over the three numbers that follow;
    // setting an amount does not turn the switch on.
    void SetInclSizeLarger(bool value) { FInclSizeLarger = value; }
    int InclSizeLargerMB() const { return FInclSizeLargerMB; }
    // The three parts are kept apart, so 2048 KB stays 2048 KB with MB at 0. Code that joins them
    // into bytes needs 64-bit arithmetic: 2048 MB at 1024 * 1024 bytes each are 2147483648, one
    // more than a 32-bit int can hold.
    void SetInclSizeLargerMB(int value) { FInclSizeLargerMB = value; }
    int InclSizeLargerKB() const { return FInclSizeLargerKB; }
    void SetInclSizeLargerKB(int value) { FInclSizeLargerKB = value; }
    int InclSizeLargerB() const { return FInclSizeLargerB; }
    void SetInclSizeLargerB(int value) { FInclSizeLargerB = value; }
    bool InclSizeSmaller() const { return FInclSizeSmaller; }
    // Has its own three amounts, not shared with InclSizeLarger, so a range is expressed by
    // turning both switches on.
    void SetInclSizeSmaller(bool value) { FInclSizeSmaller = value; }
    int InclSizeSmallerMB() const { return FInclSizeSmallerMB; }
    void SetInclSizeSmallerMB(int value) { FInclSizeSmallerMB = value; }
    int InclSizeSmallerKB() const { return FInclSizeSmallerKB; }
    void SetInclSizeSmallerKB(int value) { FInclSizeSmallerKB = value; }
    int InclSizeSmallerB() const { return FInclSizeSmallerB; }
    void SetInclSizeSmallerB(int value) { FInclSizeSmallerB = value; }
    QString InclCheck() const { return FInclCheck; }
    void SetInclCheck(const QString& value) { FInclCheck = value; }
    QString InclNameRegEx() const { return FInclNameRegEx; }
    // Stores the pattern text only. FPerlRegEx is not given the pattern here, so this call needs
    // no LockCS().
    void SetInclNameRegEx(const QString& value) { FInclNameRegEx = value; }
    int InclNameRegExOpt() const { return FInclNameRegExOpt; }
    // Kept apart from the pattern: a new pattern does not reset the options, and they have to be
    // set on their own.
    void SetInclNameRegExOpt(int value) { FInclNameRegExOpt = value; }
    QString InclRegCheck() const { return FInclRegCheck; }
    void SetInclRegCheck(const QString& value) { FInclRegCheck = value; }
    bool InclUseUTC2Compare() const { return FInclUseUTC2Compare; }
    void SetInclUseUTC2Compare(bool value) { FInclUseUTC2Compare = value; }
    int InclFCFileContentsId() const { return FInclFCFileContentsId; }
    // A number, not a pointer: the filter holds no link to a file-contents object and so has no
    // say in how long one lives.
    void SetInclFCFileContentsId(int value) { FInclFCFileContentsId = value; }
    bool InclFCAddFilePath() const { return FInclFCAddFilePath; }
    void SetInclFCAddFilePath(bool value) { FInclFCAddFilePath = value; }
    bool InclFCIgnoreEmpty() const { return FInclFCIgnoreEmpty; }
    void SetInclFCIgnoreEmpty(bool value) { FInclFCIgnoreEmpty = value; }
    int InclTypes() const { return FInclTypes; }
    void SetInclTypes(int value) { FInclTypes = value; }
    QString ExclName() const { return FExclName; }
    // As with InclName, the text and its compiled form are separate; FExclMasks is unchanged after
    // this call.
    void SetExclName(const QString& value) { FExclName = value; }
    bool ExclDateOlder() const { return FExclDateOlder; }
    // Here begin the exclusion settings. They have fields of their own throughout, so changing an
    // Incl value never alters its Excl counterpart.
    void SetExclDateOlder(bool value) { FExclDateOlder = value; }
    TDateTime ExclDateOlderAbs() const { return FExclDateOlderAbs; }
    void SetExclDateOlderAbs(TDateTime value) { FExclDateOlderAbs = value; }
    int ExclDateOlderMinutes() const { return FExclDateOlderMinutes; }
    // Stored as given, like the inclusion side: 36 hours stay 36 with days at 0.
    void SetExclDateOlderMinutes(int value) { FExclDateOlderMinutes = value; }
    int ExclDateOlderHours() const { return FExclDateOlderHours; }
    void SetExclDateOlderHours(int value) { FExclDateOlderHours = value; }
    int ExclDateOlderDays() const { return FExclDateOlderDays; }
    void SetExclDateOlderDays(int value) { FExclDateOlderDays = value; }
    bool ExclDateYounger() const { return FExclDateYounger; }
    void SetExclDateYounger(bool value) { FExclDateYounger = value; }
    TDateTime ExclDateYoungerAbs() const { return FExclDateYoungerAbs; }
    void SetExclDateYoungerAbs(TDateTime value) { FExclDateYoungerAbs = value; }
    int ExclDateYoungerMinutes() const { return FExclDateYoungerMinutes; }
    void SetExclDateYoungerMinutes(int value) { FExclDateYoungerMinutes = value; }
    int ExclDateYoungerHours() const { return FExclDateYoungerHours; }
    void SetExclDateYoungerHours(int value) { FExclDateYoungerHours = value; }
    int ExclDateYoungerDays() const { return FExclDateYoungerDays; }
    void SetExclDateYoungerDays(int value) { FExclDateYoungerDays = value; }
    int ExclDateType() const { return FExclDateType; }
    void SetExclDateType(int value) { FExclDateType = value; }
    int ExclDateRef() const { return FExclDateRef; }
    void SetExclDateRef(int value) { FExclDateRef = value; }
    bool ExclSizeLarger() const { return FExclSizeLarger; }
    void SetExclSizeLarger(bool value) { FExclSizeLarger = value; }
    int ExclSizeLargerMB() const { return FExclSizeLargerMB; }
    // The same split into MB, KB and B as for inclusion, again without carrying over, so the sum
    // must be formed in 64 bits here too.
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
    bool ExclInUse() const { return FExclInUse; }
    void SetExclInUse(bool value) { FExclInUse = value; }
    bool ExclLocked() const { return FExclLocked; }
    void SetExclLocked(bool value) { FExclLocked = value; }
    int ExclLockedDatabase() const { return FExclLockedDatabase; }
    void SetExclLockedDatabase(int value) { FExclLockedDatabase = value; }
    QString ExclCheck() const { return FExclCheck; }
    void SetExclCheck(const QString& value) { FExclCheck = value; }
    QString ExclNameRegEx() const { return FExclNameRegEx; }
    // The exclusion pattern has its own text and options, but there is only one TPerlRegEx per
    // filter. Code that uses it for both patterns has to load the right one each time, within one
    // locked stretch.
    void SetExclNameRegEx(const QString& value) { FExclNameRegEx = value; }
    int ExclNameRegExOpt() const { return FExclNameRegExOpt; }
    void SetExclNameRegExOpt(int value) { FExclNameRegExOpt = value; }
    QString ExclRegCheck() const { return FExclRegCheck; }
    void SetExclRegCheck(const QString& value) { FExclRegCheck = value; }
    bool ExclUseUTC2Compare() const { return FExclUseUTC2Compare; }
    void SetExclUseUTC2Compare(bool value) { FExclUseUTC2Compare = value; }
    int ExclFCFileContentsId() const { return FExclFCFileContentsId; }
    void SetExclFCFileContentsId(int value) { FExclFCFileContentsId = value; }
    bool ExclFCAddFilePath() const { return FExclFCAddFilePath; }
    void SetExclFCAddFilePath(bool value) { FExclFCAddFilePath = value; }
    bool ExclFCIgnoreEmpty() const { return FExclFCIgnoreEmpty; }
    void SetExclFCIgnoreEmpty(bool value) { FExclFCIgnoreEmpty = value; }
    int ExclTypes() const { return FExclTypes; }
    void SetExclTypes(int value) { FExclTypes = value; }
    bool CheckArchivebit() const { return FCheckArchivebit; }
    void SetCheckArchivebit(bool value) { FCheckArchivebit = value; }
    bool RemoveReadOnlyBit() const { return FRemoveReadOnlyBit; }
    void SetRemoveReadOnlyBit(bool value) { FRemoveReadOnlyBit = value; }
    int ExtensionFilter() const { return FExtensionFilter; }
    void SetExtensionFilter(int value) { FExtensionFilter = value; }
    // Hands out the filter's own list, not a copy. There is no setter, so the contents are changed
    // in place; the caller must not delete the list or keep the pointer longer than the filter
    // lives.
    TStringList* TypeExtensionsLst() const { return FTypeExtensionsLst.get(); }
    int AddTypeExtensionId() const { return FAddTypeExtensionId; }
    void SetAddTypeExtensionId(int value) { FAddTypeExtensionId = value; }

    // Compiled masks (not stored): from InclName (empty counts as "*") and
    // ExclName, and the pair used for downloads in the rule's temporary folder.
    TMaskArray& InclMasks() { return FInclMasks; }
    TMaskArray& ExclMasks() { return FExclMasks; }
    // Kept apart from the normal pair, so filling the masks for the temporary folder leaves
    // InclMasks() and ExclMasks() usable as they are.
    TMaskArray& InclTmpMasks() { return FInclTmpMasks; }
    TMaskArray& ExclTmpMasks() { return FExclTmpMasks; }
    // Chosen by the compiler when the filter is const, so code that only evaluates a filter can
    // read the masks but not change them.
    const TMaskArray& InclMasks() const { return FInclMasks; }
    const TMaskArray& ExclMasks() const { return FExclMasks; }
    const TMaskArray& InclTmpMasks() const { return FInclTmpMasks; }
    const TMaskArray& ExclTmpMasks() const { return FExclTmpMasks; }

    // The filter's own regular-expression object; use it only under the lock.
    TPerlRegEx* PerlRegEx() const { return FPerlRegEx.get(); }
    // Const, so that code with a const filter can lock it. The same thread may lock again, but
    // needs one UnlockCS() for each LockCS(). The property accessors do not take this lock, so
    // holding it does not keep another thread from changing a setting.
    void LockCS() const { FLock.lock(); }
    // Must run on the thread that called LockCS(); the mutex belongs to that thread.
    void UnlockCS() const { FLock.unlock(); }

private:
    // The initial values below describe a filter with its limits off: switches are false and
    // numbers 0, apart from the two regular-expression options and FRemoveReadOnlyBit.
    bool FUseStabilize = false;
    bool FInclEmpty = false;
    // Holds the text after the stars were cut but with any leading blanks; read it through
    // PreFixName(), which drops them.
    QString FPreFixName;
    QString FInclName;
    bool FInclDateOlder = false;
    // The 0 lasts only until the constructor body runs, which replaces it with the current day, as
    // for the other three dates.
    TDateTime FInclDateOlderAbs = 0;
    int FInclDateOlderMinutes = 0;
    int FInclDateOlderHours = 0;
    int FInclDateOlderDays = 0;
    bool FInclDateYounger = false;
    TDateTime FInclDateYoungerAbs = 0;
    int FInclDateYoungerMinutes = 0;
    int FInclDateYoungerHours = 0;
    int FInclDateYoungerDays = 0;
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
    QString FInclCheck;
    QString FInclNameRegEx;
    // Starts at 3, not 0, and so does the exclusion counterpart; a filter whose options are not
    // set uses this value.
    int FInclNameRegExOpt = 3;
    QString FInclRegCheck;
    bool FInclUseUTC2Compare = false;
    int FInclFCFileContentsId = 0;
    bool FInclFCAddFilePath = false;
    bool FInclFCIgnoreEmpty = false;
    int FInclTypes = 0;
    QString FExclName;
    bool FExclDateOlder = false;
    TDateTime FExclDateOlderAbs = 0;
    int FExclDateOlderMinutes = 0;
    int FExclDateOlderHours = 0;
    int FExclDateOlderDays = 0;
    bool FExclDateYounger = false;
    TDateTime FExclDateYoungerAbs = 0;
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
    QString FExclCheck;
    QString FExclNameRegEx;
    int FExclNameRegExOpt = 3;
    QString FExclRegCheck;
    bool FExclUseUTC2Compare = false;
    int FExclFCFileContentsId = 0;
    bool FExclFCAddFilePath = false;
    bool FExclFCIgnoreEmpty = false;
    int FExclTypes = 0;
    bool FCheckArchivebit = false;
    // The one switch that starts as true. Settings read from a place that lacks this entry leave
    // it on unless the reader sets it.
    bool FRemoveReadOnlyBit = true;
    int FExtensionFilter = 0;
    // Created in the constructor's initializer list and not replaced afterwards, so the pointer
    // given out by TypeExtensionsLst() stays the same for the filter's lifetime.
    std::unique_ptr<TStringList> FTypeExtensionsLst;
    int FAddTypeExtensionId = 0;

    // The four mask arrays have no Q_PROPERTY, so code that goes through the properties passes
    // them by. After the settings are loaded that way, the masks still have to be compiled.
    TMaskArray FInclMasks;
    TMaskArray FExclMasks;
    TMaskArray FInclTmpMasks;
    TMaskArray FExclTmpMasks;
    // Owned by the filter and shared by all its users. One thread's pattern or subject would
    // overwrite another's without the lock below.
    std::unique_ptr<TPerlRegEx> FPerlRegEx;
    // Mutable so that the const LockCS() and UnlockCS() can use it, and recursive so that a
    // function holding the lock can call another that takes it too.
    mutable std::recursive_mutex FLock;
};

// Holds a file filter's lock for a scope (LockCS ... UnlockCS in a finally).
class TFileFilterLock {
public:
    // Blocks until the lock is free. The guard needs a name: an unnamed temporary would release
    // the lock at the end of its own statement.
    explicit TFileFilterLock(const TFileFilter& filter) : FFilter(filter) { FFilter.LockCS(); }
    // Also runs on an early return or an exception, so the number of locks and unlocks stays
    // equal.
    ~TFileFilterLock() { FFilter.UnlockCS(); }
    // A copy would unlock in its destructor without having locked, one UnlockCS() too many.
    TFileFilterLock(const TFileFilterLock&) = delete;
    TFileFilterLock& operator=(const TFileFilterLock&) = delete;

private:
    // A reference only, so the filter has to outlive the guard.
    const TFileFilter& FFilter;
};
