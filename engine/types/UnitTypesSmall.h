#pragma once

#include "Persistent.h"
#include "RtlTypes.h"

#include <QString>

#include <mutex>

// A rule's rights on the built-in HTTP status server, stored under the rule's
// key root as "DmHTTPUser". The server reads it on its connection threads
// while the desktop program may change it, so every accessor holds the
// object's lock. Password is held scrambled; GetDec/SetEnc convert.
class TDmHTTPUser : public TPersistent {
    Q_OBJECT
    Q_CLASSINFO("SecretProperties", "Password")
    Q_PROPERTY(QString ClearTimeRTLog READ ClearTimeRTLog WRITE SetClearTimeRTLog)
    Q_PROPERTY(QString ClearTimeRTLogs READ ClearTimeRTLogs WRITE SetClearTimeRTLogs)
    Q_PROPERTY(bool EnaClearRTLog READ EnaClearRTLog WRITE SetEnaClearRTLog)
    Q_PROPERTY(bool EnaClearRTLogs READ EnaClearRTLogs WRITE SetEnaClearRTLogs)
    Q_PROPERTY(bool EnaExecute READ EnaExecute WRITE SetEnaExecute)
    Q_PROPERTY(bool EnaHold READ EnaHold WRITE SetEnaHold)
    Q_PROPERTY(bool HideRule READ HideRule WRITE SetHideRule)
    Q_PROPERTY(QString Password READ Password WRITE SetPassword)
    Q_PROPERTY(QString Username READ Username WRITE SetUsername)
public:
    Q_INVOKABLE explicit TDmHTTPUser(QObject* parent = nullptr);
    ~TDmHTTPUser() override;

    // Stamps of the last "Clear Log" / "Clear All Logs" request carried out,
    // so a reloaded page does not clear twice.
    QString ClearTimeRTLog() const;
    void SetClearTimeRTLog(const QString& value);
    QString ClearTimeRTLogs() const;
    void SetClearTimeRTLogs(const QString& value);
    bool EnaClearRTLog() const;
    void SetEnaClearRTLog(bool value);
    bool EnaClearRTLogs() const;
    void SetEnaClearRTLogs(bool value);
    bool EnaExecute() const;
    void SetEnaExecute(bool value);
    bool EnaHold() const;
    void SetEnaHold(bool value);
    bool HideRule() const;
    void SetHideRule(bool value);
    // The scrambled form, as stored.
    QString Password() const;
    void SetPassword(const QString& value);
    QString Username() const;
    void SetUsername(const QString& value);

    QString GetDecUserPassword() const;
    // False (the stored password left as it was, the reason in error) when
    // the text holds a character the stored form cannot carry.
    bool SetEncUserPassword(const QString& Value, QString* error = nullptr);

private:
    mutable std::mutex FLock;
    QString FClearTimeRTLog;
    QString FClearTimeRTLogs;
    bool FEnaClearRTLog = true;
    bool FEnaClearRTLogs = false;
    bool FEnaExecute = true;
    bool FEnaHold = false;
    bool FHideRule = false;
    QString FPassword;
    QString FUsername;
};

// Checksum verification of one transfer; each transfer module owns one as
// its sub-object "Verify". Every default is off, 0 or empty.
class TDmVerify : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(bool Active READ Active WRITE SetActive)
    Q_PROPERTY(int Algorithm READ Algorithm WRITE SetAlgorithm)
    Q_PROPERTY(bool LogCRC READ LogCRC WRITE SetLogCRC)
    Q_PROPERTY(bool DeleteIfFail READ DeleteIfFail WRITE SetDeleteIfFail)
    Q_PROPERTY(bool DestCRCFile READ DestCRCFile WRITE SetDestCRCFile)
    Q_PROPERTY(QString DestCRCFileEOL READ DestCRCFileEOL WRITE SetDestCRCFileEOL)
    Q_PROPERTY(bool ReadCRCFile READ ReadCRCFile WRITE SetReadCRCFile)
    Q_PROPERTY(bool ReplaceFileExt READ ReplaceFileExt WRITE SetReplaceFileExt)
    Q_PROPERTY(bool UseLowerCaseCrc READ UseLowerCaseCrc WRITE SetUseLowerCaseCrc)
public:
    Q_INVOKABLE explicit TDmVerify(QObject* parent = nullptr);
    ~TDmVerify() override;

    bool Active() const { return FActive; }
    void SetActive(bool value) { FActive = value; }
    // Index of the file checksum function: 0 SHA1 .. 9 CRC32, 10 Haval.
    int Algorithm() const { return FAlgorithm; }
    void SetAlgorithm(int value) { FAlgorithm = value; }
    bool LogCRC() const { return FLogCRC; }
    void SetLogCRC(bool value) { FLogCRC = value; }
    bool DeleteIfFail() const { return FDeleteIfFail; }
    void SetDeleteIfFail(bool value) { FDeleteIfFail = value; }
    // Write a companion checksum file next to the delivered file.
    bool DestCRCFile() const { return FDestCRCFile; }
    void SetDestCRCFile(bool value) { FDestCRCFile = value; }
    // Text written after the checksum in the companion file (macros allowed).
    QString DestCRCFileEOL() const { return FDestCRCFileEOL; }
    void SetDestCRCFileEOL(const QString& value) { FDestCRCFileEOL = value; }
    // Take the source checksum from an existing companion file.
    bool ReadCRCFile() const { return FReadCRCFile; }
    void SetReadCRCFile(bool value) { FReadCRCFile = value; }
    bool ReplaceFileExt() const { return FReplaceFileExt; }
    void SetReplaceFileExt(bool value) { FReplaceFileExt = value; }
    bool UseLowerCaseCrc() const { return FUseLowerCaseCrc; }
    void SetUseLowerCaseCrc(bool value) { FUseLowerCaseCrc = value; }

private:
    bool FActive = false;
    int FAlgorithm = 0;
    bool FLogCRC = false;
    bool FDeleteIfFail = false;
    bool FDestCRCFile = false;
    QString FDestCRCFileEOL;
    bool FReadCRCFile = false;
    bool FReplaceFileExt = false;
    bool FUseLowerCaseCrc = false;
};

// Retry settings for deleting source files; one per rule, never stored.
class TDmDelete : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(int Retries READ Retries WRITE SetRetries)
    Q_PROPERTY(int RetriesTime READ RetriesTime WRITE SetRetriesTime)
public:
    Q_INVOKABLE explicit TDmDelete(QObject* parent = nullptr);
    ~TDmDelete() override;

    int Retries() const { return FRetries; }
    void SetRetries(int value) { FRetries = value; }
    int RetriesTime() const { return FRetriesTime; }
    void SetRetriesTime(int value) { FRetriesTime = value; }

private:
    int FRetries = 0;
    int FRetriesTime = 0;
};

// Settings of an SQL connection; the SQL module and the application options
// own one as their sub-object "DBC". Password is held scrambled. Not locked.
class TDmDBConnection : public TPersistent {
    Q_OBJECT
    Q_CLASSINFO("SecretProperties", "Password")
    Q_PROPERTY(QString Server READ Server WRITE SetServer)
    Q_PROPERTY(QString Database READ Database WRITE SetDatabase)
    Q_PROPERTY(QString Username READ Username WRITE SetUsername)
    Q_PROPERTY(QString Password READ Password WRITE SetPassword)
    Q_PROPERTY(int AuthId READ AuthId WRITE SetAuthId)
    Q_PROPERTY(QString DatabaseFile READ DatabaseFile WRITE SetDatabaseFile)
    Q_PROPERTY(int DriverId READ DriverId WRITE SetDriverId)
public:
    Q_INVOKABLE explicit TDmDBConnection(QObject* parent = nullptr);
    ~TDmDBConnection() override;

    // SQL Server instance ("host\instance").
    QString Server() const { return FServer; }
    void SetServer(const QString& value) { FServer = value; }
    QString Database() const { return FDatabase; }
    void SetDatabase(const QString& value) { FDatabase = value; }
    QString Username() const { return FUsername; }
    void SetUsername(const QString& value) { FUsername = value; }
    // The scrambled form, as stored.
    QString Password() const { return FPassword; }
    void SetPassword(const QString& value) { FPassword = value; }
    // 0 user name and password, 1 the operating system's login.
    int AuthId() const { return FAuthId; }
    void SetAuthId(int value) { FAuthId = value; }
    // The database file when the driver is SQLite.
    QString DatabaseFile() const { return FDatabaseFile; }
    void SetDatabaseFile(const QString& value) { FDatabaseFile = value; }
    // 0 SQLite, 1 SQL Server.
    int DriverId() const { return FDriverId; }
    void SetDriverId(int value) { FDriverId = value; }

    QString GetDecUserPassword() const;
    // False (the stored password left as it was, the reason in error) when
    // the text holds a character the stored form cannot carry.
    bool SetEncUserPassword(const QString& Value, QString* error = nullptr);

private:
    QString FServer;
    QString FDatabase;
    QString FUsername;
    QString FPassword;
    int FAuthId = 0;
    QString FDatabaseFile;
    int FDriverId = 1;
};

// Held beside each entry of a sub-folder filter's CreatePaths list: the root
// folder of the scan that met the sub-folder and the sub-folder's full path.
class TCreatePathInfo : public TObject {
public:
    QString ReadPath;
    QString ReadSubPath;
};

// The Google Drive object id of a folder, held beside the folder's name in
// lists and tree nodes.
class TDriveFolderInfo : public TObject {
public:
    QString ObjectID;
};
