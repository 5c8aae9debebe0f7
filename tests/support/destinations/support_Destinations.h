#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

#include "RuleInterfaces.h"

// Collects a rule's log lines for assertions.
class TLogCollector : public IRuleLogger {
public:
    void RuleLog(int, int level, const QString& tag, const QString& text) override
    {
        QMutexLocker lock(&FLock);
        FLines.append(QString::number(level) + QLatin1Char(' ') + tag + QLatin1Char(' ') + text);
    }
    QStringList Lines() const
    {
        QMutexLocker lock(&FLock);
        return FLines;
    }
    bool Contains(const QString& part) const
    {
        for (const QString& line : Lines())
            if (line.contains(part)) return true;
        return false;
    }
    QString Text() const { return Lines().join(QLatin1Char('\n')); }

private:
    mutable QMutex FLock;
    QStringList FLines;
};

// Names in a folder (hidden ones included), sorted; sub-folders end in "/".
QStringList Entries(const QString& folder);
// Modification time of a file in milliseconds since the epoch (-1: missing).
qint64 MTimeMs(const QString& file);
// Output of a shell command (stdout), trimmed; empty on failure.
QString Shell(const QString& command);
// The request for an existing file folder + name (folder ends in "/"), with
// its size and times, output name = name.
TDeliveryRequest RequestForFile(const QString& folder, const QString& name, int fileFunction);
