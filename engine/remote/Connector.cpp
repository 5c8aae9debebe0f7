/*
 * Wraps the protocol-specific DoConnect and DoDisconnect so that standard exceptions become a
 * false result with readable text. Server text passes through ServerText before it reaches
 * CtrlInfo, the log or a result string. InitRenameTables prepares the two rename tables for the
 * session.
 */
#include "Connector.h"

#include "Printable.h"
#include "RenameTables.h"
#include "TlsAlerts.h"

#include <exception>

QString ServerText(const QByteArray& raw)
{
    return QString::fromStdString(net::PrintableText(std::string_view(raw.constData(), size_t(raw.size()))));
}

QString ServerText(const QString& text)
{
    return ServerText(text.toUtf8());
}

bool TConnectorModule::InitRenameTables(bool regExFile, const TStringList& fileData, bool regExDir,
                                        const TStringList& dirData, QString& error)
{
    error.clear();
    const auto one = [&](bool on, TRegExTable& table, const TStringList& data, const char* which) {
        if (!on) {
            table.Clear();
            table.SetActive(false);
            return true;
        }
        QString e;
        if (LoadRenameTable(table, data, e)) return true;
        // If both tables fail, both messages are logged but error keeps the folder table's, as
        // that one is loaded second.
        error = QString::fromLatin1(which) + QStringLiteral(": ") + e;
        if (OnLog) OnLog(1, error);
        return false;
    };
    // Both results are taken before they are combined, so a bad file table does not keep the
    // folder table from being loaded or closed.
    const bool file = one(regExFile, cdsRegexFile, fileData, "File rename table");
    const bool dir = one(regExDir, cdsRegexDir, dirData, "Folder rename table");
    return file && dir;
}

void TConnectorModule::AddCtrlInfo(const QString& line, bool toLog)
{
    // Escaped once here, so CtrlInfo and the log hold the same text.
    const QString safe = ServerText(line);
    CtrlInfo.Add(safe);
    if (toLog && OnLog) OnLog(1, safe);
}

void TConnectorModule::AddTlsAlert(const QString& prefix, int code, bool fatal, bool remote, bool toLog)
{
    AddCtrlInfo(prefix + QString::fromStdString(net::TlsAlertLine(code, fatal, remote)), toLog);
}

bool TConnectorModule::Connect(QString& ResultStr)
{
    ResultStr.clear();
    try {
        DoConnect();
        return true;
    } catch (const std::exception& e) {
        ResultStr = ServerText(QByteArray(e.what()).trimmed());
        return false;
    }
}

bool TConnectorModule::Disconnect(QString& ResultStr)
{
    ResultStr.clear();
    try {
        return DoDisconnect();
    } catch (const std::exception& e) {
        ResultStr = ServerText(QByteArray(e.what()).trimmed());
        return false;
    }
}
