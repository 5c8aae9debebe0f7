// The remote sources' shared texts.

#include "SourceRemote.h"

#include <gtest/gtest.h>

// Seconds and kilobytes (of 1000 bytes) are kept to four decimals before the
// rate; nothing measured writes zeros rather than dividing by zero.
TEST(RemoteTransferLine, SecondsAndRateAsTheLogShowsThem)
{
    const struct {
        qint64 Size, Ms;
        const char* Line;
    } cases[] = {
        {1500, 0, "1500 bytes transferred in 0.000 seconds. Transfer rate 0.000 KB/sec."},
        {2000000, 1000, "2000000 bytes transferred in 1.000 seconds. Transfer rate 2000.000 KB/sec."},
        {1234567, 333, "1234567 bytes transferred in 0.333 seconds. Transfer rate 3707.408 KB/sec."},
        {0, 5, "0 bytes transferred in 0.005 seconds. Transfer rate 0.000 KB/sec."},
    };
    for (const auto& c : cases) EXPECT_EQ(RemoteTransferLine(c.Size, c.Ms).toStdString(), c.Line);
}
