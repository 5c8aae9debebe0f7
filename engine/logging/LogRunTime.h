#pragma once

// TRunTimeLogger: the rule's run-time log, an in-memory list of the newest
// MaxCnt lines, newest first. Rule threads add lines through the logging hub
// while the main thread, the IPC server and the HTTP page read them:
// readers take LogList()->Snapshot() (or hold a TLockedList for longer work).

#include "LogText.h"
#include "Persistent.h"
#include "ThreadStringList.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class TRunTimeLogger : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(int MaxCnt READ MaxCnt WRITE SetMaxCnt)
    Q_PROPERTY(int Level READ Level WRITE SetLevel)
    Q_PROPERTY(QString Filter READ Filter WRITE SetFilter)
    Q_PROPERTY(bool Save READ Save WRITE SetSave)
    Q_PROPERTY(bool ShowSource READ ShowSource WRITE SetShowSource)
public:
    Q_INVOKABLE explicit TRunTimeLogger(QObject* parent = nullptr);
    ~TRunTimeLogger() override;

    int MaxCnt() const { return FMaxCnt.load(); }
    void SetMaxCnt(int value) { FMaxCnt.store(value); }
    int Level() const { return FLevel.load(); }
    void SetLevel(int value) { FLevel.store(value); }
    QString Filter() const;  // normalised
    void SetFilter(const QString& value);
    bool Save() const { return FSave.load(); }
    void SetSave(bool value) { FSave.store(value); }
    bool ShowSource() const { return FShowSource.load(); }
    void SetShowSource(bool value) { FShowSource.store(value); }

    // The lines, newest first.
    TThreadStringList* LogList() const { return FLogList.get(); }

    // Puts the line with its time in front and drops the oldest beyond
    // MaxCnt (a negative MaxCnt counts as 0), all under the list's lock.
    void AddLine(const QString& line);
    // Empties the list (the rule's reset of its run-time log).
    Q_INVOKABLE void ClearLog();

private:
    std::atomic<int> FMaxCnt{100};
    std::atomic<int> FLevel{1};
    std::atomic<bool> FSave{false};
    std::atomic<bool> FShowSource{false};
    mutable std::mutex FTextLock;
    QString FFilter;
    std::unique_ptr<TThreadStringList> FLogList;
};
