#pragma once

#include <QString>

// The system log in place of the event log: one datagram to the local syslog
// socket, so the caller learns whether the line was really accepted.
// Windows event types map to priorities: 1 error, 2 warning, 4 information,
// 8 audit success (notice), 16 audit failure (warning); others information.
// Control characters (CR LF ESC ...) and bytes of names that were not UTF-8
// are written escaped ("\r", "\x1B"), so one call is always one entry; a
// message is cut at kSyslogMessageBound bytes. The datagram is never waited
// for: a daemon that does not read drops the entry (false).
bool WriteSyslog(const QString& source, int eventType, const QString& message);
// The same with the event id (16 bits) and category in a fixed form before
// the message: "[EventID=7 Category=2] text".
bool WriteSyslog(const QString& source, int eventType, int eventId, int category, const QString& message);

inline constexpr int kSyslogMessageBound = 4000;

// The message as it is written: escaped and bounded.
QString SyslogMessageText(const QString& message);

// The socket the lines go to ("/dev/log" unless changed; tests bind their own).
QString SyslogSocketPath();
void SetSyslogSocketPath(const QString& path);
