/*
 * Builds the log line for an exception that left an event handler, from the receiver's class and
 * the exception's text; a null receiver shows as "(none)".
 */
#include "HostEscapes.h"

#include "SysUtils.h"

#include <QMetaObject>
#include <QObject>

QString EscapedExceptionLine(const QObject* receiver, std::exception_ptr e)
{
    const TExceptionText text = ExceptionText(e);
    const QString owner =
        receiver ? QString::fromLatin1(receiver->metaObject()->className()) : QStringLiteral("(none)");
    return owner + QStringLiteral(" Event Handler Exception Message: ") + text.Message.trimmed() +
           QStringLiteral(", Class Name: ") + text.ClassName;
}
