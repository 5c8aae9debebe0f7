// The algorithm sets a session offers: modern by default and with either
// stored preset; the old ones only with RestrictAlgo, never the broken ones.

#include "SftpClient.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

namespace {
QStringList Names(const std::string& text)
{
    return QString::fromStdString(text).split(QLatin1Char(','), Qt::SkipEmptyParts);
}
}  // namespace

TEST(SftpAlgorithms, PresetsGiveModernSetsAndNeverBrokenOnes)
{
    struct TCase {
        bool Restrict;
        int CipherMode;
        bool Legacy;
        bool CtrOnly;
    };
    const TCase cases[] = {{false, 0, false, false}, {false, 1, false, true}, {true, 0, true, false},
                           {true, 1, true, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Restrict) + "/" + std::to_string(c.CipherMode));
        const TSftpAlgorithms a = SftpAlgorithmsFor(c.Restrict, c.CipherMode);
        const QStringList ciphers = Names(a.Ciphers), kex = Names(a.KeyExchange), macs = Names(a.Macs),
                          keys = Names(a.HostKeys);
        for (const char* broken : {"des-cbc", "none", "arcfour", "blowfish-cbc"}) EXPECT_FALSE(ciphers.contains(broken));
        EXPECT_FALSE(kex.contains("diffie-hellman-group1-sha1"));
        EXPECT_FALSE(macs.contains("hmac-md5"));
        EXPECT_FALSE(macs.contains("none"));
        EXPECT_FALSE(keys.contains("ssh-dss"));
        // A modern set comes first whatever the preset.
        ASSERT_FALSE(ciphers.isEmpty());
        EXPECT_TRUE(ciphers.first().contains("gcm") || ciphers.first().contains("chacha20") ||
                    ciphers.first().endsWith("-ctr"));
        EXPECT_EQ(kex.first(), QStringLiteral("curve25519-sha256"));
        EXPECT_TRUE(macs.first().startsWith("hmac-sha2"));
        const bool anyCbc = !ciphers.filter(QStringLiteral("-cbc")).isEmpty();
        const bool anySha1Kex = !kex.filter(QStringLiteral("sha1")).isEmpty();
        EXPECT_EQ(anyCbc, c.Legacy);
        EXPECT_EQ(anySha1Kex, c.Legacy);
        if (c.CtrOnly)
            for (const QString& x : ciphers) EXPECT_TRUE(x.endsWith(QLatin1String("-ctr"))) << x.toStdString();
    }
}
