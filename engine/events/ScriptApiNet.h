#pragma once

#include "Ping.h"

#include <QString>
#include <QStringList>

// IPv4 addresses of the machine's interfaces that are up; loopback ones last.
QStringList LocalIPv4Addresses();
// The first IPv4 address of host (empty: of this machine); empty when not found.
QString ScriptIPAddress(const QString& host);
// One echo, 32 bytes of data, 5 s.
TPingResult ScriptPing(const QString& host, const TProcessStop* stop);
