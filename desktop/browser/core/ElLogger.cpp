/*
 * Drops messages below the set level, without an owner or during destruction, and emits the others
 * as a signal.
 */
#include "ElLogger.h"

TElLogger::TElLogger(QObject* owner) : QObject(owner), FOwner(owner)
{
    setObjectName(QStringLiteral("Logger"));
    qRegisterMetaType<TElLogLevel>("TElLogLevel");
}

TElLogger::~TElLogger()
{
    FDestroying.store(true);
}

void TElLogger::Log(TElLogLevel level, const QString& text)
{
    if (level < FLogLevel.load() || FDestroying.load() || !FOwner) return;
    Q_EMIT OnLog(FOwner, level, text);
}
