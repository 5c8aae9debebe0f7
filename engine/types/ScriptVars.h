#pragma once

#include "Persistent.h"

#include <QMutex>
#include <QString>

// One file-contents parameter of a rule: the text of a watched file, loaded
// at the moments its update mode names. Scripts, macros and filters on the
// rule's two threads read it while it may be reloaded, so the contents and
// the change stamp go through the object's lock.
class TFileContents : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString Filename READ Filename WRITE SetFilename)
    Q_PROPERTY(int UpdateMode READ UpdateMode WRITE SetUpdateMode)
    Q_PROPERTY(bool ClearIfFileNotExists READ ClearIfFileNotExists WRITE SetClearIfFileNotExists)
    Q_PROPERTY(bool ReloadWhenChanges READ ReloadWhenChanges WRITE SetReloadWhenChanges)
public:
    // Update modes as the editor names them.
    enum { umDisabled = 0, umOnStartup = 1, umOnRuleBegin = 2, umOnDestination = 3 };

    explicit TFileContents(QObject* parent = nullptr);

    QString Filename() const;
    void SetFilename(const QString& value);
    int UpdateMode() const;
    void SetUpdateMode(int value);
    bool ClearIfFileNotExists() const;
    void SetClearIfFileNotExists(bool value);
    bool ReloadWhenChanges() const;
    void SetReloadWhenChanges(bool value);

    QString FileContents() const;
    void SetFileContents(const QString& value);
    // Change stamp of the last load: per loaded file its CRC-32 as 8 upper-case hex digits and ";".
    QString CRC32() const;
    void SetCRC32(const QString& value);

    // The four settings and the contents; the stamp stays.
    void Assign(const TPersistent& source) override;

private:
    mutable QMutex FLock;
    QString FFilename;
    int FUpdateMode = umDisabled;
    bool FClearIfFileNotExists = false;
    bool FReloadWhenChanges = true;
    QString FFileContents;
    QString FCRC32;
};

// The script variables of one rule: five free strings and five file-contents
// parameters, shared by its scripts, macros, commands, filters and the SQL
// source on both rule threads. Every value is read and written under the
// object's lock, one value at a time.
class TDmPSCVar : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(TFileContents* FCA READ FCA)
    Q_PROPERTY(TFileContents* FCB READ FCB)
    Q_PROPERTY(TFileContents* FCC READ FCC)
    Q_PROPERTY(TFileContents* FCD READ FCD)
    Q_PROPERTY(TFileContents* FCE READ FCE)
public:
    explicit TDmPSCVar(QObject* parent = nullptr);

    TFileContents* FCA() const { return FFC[0]; }
    TFileContents* FCB() const { return FFC[1]; }
    TFileContents* FCC() const { return FFC[2]; }
    TFileContents* FCD() const { return FFC[3]; }
    TFileContents* FCE() const { return FFC[4]; }
    // Parameter by index 0 (FCA) to 4 (FCE); nullptr outside.
    TFileContents* FileContentsParam(int index) const;

    QString VarStringA() const { return GetVarString(0); }
    QString VarStringB() const { return GetVarString(1); }
    QString VarStringC() const { return GetVarString(2); }
    QString VarStringD() const { return GetVarString(3); }
    QString VarStringE() const { return GetVarString(4); }
    void SetVarStringA(const QString& v) { SetVarString(0, v); }
    void SetVarStringB(const QString& v) { SetVarString(1, v); }
    void SetVarStringC(const QString& v) { SetVarString(2, v); }
    void SetVarStringD(const QString& v) { SetVarString(3, v); }
    void SetVarStringE(const QString& v) { SetVarString(4, v); }
    // String by index 0 (A) to 4 (E); empty outside.
    QString GetVarString(int index) const;
    void SetVarString(int index, const QString& value);

    // Id of the destination about to be served ("ID0" at creation).
    QString VarDestinationID() const;
    void SetVarDestinationID(const QString& value);
    // The SQL source's query text after macro expansion.
    QString VarQuerySQLtxt() const;
    void SetVarQuerySQLtxt(const QString& value);
    // Number, from 1, of the SQL source's output file being written ("0" at creation).
    QString VarSourceFileOrder() const;
    void SetVarSourceFileOrder(const QString& value);

    // The five strings and the five file-contents parameters; the run-time fields stay.
    void Assign(const TPersistent& source) override;
    // Only the four settings of each file-contents parameter, under this
    // object's lock: the editor's save must not overwrite the strings and
    // contents that running scripts set meanwhile.
    void AssignParamSettings(const TDmPSCVar& source);

    // What a script sees of the variables: the five strings and the five
    // contents (FCA .. FCE), taken under the lock.
    struct TScriptValues {
        QString Strings[5];
        QString Contents[5];
    };
    TScriptValues ScriptValues() const;
    // Stores what a script run changed (after differs from before), all
    // under the object's lock. A value the run left alone is not written:
    // what a command or the other thread set meanwhile stays.
    void ApplyScriptChanges(const TScriptValues& before, const TScriptValues& after);

    // Loads every file-contents parameter whose UpdateMode equals mode (1 on
    // loading, 2 each cycle, 3 each file); info and errInfo are emptied
    // first and get items each ended by ";". Defined with the loaders in
    // the global helpers (GlobalFileContents.cpp): they need the macro
    // expander, which builds on this class.
    void UpdateUserParams(int mode, QString& info, QString& errInfo);
    // Loads one parameter (this object's macros expand its name); appends to both texts.
    void LoadFileContents(TFileContents& fc, QString& info, QString& errInfo) const;

private:
    mutable QMutex FLock;
    TFileContents* FFC[5];
    QString FVarString[5];
    QString FVarDestinationID = QStringLiteral("ID0");
    QString FVarQuerySQLtxt;
    QString FVarSourceFileOrder = QStringLiteral("0");
};
