#pragma once

// Per-rule advanced options and the program-wide application options, which
// hold the application-information message the IPC server hands to the console.

#include "IPCMessages.h"
#include "Persistent.h"
#include "UnitTypesSmall.h"

#include <QString>

#include <atomic>

class TJvCustomAppStorage;

// The rule's work folder, editor validation switch and template folder,
// stored as "DmAdvRuleOptions" below the rule's key root.
class TDmAdvRuleOptions : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString TemporaryPath READ TemporaryPath WRITE SetTemporaryPath)
    Q_PROPERTY(bool UseWinValidation READ UseWinValidation WRITE SetUseWinValidation)
    Q_PROPERTY(QString TemplatePath READ TemplatePath WRITE SetTemplatePath)
public:
    Q_INVOKABLE explicit TDmAdvRuleOptions(QObject* parent = nullptr);
    ~TDmAdvRuleOptions() override;

    // The configured folder as stored (trimmed); the default when none is
    // configured. A configured folder that is missing right now is kept: a
    // share that is briefly away must not lose its setting on the next save.
    QString TemporaryPath() const;
    void SetTemporaryPath(const QString& value);
    bool TemporaryPathConfigured() const { return !FTemporaryPath.trimmed().isEmpty(); }
    bool UseWinValidation() const { return FUseWinValidation; }
    void SetUseWinValidation(bool value) { FUseWinValidation = value; }
    QString TemplatePath() const { return FTemplatePath; }
    void SetTemplatePath(const QString& value) { FTemplatePath = value; }

    // True when the work folder exists; otherwise error says which folder is missing.
    bool TemporaryPathAvailable(QString& error) const;
    // Whether a configured folder's absence changed since last told, so
    // that its loss and its return are each logged once.
    bool FallbackChanged(bool missing) const { return FFallback.exchange(missing) != missing; }
    // Program temporary folder + base name + "/".
    static QString DefaultTemporaryPath();
    // Template folder of the data folder ("Template/"), or the data folder.
    static QString DefaultTemplatePath();

private:
    QString FTemporaryPath;
    mutable std::atomic<bool> FFallback{false};
    bool FUseWinValidation = true;
    QString FTemplatePath;
};

// Program-wide options, stored as "Quillorex\Options\Advanced".
class TDmAdvancedApp : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(int MigrationCode READ MigrationCode WRITE SetMigrationCode)
    Q_PROPERTY(bool RunAtStartup READ RunAtStartup WRITE SetRunAtStartup)
    Q_PROPERTY(bool MinimizeToTray READ MinimizeToTray WRITE SetMinimizeToTray)
    Q_PROPERTY(bool SaveScanning READ SaveScanning WRITE SetSaveScanning)
    Q_PROPERTY(bool ScanningState READ ScanningState WRITE SetScanningState)
    Q_PROPERTY(bool ExtServiceLogging READ ExtServiceLogging WRITE SetExtServiceLogging)
    Q_PROPERTY(int DriverId READ DriverId WRITE SetDriverId)
    Q_PROPERTY(TDmDBConnection* DBC READ DBC)
public:
    Q_INVOKABLE explicit TDmAdvancedApp(QObject* parent = nullptr);
    ~TDmAdvancedApp() override;

    int MigrationCode() const { return FMigrationCode; }
    void SetMigrationCode(int value) { FMigrationCode = value; }
    bool RunAtStartup() const { return FRunAtStartup; }
    void SetRunAtStartup(bool value) { FRunAtStartup = value; }
    bool MinimizeToTray() const { return FMinimizeToTray; }
    void SetMinimizeToTray(bool value) { FMinimizeToTray = value; }
    bool SaveScanning() const { return FSaveScanning; }
    void SetSaveScanning(bool value) { FSaveScanning = value; }
    bool ScanningState() const { return FScanningState; }
    void SetScanningState(bool value) { FScanningState = value; }
    bool ExtServiceLogging() const { return FExtServiceLogging; }
    void SetExtServiceLogging(bool value) { FExtServiceLogging = value; }
    int DriverId() const { return FDriverId; }
    void SetDriverId(int value) { FDriverId = value; }
    TDmDBConnection* DBC() const { return FDBC; }

    TIPCAppInfo AppInfo;

    static const QString StoragePath;  // "Quillorex\Options\Advanced"

private:
    int FMigrationCode = 0;
    bool FRunAtStartup = false;
    bool FMinimizeToTray = false;
    bool FSaveScanning = false;
    bool FScanningState = true;
    bool FExtServiceLogging = false;
    int FDriverId = 0;
    TDmDBConnection* FDBC;  // owned (child)
};

// The host's one instance (nullptr when not made).
TDmAdvancedApp* DmAdvancedApp();
// With true makes the instance unless it exists, with false frees it; true
// when the requested state holds afterwards.
bool CreateDmAdvancedApp(bool create);
// Loads the instance from settings, takes over the older single keys once,
// sets the program's scanning switch and fills AppInfo. False without an
// instance.
bool ReadDmAdvancedApp(TJvCustomAppStorage& settings, bool service);
// The same for a given instance (tests, hosts that keep their own).
bool ReadAdvancedAppFrom(TDmAdvancedApp& app, TJvCustomAppStorage& settings, bool service);
