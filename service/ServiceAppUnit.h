#pragma once

#include "ServiceControl.h"

#include <QString>
#include <QStringList>

// The systemd unit of the service: what "/install" writes and "/uninstall"
// removes. The unit runs the program in the foreground (Type=notify), under
// its own user where one exists, with its data in StateDirectory= and the
// file system read-only except for the state folder and the folders the
// rules work in, which the installer names.
struct TServiceUnitOptions {
    QString BaseName;            // service and unit name ("CorventaX")
    QString ExecPath;            // absolute path of the program
    QString User;                // empty: no User= (runs as root)
    QStringList ReadWritePaths;  // the rules' folders
    QString Description;
};

QString ServiceUnitText(const TServiceUnitOptions& options);

// Checks and normalises the folders named for the unit: absolute, without
// characters that would change the unit's meaning. False with the reason.
bool NormaliseUnitPaths(const QStringList& in, QStringList& out, QString& error);

// Writes the unit file into unitDir (atomically, mode 0644).
bool WriteServiceUnit(const QString& unitDir, const TServiceUnitOptions& options, QString& error);
bool RemoveServiceUnit(const QString& unitDir, const QString& baseName, QString& error);

// Runs systemd-analyze verify on a unit file. 1 passed, 0 failed (output in
// messages), -1 could not be run here (the reason in messages).
int VerifyServiceUnit(const QString& unitFile, QString& messages);

// Makes the dedicated system user unless it exists; true when it exists afterwards.
bool EnsureServiceUser(const QString& user, QString& error);
bool ServiceUserExists(const QString& user);
