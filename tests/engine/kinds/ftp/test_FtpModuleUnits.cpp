// Settings the module keeps in its own units and the client takes in
// others: compression as MODE Z, keep-alive seconds as milliseconds.
#include "UnitFTP.h"

#include <gtest/gtest.h>

TEST(FtpModuleUnits, CompressionAndKeepAliveReachTheClient)
{
    struct {
        bool Compressor;
        int KeepAliveSeconds;
        int KeepAliveMs;
    } cases[] = {{true, 30, 30000}, {false, 0, 0}, {false, 1, 1000}};
    for (const auto& c : cases) {
        TdmFTP m;
        m.ElFTPS.ModeZ = !c.Compressor;
        m.ElFTPS.TransferKeepAliveInterval = 12345;
        m.Compressor = c.Compressor;
        m.TransferKeepAlivePeriod = c.KeepAliveSeconds;
        QString error;
        EXPECT_TRUE(m.ConfigureClient(error)) << error.toStdString();
        EXPECT_EQ(m.ElFTPS.ModeZ, c.Compressor);
        EXPECT_EQ(m.ElFTPS.TransferKeepAliveInterval, c.KeepAliveMs) << c.KeepAliveSeconds;
    }
}
