#pragma once

// What both hosts log when an exception escapes an event handler (a timer,
// a signal's slot, a queued call): the handler's class, the message and the
// exception's class name. The event counts as handled and the host goes on.

#include <QString>

#include <exception>

class QObject;

QString EscapedExceptionLine(const QObject* receiver, std::exception_ptr e);
