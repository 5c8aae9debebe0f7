#pragma once

// The published settings that the worker modules of several destination
// kinds share, each level in one class that the modules inherit: the
// stored key of a setting is its property name, so a module keeps the keys
// it had whichever class declares them. A module sets its own defaults in
// its constructor where they differ from those here.
//
//   TDmRenameSettings        the rename tables of file and folder names (SQL)
//   TDmDeliveryRename        + the output name's case (ZIP, script)
//   TDmDeliverySettings      + retries, the name's extension and prefix,
//                              encryption (mail)
//   TDmTreeDelivery          + sub-folders, verification, archive bit (folder)
//   TDmRemoteDelivery        + session, control information, speed (HTTP)
//   TDmRemoteFileDelivery    + existing files, temporary names, file times
//                              (FTP, SFTP, WebDAV, S3, Drive)

#include "Crypto.h"
#include "Persistent.h"
#include "StringList.h"
#include "UnitTypesSmall.h"

#include <QString>

#include <memory>

class TDmRenameSettings : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(bool RegExFile MEMBER RegExFile)
    Q_PROPERTY(TStringList* RegExFileData READ RegExFileData)
    Q_PROPERTY(QString RegExFileCheck MEMBER RegExFileCheck)
    Q_PROPERTY(bool RegExDir MEMBER RegExDir)
    Q_PROPERTY(TStringList* RegExDirData READ RegExDirData)
    Q_PROPERTY(QString RegExDirCheck MEMBER RegExDirCheck)
public:
    explicit TDmRenameSettings(QObject* parent = nullptr);
    ~TDmRenameSettings() override;

    bool RegExFile = false;
    QString RegExFileCheck;
    bool RegExDir = false;
    QString RegExDirCheck;

    // The stored rows of the file and folder rename tables.
    TStringList* RegExFileData() const { return FRegExFileData.get(); }
    TStringList* RegExDirData() const { return FRegExDirData.get(); }

protected:
    std::unique_ptr<TStringList> FRegExFileData = std::make_unique<TStringList>();
    std::unique_ptr<TStringList> FRegExDirData = std::make_unique<TStringList>();
};

class TDmDeliveryRename : public TDmRenameSettings {
    Q_OBJECT
    Q_PROPERTY(int CaseId MEMBER CaseId)
public:
    explicit TDmDeliveryRename(QObject* parent = nullptr);

    int CaseId = 0;  // 0 unchanged, 1 lower case, 2 upper case
};

class TDmDeliverySettings : public TDmDeliveryRename {
    Q_OBJECT
    Q_PROPERTY(bool DelExtention MEMBER DelExtention)
    Q_PROPERTY(bool DelPrefix MEMBER DelPrefix)
    Q_PROPERTY(int Retries MEMBER Retries)
    Q_PROPERTY(int RetriesTime MEMBER RetriesTime)
    Q_PROPERTY(TDmCrypto* Crypto READ Crypto)
public:
    explicit TDmDeliverySettings(QObject* parent = nullptr);

    bool DelExtention = false;
    bool DelPrefix = false;
    int Retries = 0;      // further attempts of a failed delivery
    int RetriesTime = 0;  // seconds between them

    // Encryption or decryption on the way (owned, stored as "Crypto").
    TDmCrypto* Crypto() const { return FCrypto; }

protected:
    TDmCrypto* FCrypto;
};

class TDmTreeDelivery : public TDmDeliverySettings {
    Q_OBJECT
    Q_PROPERTY(bool SubDir MEMBER SubDir)
    Q_PROPERTY(QString DestDirSetup MEMBER DestDirSetup)
    Q_PROPERTY(bool ResetSourceArchiveBit MEMBER ResetSourceArchiveBit)
    Q_PROPERTY(TDmVerify* Verify READ Verify)
public:
    explicit TDmTreeDelivery(QObject* parent = nullptr);

    bool SubDir = true;  // the source's sub-folders are made at the destination
    QString DestDirSetup = QStringLiteral("%SFS");
    bool ResetSourceArchiveBit = false;

    // Checksum verification of a transfer (owned, stored as "Verify").
    TDmVerify* Verify() const { return FVerify; }

protected:
    TDmVerify* FVerify;
};

class TDmRemoteDelivery : public TDmTreeDelivery {
    Q_OBJECT
    Q_PROPERTY(bool UseCtrlInfo MEMBER UseCtrlInfo)
    Q_PROPERTY(bool StayConnected MEMBER FStayConnected)
    Q_PROPERTY(int IncomingSpeedLimit MEMBER IncomingSpeedLimit)
    Q_PROPERTY(int OutgoingSpeedLimit MEMBER OutgoingSpeedLimit)
public:
    explicit TDmRemoteDelivery(QObject* parent = nullptr);

    bool UseCtrlInfo = false;
    int IncomingSpeedLimit = 0;  // KiB per second, 0 unlimited
    int OutgoingSpeedLimit = 0;

    // Keep the session open after a scan or a delivery.
    bool StayConnected() const { return FStayConnected; }
    void SetStayConnected(bool v) { FStayConnected = v; }

protected:
    bool FStayConnected = true;
};

class TDmRemoteFileDelivery : public TDmRemoteDelivery {
    Q_OBJECT
    Q_PROPERTY(bool RegExDirIfExist MEMBER RegExDirIfExist)
    Q_PROPERTY(int FailIfExistId MEMBER FailIfExistId)
    Q_PROPERTY(bool UseTempExt MEMBER UseTempExt)
    Q_PROPERTY(bool AdjustFileTimes MEMBER AdjustFileTimes)
public:
    explicit TDmRemoteFileDelivery(QObject* parent = nullptr);

    bool RegExDirIfExist = false;
    int FailIfExistId = 0;
    bool UseTempExt = false;
    bool AdjustFileTimes = false;
};
