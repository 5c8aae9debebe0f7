#pragma once

// The stand-in systemctl and pkexec of tests/peers/service_standin first on
// PATH for the life of the object, with a state folder and a unit folder of
// their own. Users define CX_SERVICE_STANDIN_DIR to that folder.

#include "TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#ifndef CX_SERVICE_STANDIN_DIR
#error "CX_SERVICE_STANDIN_DIR must name tests/peers/service_standin"
#endif

class TServiceStandIn {
public:
    TServiceStandIn()
    {
        QDir().mkpath(State());
        QDir().mkpath(Units());
        FOldPath = qgetenv("PATH");
        qputenv("PATH", QByteArray(CX_SERVICE_STANDIN_DIR) + ':' + FOldPath);
        qputenv("CX_STANDIN_STATE", QFile::encodeName(State()));
        qputenv("CX_STANDIN_UNITDIR", QFile::encodeName(Units()));
    }
    ~TServiceStandIn()
    {
        qputenv("PATH", FOldPath);
        qunsetenv("CX_STANDIN_STATE");
        qunsetenv("CX_STANDIN_UNITDIR");
    }
    static QString Dir() { return QStringLiteral(CX_SERVICE_STANDIN_DIR); }
    QString State() const { return Temp.File(QStringLiteral("state")); }
    QString Units() const { return Temp.File(QStringLiteral("units")); }
    // A switch file of the stand-ins (refuse-start, fail-start, start-delay, ...).
    void Set(const QString& name, const QByteArray& content = QByteArray())
    {
        Temp.Write(QStringLiteral("state/") + name, content);
    }
    void Clear(const QString& name) { QFile::remove(State() + QLatin1Char('/') + name); }
    // The unit as if installed, in the given active state.
    void Installed(const QString& unit, const QByteArray& active = "inactive")
    {
        Temp.Write(QStringLiteral("units/") + unit, "[Service]\n");
        Temp.Write(QStringLiteral("state/") + unit + QStringLiteral(".active"), active + '\n');
    }
    QString Active(const QString& unit) const
    {
        const QByteArray a = ReadAll(State() + QLatin1Char('/') + unit + QStringLiteral(".active")).trimmed();
        return a.isEmpty() ? QStringLiteral("inactive") : QString::fromLatin1(a);
    }
    bool UnitFileExists(const QString& unit) const
    {
        return QFileInfo::exists(Units() + QLatin1Char('/') + unit);
    }
    // Every call, "systemctl start X.service" or "pkexec /path/systemctl stop X.service".
    QStringList Calls() const
    {
        return QString::fromLocal8Bit(ReadAll(State() + QStringLiteral("/calls")))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    TTempDir Temp;

private:
    QByteArray FOldPath;
};
