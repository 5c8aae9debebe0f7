#pragma once

#include "Persistent.h"
#include "RuleInterfaces.h"

#include <QString>

class TDmRule;
#include "UnitTypesSmall.h"

// A rule's backup copy of each file before delivery ("DmBackup"). The copy
// is written under a temporary name, verified there (when verification is
// on) and renamed when complete, so neither an interrupted backup nor one
// that fails its check leaves a file behind or costs the previous backup.
class TDmBackup : public TPersistent, public IRuleBackup {
    Q_OBJECT
    Q_PROPERTY(TDmVerify* Verify READ Verify)
    Q_PROPERTY(QString Path READ Path WRITE SetPath)
    Q_PROPERTY(bool Active READ Active WRITE SetActive)
    Q_PROPERTY(bool SubDir READ SubDir WRITE SetSubDir)
    Q_PROPERTY(QString SubDirSetup READ SubDirSetup WRITE SetSubDirSetup)
    Q_PROPERTY(int Option READ Option WRITE SetOption)
    Q_PROPERTY(int FirstExt READ FirstExtValue WRITE SetFirstExt)
    Q_PROPERTY(bool NoOutputOnFailure READ NoOutputOnFailure WRITE SetNoOutputOnFailure)
    Q_PROPERTY(int CopyFileFunction READ CopyFileFunction WRITE SetCopyFileFunction)
    Q_PROPERTY(int CopyFileBufSize READ CopyFileBufSize WRITE SetCopyFileBufSize)
    Q_PROPERTY(int ChunkSleep READ ChunkSleep WRITE SetChunkSleep)
public:
    // The owner rule logs, counts progress and is asked for stop requests.
    Q_INVOKABLE explicit TDmBackup(QObject* parent = nullptr);
    ~TDmBackup() override;

    TDmVerify* Verify() const { return FVerify; }
    // Read back trimmed, without double quotes.
    QString Path() const { return GetPath(); }
    void SetPath(const QString& value) { FPath = value; }
    bool Active() const override { return FActive; }
    void SetActive(bool value) { FActive = value; }
    bool SubDir() const { return FSubDir; }
    void SetSubDir(bool value) { FSubDir = value; }
    QString SubDirSetup() const { return FSubDirSetup; }
    void SetSubDirSetup(const QString& value) { FSubDirSetup = value; }
    int Option() const { return FOption; }
    void SetOption(int value) { FOption = value; }
    int FirstExtValue() const { return FFirstExt; }
    void SetFirstExt(int value) { FFirstExt = value; }
    bool NoOutputOnFailure() const override { return FNoOutputOnFailure; }
    void SetNoOutputOnFailure(bool value) { FNoOutputOnFailure = value; }
    int CopyFileFunction() const { return FCopyFileFunction; }
    void SetCopyFileFunction(int value) { FCopyFileFunction = value; }
    int CopyFileBufSize() const { return FCopyFileBufSize; }
    void SetCopyFileBufSize(int value) { FCopyFileBufSize = value; }
    int ChunkSleep() const { return FChunkSleep; }
    void SetChunkSleep(int value) { FChunkSleep = value; }

    // IRuleBackup
    QString GetPath() const override;
    bool FirstExt() const override { return FFirstExt != 0; }
    QString BackupSubFolder(TDmRule& rule, const TRuleFileInfo& file, const QString& outputName) override;
    // 1 copied, 0 failed, 2 not copied; outputName receives the name written.
    int BackupFile(const QString& inName, const QString& inFolder, QString& outputName,
                   const QString& outFolder, bool firstExt) override;
    bool VerifyCopy(TDmRule& rule, const TRuleFileInfo& file, const QString& inFile,
                    const QString& outFile) override;

    // The rule whose log, progress and stop request the copy uses (the
    // parent by default).
    void SetOwnerRule(TDmRule* rule) { FRule = rule; }

private:
    void Log(int level, const QString& text) const;
    TDmRule* Rule() const;
    // The check of a copy under its temporary name; checksum gets the copy's.
    bool VerifyTemporary(const QString& input, const QString& temp, const QString& output,
                         const QString& inName, const QString& inFolder, QString& checksum);

    TDmVerify* FVerify;
    QString FPath;
    bool FActive = false;
    bool FSubDir = false;
    QString FSubDirSetup = QStringLiteral("%SFS");
    int FOption = 0;
    int FFirstExt = 0;
    bool FNoOutputOnFailure = false;
    int FCopyFileFunction = 0;
    int FCopyFileBufSize = 32;
    int FChunkSleep = 0;
    TDmRule* FRule = nullptr;
    QString FVerifiedBackup;  // the last copy checked before its rename
};
