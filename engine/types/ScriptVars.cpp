/*
 * Keeps a rule's script variables and file-contents parameters usable from several threads by
 * copying values in and out under a mutex. A script run takes a snapshot with ScriptValues(),
 * works on that copy, and hands the states before and after to ApplyScriptChanges(), which writes
 * back the differences alone. The variables object and each of its parameters have their own
 * mutex; where both are held, the variables object's is taken first. These mutexes are not
 * recursive, so code that holds one must use the fields directly, not the locking accessors of the
 * same object.
 */
#include "ScriptVars.h"

#include <QMutexLocker>

TFileContents::TFileContents(QObject* parent) : TPersistent(parent) {}

QString TFileContents::Filename() const
{
    QMutexLocker lock(&FLock);
    return FFilename;
}

void TFileContents::SetFilename(const QString& value)
{
    QMutexLocker lock(&FLock);
    FFilename = value;
}

int TFileContents::UpdateMode() const
{
    QMutexLocker lock(&FLock);
    return FUpdateMode;
}

void TFileContents::SetUpdateMode(int value)
{
    QMutexLocker lock(&FLock);
    FUpdateMode = value;
}

bool TFileContents::ClearIfFileNotExists() const
{
    QMutexLocker lock(&FLock);
    return FClearIfFileNotExists;
}

void TFileContents::SetClearIfFileNotExists(bool value)
{
    QMutexLocker lock(&FLock);
    FClearIfFileNotExists = value;
}

bool TFileContents::ReloadWhenChanges() const
{
    QMutexLocker lock(&FLock);
    return FReloadWhenChanges;
}

void TFileContents::SetReloadWhenChanges(bool value)
{
    QMutexLocker lock(&FLock);
    FReloadWhenChanges = value;
}

QString TFileContents::FileContents() const
{
    QMutexLocker lock(&FLock);
    return FFileContents;
}

// Leaves FCRC32 as it is; the stamp changes only through SetCRC32(), a separate call with its own
// locking.
void TFileContents::SetFileContents(const QString& value)
{
    QMutexLocker lock(&FLock);
    FFileContents = value;
}

QString TFileContents::CRC32() const
{
    QMutexLocker lock(&FLock);
    return FCRC32;
}

void TFileContents::SetCRC32(const QString& value)
{
    QMutexLocker lock(&FLock);
    FCRC32 = value;
}

void TFileContents::Assign(const TPersistent& source)
{
    if (&source == this) return;
    const auto* src = qobject_cast<const TFileContents*>(&source);
    // A source of another type has none of these fields, so the base class decides what happens.
    if (!src) {
        TPersistent::Assign(source);
        return;
    }
    // Copy out under the source's lock, then store under ours: never both at once.
    QString name, contents;
    int mode;
    bool clear, reload;
    {
        QMutexLocker lock(&src->FLock);
        name = src->FFilename;
        mode = src->FUpdateMode;
        clear = src->FClearIfFileNotExists;
        reload = src->FReloadWhenChanges;
        contents = src->FFileContents;
    }
    QMutexLocker lock(&FLock);
    FFilename = name;
    FUpdateMode = mode;
    FClearIfFileNotExists = clear;
    FReloadWhenChanges = reload;
    FFileContents = contents;
}

TDmPSCVar::TDmPSCVar(QObject* parent) : TPersistent(parent)
{
    // Passing this as parent ties the lifetime of the five parameters to this object; the class
    // has no delete of its own.
    for (auto& fc : FFC) fc = new TFileContents(this);
}

TFileContents* TDmPSCVar::FileContentsParam(int index) const
{
    // No lock is needed: the pointers are set in the constructor and not replaced here. The
    // parameter returned locks itself.
    return index >= 0 && index < 5 ? FFC[index] : nullptr;
}

QString TDmPSCVar::GetVarString(int index) const
{
    if (index < 0 || index >= 5) return {};
    QMutexLocker lock(&FLock);
    return FVarString[index];
}

void TDmPSCVar::SetVarString(int index, const QString& value)
{
    if (index < 0 || index >= 5) return;
    QMutexLocker lock(&FLock);
    FVarString[index] = value;
}

QString TDmPSCVar::VarDestinationID() const
{
    QMutexLocker lock(&FLock);
    return FVarDestinationID;
}

void TDmPSCVar::SetVarDestinationID(const QString& value)
{
    QMutexLocker lock(&FLock);
    FVarDestinationID = value;
}

QString TDmPSCVar::VarQuerySQLtxt() const
{
    QMutexLocker lock(&FLock);
    return FVarQuerySQLtxt;
}

void TDmPSCVar::SetVarQuerySQLtxt(const QString& value)
{
    QMutexLocker lock(&FLock);
    FVarQuerySQLtxt = value;
}

QString TDmPSCVar::VarSourceFileOrder() const
{
    QMutexLocker lock(&FLock);
    return FVarSourceFileOrder;
}

void TDmPSCVar::SetVarSourceFileOrder(const QString& value)
{
    QMutexLocker lock(&FLock);
    FVarSourceFileOrder = value;
}

void TDmPSCVar::Assign(const TPersistent& source)
{
    if (&source == this) return;
    const auto* src = qobject_cast<const TDmPSCVar*>(&source);
    if (!src) {
        TPersistent::Assign(source);
        return;
    }
    // The local copy lets the two locks be held in turn. Holding both could deadlock when two
    // threads assign a pair of objects to each other.
    QString strings[5];
    {
        QMutexLocker lock(&src->FLock);
        for (int i = 0; i < 5; ++i) strings[i] = src->FVarString[i];
    }
    {
        QMutexLocker lock(&FLock);
        for (int i = 0; i < 5; ++i) FVarString[i] = strings[i];
    }
    // Runs after FLock is released; each parameter is copied under its own locks, so strings and
    // parameters arrive in separate steps.
    for (int i = 0; i < 5; ++i) FFC[i]->Assign(*src->FFC[i]);
}

void TDmPSCVar::AssignParamSettings(const TDmPSCVar& source)
{
    if (&source == this) return;
    struct TSettings {
        QString Filename;
        int UpdateMode;
        bool Clear, Reload;
    } taken[5];
    // All settings are collected before this object's lock is taken, so nothing of the source is
    // locked while ours is held.
    for (int i = 0; i < 5; ++i) {
        const TFileContents* fc = source.FFC[i];
        taken[i] = {fc->Filename(), fc->UpdateMode(), fc->ClearIfFileNotExists(), fc->ReloadWhenChanges()};
    }
    QMutexLocker lock(&FLock);
    for (int i = 0; i < 5; ++i) {
        FFC[i]->SetFilename(taken[i].Filename);
        FFC[i]->SetUpdateMode(taken[i].UpdateMode);
        FFC[i]->SetClearIfFileNotExists(taken[i].Clear);
        FFC[i]->SetReloadWhenChanges(taken[i].Reload);
    }
}

TDmPSCVar::TScriptValues TDmPSCVar::ScriptValues() const
{
    TScriptValues values;
    QMutexLocker lock(&FLock);
    for (int i = 0; i < 5; ++i) {
        values.Strings[i] = FVarString[i];
        values.Contents[i] = FFC[i]->FileContents();
    }
    return values;
}

void TDmPSCVar::ApplyScriptChanges(const TScriptValues& before, const TScriptValues& after)
{
    QMutexLocker lock(&FLock);
    for (int i = 0; i < 5; ++i) {
        // Example: a run starts with "a", "b" and ends with "a", "c", while another thread sets
        // the first string to "x". The first compares equal and stays "x", the second becomes "c".
        // If both changed the same string, the script's value wins.
        if (after.Strings[i] != before.Strings[i]) FVarString[i] = after.Strings[i];
        if (after.Contents[i] != before.Contents[i]) FFC[i]->SetFileContents(after.Contents[i]);
    }
}
