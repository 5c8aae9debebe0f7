#pragma once

// What the FTP source's units share.

#include "RuleObject.h"
#include "SourceRemote.h"
#include "UnitFTP.h"

#include <QDateTime>
#include <QString>

inline const QString kFtpGetTag = QStringLiteral("[FTPGET]");

// What the server move of one file needs of the running cycle.
struct TFtpCycle {
    static constexpr int EventId = 6;
    TDmRule& Rule;
    TdmFTP& M;
    QString Prefix;
    void Log(int level, const QString& text) const { Rule.UpdateLogging(0, level, kFtpGetTag, text); }
    QString Url(const QString& path) const
    {
        return QStringLiteral("FTP://") + M.Address + QLatin1Char(':') + QString::number(M.Port) + path;
    }
    void Outcome(bool ok, const QString& name, const QString& subPath, const QString& localFolder,
                 const QString& localName)
    {
        TRemoteOutcome{Rule, Prefix, kFtpGetTag, EventId}.File(ok, M.RootPath, name, subPath, localFolder, localName,
                                                              M.CtrlInfo.GetText());
    }
};

// The FTP destination whose folder a move rule's files are renamed into on
// the server instead of being fetched: the rule's only destination, on the
// same server and login, with its UseMoveFile on and neither encryption,
// verification nor a backup in the way. Null otherwise.
TdmFTP* ServerMoveDestination(TDmRule& rule, const TdmFTP& source);

// Renames subPath + name into the destination's folder (sub-folder, name
// options and existing-file mode as a delivery there has them), with its
// outcome told. True when the file was moved.
bool MoveOnServer(TFtpCycle& c, TdmFTP& dest, const QString& subPath, const QString& name, qint64 size,
                  const QDateTime& timeUtc, const QString& localFolder);
