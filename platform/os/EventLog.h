#pragma once

#include <QString>

// The system log in place of the event log: one datagram to the local syslog
// socket, so the caller learns whether the line was really accepted.
// Windows event types map to priorities: 1 error, 2 warning, 4 information,
// 8 audit success (notice), 16 audit failure (warning); others information.
bool WriteSyslog(const QString& source, int eventType, const QString& message);

// The socket the lines go to ("/dev/log" unless changed; tests bind their own).
QString SyslogSocketPath();
void SetSyslogSocketPath(const QString& path);
