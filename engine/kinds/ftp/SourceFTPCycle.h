#pragma once

// What one run of the FTP source cycle carries from file to file, shared by
// its units.

#include "RuleObject.h"
#include "SourceRemote.h"
#include "UnitFTP.h"

#include <QDateTime>
#include <QString>

#include <memory>

class TDigestWorker;

inline const QString kFtpGetTag = QStringLiteral("[FTPGET]");

struct TFtpCycle {
    static constexpr int EventId = 6;
    TDmRule& Rule;
    TdmFTP& M;
    QString Prefix;
    QString FilePrefix{};  // the file filter's name prefix as listed, macros expanded
    bool Found = false;
    int Count = 0;
    bool Stop = false;
    // Writes the cycle's larger downloads beside their transfer (made at
    // the first one; null when no thread could be had).
    std::shared_ptr<TDigestWorker> Writer;
    bool WriterTried = false;
    TDigestWorker* DownloadWriter();
    void Log(int level, const QString& text) const { Rule.UpdateLogging(0, level, kFtpGetTag, text); }
    QString Url(const QString& path) const
    {
        return QStringLiteral("FTP://") + M.Address + QLatin1Char(':') + QString::number(M.Port) + path;
    }
    TRemoteOutcome Tell() const { return {Rule, Prefix, kFtpGetTag, EventId}; }
    void Error(const QString& name, const QString& subPath, const QString& writePath)
    {
        Tell().Error(M.RootPath, name, subPath, writePath, M.CtrlInfo.GetText());
    }
    void Outcome(bool ok, const QString& name, const QString& subPath, const QString& localFolder,
                 const QString& localName)
    {
        Tell().File(ok, M.RootPath, name, subPath, localFolder, localName, M.CtrlInfo.GetText());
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
