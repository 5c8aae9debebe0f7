#pragma once

#include "SourceSetupParts.h"

#include <QString>
#include <vector>

// The FTP setup's "Security Method" list. The stored indexes keep their
// places; 0 and 7 (the automatic choices) mean TLS 1.2 and later, 1 to 3
// (SSL) cannot be used any more, 4 and 5 (TLS 1.0, 1.1) only when chosen.
const std::vector<TTlsChoice>& FtpTlsChoices();
// Why the method cannot be saved while TLS is on; empty when it can.
QString FtpTlsFault(bool tlsOn, int index);
// The warning line a chosen old TLS version gives; empty for the others.
QString FtpTlsWarning(bool tlsOn, int index);
