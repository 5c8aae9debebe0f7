#pragma once

#include "GlobalRegEx.h"
#include "RenameTables.h"
#include "StringList.h"

#include <QString>
#include <QVariant>
#include <QWidget>

class QCheckBox;
class QGroupBox;
class QPushButton;
class QRadioButton;
class TDmPSCVar;

// The two rename tables of a destination module and their sample texts, as
// its dialog edits them: the rename buttons open the rename dialogs on these
// copies, and only the dialog's own Save (SaveTo) hands them to the module,
// rows and stored lines alike. A dialog closed with Close changes nothing.
class TRenameTablesEdit {
public:
    TRegExTable File, Dir;
    QString FileCheck, DirCheck;
    // The rename dialogs were closed with their own Save.
    bool FileSaved = false, DirSaved = false;

    // A table the module holds in memory is taken as it is; otherwise its
    // stored lines are read, even while its switch is off, so that the rename
    // dialog shows them.
    template <class M>
    void LoadFrom(const M& m)
    {
        Load(File, FFileError, m.cdsRegexFile, *m.RegExFileData());
        Load(Dir, FDirError, m.cdsRegexDir, *m.RegExDirData());
        FileCheck = m.property("RegExFileCheck").toString();
        DirCheck = m.property("RegExDirCheck").toString();
        FileSaved = DirSaved = false;
    }
    // Stored lines that could not be read stay as they are unless their
    // table was saved in its rename dialog.
    template <class M>
    void SaveTo(M& m) const
    {
        m.setProperty("RegExFileCheck", FileCheck);
        m.setProperty("RegExDirCheck", DirCheck);
        Save(File, FileSaved || FFileError.isEmpty(), m.cdsRegexFile, *m.RegExFileData());
        Save(Dir, DirSaved || FDirError.isEmpty(), m.cdsRegexDir, *m.RegExDirData());
    }
    // Opens the file (or directory) rename dialog; vars: the rule's script
    // variables for the sample (may be null). True when it was saved.
    bool Run(bool dirs, QWidget* parent, const TDmPSCVar* vars = nullptr);

private:
    static void Load(TRegExTable& table, QString& error, const TRegExTable& memory, const TStringList& data);
    static void Save(const TRegExTable& table, bool write, TRegExTable& memory, TStringList& data);
    QString FFileError, FDirError;
};

// A connection module's rename parts as TRenameTablesEdit reads them: its
// stored lines, and its sample texts, kept in plain fields (RegExFileCheck,
// RegExDirCheck), answered as properties. The views built on it add the
// tables (cdsRegexFile, cdsRegexDir).
template <class M>
class TRenameSampleView {
public:
    explicit TRenameSampleView(M& m) : Module(m) {}
    M& Module;
    TStringList* RegExFileData() const { return Module.RegExFileData(); }
    TStringList* RegExDirData() const { return Module.RegExDirData(); }
    QString RegExFileCheck() const { return Module.RegExFileCheck; }
    QString RegExDirCheck() const { return Module.RegExDirCheck; }
    void SetRegExFileCheck(const QString& v) const { Module.RegExFileCheck = v; }
    void SetRegExDirCheck(const QString& v) const { Module.RegExDirCheck = v; }
    QVariant property(const char* name) const
    {
        if (qstrcmp(name, "RegExFileCheck") == 0) return RegExFileCheck();
        if (qstrcmp(name, "RegExDirCheck") == 0) return RegExDirCheck();
        return QVariant();
    }
    bool setProperty(const char* name, const QVariant& v) const
    {
        if (qstrcmp(name, "RegExFileCheck") == 0) SetRegExFileCheck(v.toString());
        else if (qstrcmp(name, "RegExDirCheck") == 0) SetRegExDirCheck(v.toString());
        else return false;
        return true;
    }
};

// Which boxes a dialog's Rename tab has, and the names of its directory
// controls ("Dirs" in the folder and mail dialogs, "SubDirs" in ZIP and HTTP).
struct TRenamePageSetup {
    bool DelBoxes = true;    // "Delete Extention", "Delete Prefix"
    bool DirIfExist = true;  // "Only if Destination Subdirectory Exists"
    bool SubDirNames = false;
};

// The "Rename" tab of the destination dialogs: filename case, the file and
// directory rename switches and the rename buttons over TRenameTablesEdit.
// The switches are the module's published properties RegExFile,
// DelExtention, DelPrefix, RegExDir, RegExDirIfExist and CaseId.
class TRenamePage : public QWidget {
    Q_OBJECT
public:
    explicit TRenamePage(const TRenamePageSetup& setup = {}, QWidget* parent = nullptr);

    QGroupBox* rgpFilenameCase;
    QRadioButton* rbCase[3];
    QCheckBox* cbxRenameFiles;
    QCheckBox* cbxDelExtention = nullptr;
    QCheckBox* cbxDelPrefix = nullptr;
    QCheckBox* cbxRenameDirs;  // "cbxRenameDirs" or "cbxRenameSubDirs"
    QCheckBox* cbxRenameDirsIfExist = nullptr;
    QPushButton* btnRenameFileFilterSetup;
    QPushButton* btnRenameDirFilterSetup;  // "btnRenameDirFilterSetup" or "btnRenameSubDirFilterSetup"
    TRenameTablesEdit Tables;
    // The rule's script variables for the samples of the rename dialogs.
    const TDmPSCVar* Vars = nullptr;

    int CaseId() const;
    void LoadSwitches(const QObject* module);
    void SaveSwitches(QObject* module) const;
    template <class M>
    void LoadFrom(const M& m)
    {
        LoadSwitches(&m);
        Tables.LoadFrom(m);
    }
    template <class M>
    void SaveTo(M& m) const
    {
        Tables.SaveTo(m);
        SaveSwitches(&m);
    }
};

// Gives the Rename tab of a destination dialog the rule's script variables,
// which the live samples of its rename dialogs expand.
void GiveRenameVars(QWidget& dialog, const TDmPSCVar* vars);
