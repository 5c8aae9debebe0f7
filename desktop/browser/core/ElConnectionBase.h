#pragma once

#include "ElFtpInterfaces.h"
#include "ElLocalFiles.h"

#include <atomic>
#include <exception>

// What both connections keep beside their client: the logger, the abort
// flag the client's progress callback returns, and whether a session is
// open (for Abort, which any thread may call).
template <class I>
class TElConnectionBase : public I {
public:
    TElLogger* GetLogger() const override { return FLogger; }
    void SetLogger(TElLogger* logger) override { FLogger = logger; }

    void Abort() override
    {
        if (!FActive.load()) return;
        Info(QStringLiteral("Trying to abort current transfer..."));
        FAbort.store(true);
    }
    bool Aborted() const override { return FAbort.load(); }
    void ResetAbort() override { FAbort.store(false); }
    QString CurrentFolder() const override { return FCurrentDir; }

protected:
    // Runs one client call; a failure is told through Failed and gives false.
    template <class F>
    bool Guard(F&& call)
    {
        try {
            call();
            return true;
        } catch (const std::exception& e) {
            Failed(e);
            return false;
        }
    }
    virtual void Failed(const std::exception& e) = 0;

    // The lines of a download and the new local file it goes to.
    bool BeginGet(const QString& remoteFile, const QString& localFile, TElLocalPart& part)
    {
        Info(QStringLiteral("Get %1").arg(remoteFile));
        Info(QStringLiteral("-> %1").arg(localFile));
        QString error;
        if (part.Open(localFile, error)) return true;
        LogError(error);
        return false;
    }
    bool EndGet(TElLocalPart& part, bool replace)
    {
        QString error;
        if (part.Commit(replace, error)) return true;
        LogError(error);
        return false;
    }

    void Info(const QString& text) const
    {
        if (FLogger) FLogger->Info(text);
    }
    void Warn(const QString& text) const
    {
        if (FLogger) FLogger->Warn(text);
    }
    void LogError(const QString& text) const
    {
        if (FLogger) FLogger->Error(text);
    }
    void Progress(qint64 done, qint64 total, bool& stop)
    {
        if (this->OnTransferProgress) this->OnTransferProgress(done, total);
        stop = FAbort.load();
    }
    // After a transfer that failed: says so once it has stopped.
    void TransferFailed(const QString& why)
    {
        if (FAbort.load())
            Info(QStringLiteral("Ready."));
        else if (!why.isEmpty())
            LogError(why);
    }

    TElLogger* FLogger = nullptr;
    std::atomic<bool> FAbort{false};
    std::atomic<bool> FActive{false};
    QString FCurrentDir = QStringLiteral("/");
};
