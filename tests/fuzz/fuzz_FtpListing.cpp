// Fuzzes the three listing parsers with one input: its first byte picks
// the parser (U: Unix/DOS via ParseFileListEntry, M: MLSD, anything else:
// both), the rest is one listing line as a server could send it.
#include "FtpsListing.h"
#include "FtpsTypes.h"

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const char kind = char(data[0]);
    const QString line = QString::fromLatin1(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    static const QDateTime now(QDate(2027, 1, 10), QTime(12, 0), Qt::LocalTime);
    TElFTPFileInfo info;
    if (kind != 'M') {
        try {
            ParseFileListEntry(line, info, now);
            (void)IsUnsafeListedName(info.Name);
        } catch (const EElFTPSError&) {
        }
    }
    if (kind != 'U' && kind != 'D') {
        TElFTPFileInfo m;
        ParseMLSDEntry(line, m);
        (void)FtpMaskMatches(line.left(16), m.Name, false);
    }
    return 0;
}
