#pragma once

#include <QObject>
#include <QString>

#include <atomic>

// Log levels of the browsers, lowest first.
enum TElLogLevel { logDebug, logInfo, logWarn, logError, logFatal };
using TElSLogLevel = TElLogLevel;

// Turns a browser's messages into log events for its log panel. Any thread
// may log: OnLog is a signal, queued to receivers on other threads, and it
// carries the owner (the browser), not the logger, as sender.
class TElLogger : public QObject {
    Q_OBJECT
public:
    explicit TElLogger(QObject* owner = nullptr);
    ~TElLogger() override;

    TElLogLevel LogLevel() const { return FLogLevel.load(); }
    void SetLogLevel(TElLogLevel level) { FLogLevel.store(level); }
    // The browser the lines are told of; without one nothing is passed on.
    QObject* Owner() const { return FOwner; }
    void SetOwner(QObject* owner) { FOwner = owner; }

    void Debug(const QString& text) { Log(logDebug, text); }
    void Info(const QString& text) { Log(logInfo, text); }
    void Warn(const QString& text) { Log(logWarn, text); }
    void Error(const QString& text) { Log(logError, text); }
    void Fatal(const QString& text) { Log(logFatal, text); }
    void Log(TElLogLevel level, const QString& text);

Q_SIGNALS:
    void OnLog(QObject* sender, TElLogLevel level, const QString& message);

private:
    std::atomic<TElLogLevel> FLogLevel{logInfo};
    QObject* FOwner = nullptr;
    std::atomic<bool> FDestroying{false};
};

using TElSLogger = TElLogger;
