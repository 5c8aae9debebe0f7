#pragma once

#include "TestSupport.h"

#include <QProcess>
#include <QString>
#include <QStringList>

// A peer started by its script in tests/peers with a work folder of its own
// and the given arguments; ready once the script printed "READY port=N",
// stopped when the object goes.
class TPeerScript {
public:
    TPeerScript(const QString& script, const QStringList& args);
    ~TPeerScript();
    TPeerScript(const TPeerScript&) = delete;
    TPeerScript& operator=(const TPeerScript&) = delete;

    bool Started() const { return FPort > 0; }
    const QString& Error() const { return FError; }
    int Port() const { return FPort; }
    QString Work() const { return FWork; }
    // The value of "KEY=value" on the script's READY line (empty: none).
    QString ReadyValue(const QString& key) const;

private:
    TTempDir FTemp;
    QString FWork;
    QProcess FProcess;
    int FPort = 0;
    QString FReadyLine;
    QString FError;
};
