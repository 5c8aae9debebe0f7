#pragma once

#include "GlobalRegEx.h"
#include "StringList.h"
#include "ThreadStringList.h"

#include <QByteArray>
#include <QString>

#include <functional>

// Text that came from a server (banner, software name, error text) made
// fit for a log line or CtrlInfo: control characters and invalid UTF-8
// escaped.
QString ServerText(const QByteArray& raw);
QString ServerText(const QString& text);

// The shape every protocol worker module shares: its role, the control
// information of the current session, the two rename tables, and connect
// and disconnect operations that never raise.
class TConnectorModule {
public:
    virtual ~TConnectorModule() = default;

    int DirectionId = 0;  // 1 source, 2 destination
    TThreadStringList CtrlInfo;
    TRegExTable cdsRegexFile, cdsRegexDir;
    // Where the module's lines go (the owning rule's log, under the module's tag).
    std::function<void(int level, const QString& text)> OnLog;

    // The Init step's part for the rename tables: a switched-on table is
    // loaded whole, a switched-off one closed. A bad stored line is logged
    // and fails the step (false, error set).
    bool InitRenameTables(bool regExFile, const TStringList& fileData, bool regExDir, const TStringList& dirData,
                          QString& error);

    // A server's line into CtrlInfo (escaped); to the log as well when
    // toLog is set.
    void AddCtrlInfo(const QString& line, bool toLog);
    // A TLS alert of the session: its "Errorcode: ..." line, prefix in
    // front, into CtrlInfo and, when toLog, the log (level 1).
    void AddTlsAlert(const QString& prefix, int code, bool fatal, bool remote, bool toLog);

    // ResultStr is cleared first; an exception gives false with its trimmed
    // text. Disconnect returns DoDisconnect's answer.
    bool Connect(QString& ResultStr);
    bool Disconnect(QString& ResultStr);

protected:
    virtual void DoConnect() = 0;
    virtual bool DoDisconnect() = 0;
};
