// The algorithm sets a session offers: all (modern first) unless restricted,
// the short old set when restricted, the counter-mode ciphers with cipher
// mode 1; never the broken ones.

#include "SftpClient.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

namespace {
// Skipping empty parts turns an empty text into an empty list, not a list with one empty name; the
// isEmpty check on the host keys relies on it.
QStringList Names(const std::string& text)
{
    return QString::fromStdString(text).split(QLatin1Char(','), Qt::SkipEmptyParts);
}
}  // namespace

TEST(SftpAlgorithms, PresetsOfferWhatTheirNamesSayAndNeverBrokenOnes)
{
    // Compared as a whole list below, so the order counts as well as the names.
    const QStringList ctr = {"aes128-ctr",     "aes192-ctr",     "aes256-ctr",     "3des-ctr", "blowfish-ctr",
                             "twofish128-ctr", "twofish192-ctr", "twofish256-ctr", "serpent128-ctr",
                             "serpent192-ctr", "serpent256-ctr", "idea-ctr",       "cast128-ctr"};
    struct TCase {
        bool Restrict;
        int CipherMode;
        enum { All, Ctr, Restricted } Set;
    };
    // The last case shows that restriction wins: with it set, cipher mode 1 still gives the
    // restricted set.
    const TCase cases[] = {{false, 0, TCase::All}, {false, 1, TCase::Ctr}, {true, 0, TCase::Restricted},
                           {true, 1, TCase::Restricted}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Restrict) + "/" + std::to_string(c.CipherMode));
        const TSftpAlgorithms a = SftpAlgorithmsFor(c.Restrict, c.CipherMode);
        const QStringList ciphers = Names(a.Ciphers), kex = Names(a.KeyExchange), macs = Names(a.Macs),
                          keys = Names(a.HostKeys);
        // 3des-cbc is not in this list because the full and the restricted sets both offer it.
        // contains compares whole names, so aes128-cbc would not count as des-cbc.
        for (const char* broken : {"des-cbc", "none", "arcfour", "blowfish-cbc"}) EXPECT_FALSE(ciphers.contains(broken));
        EXPECT_FALSE(kex.contains("diffie-hellman-group1-sha1"));
        EXPECT_FALSE(macs.contains("hmac-md5"));
        EXPECT_FALSE(macs.contains("none"));
        EXPECT_FALSE(keys.contains("ssh-dss"));
        switch (c.Set) {
        case TCase::Restricted:
            EXPECT_EQ(ciphers, QStringList{"3des-cbc"});
            EXPECT_EQ(kex, (QStringList{"diffie-hellman-group-exchange-sha1", "diffie-hellman-group14-sha1"}));
            EXPECT_EQ(macs, QStringList{"hmac-sha1"});
            EXPECT_EQ(keys, QStringList{"ssh-rsa"});
            break;
        case TCase::Ctr:
            EXPECT_EQ(ciphers, ctr);
            // Cipher mode 1 changes the ciphers alone, so the key exchange, MAC and host key
            // checks of the full set hold here too.
            [[fallthrough]];
        case TCase::All:
            // Modern first, the old ones after them for old servers.
            if (c.Set == TCase::All) {
                EXPECT_TRUE(ciphers.first().contains("gcm"));
                EXPECT_TRUE(ciphers.contains("aes256-ctr"));
                EXPECT_TRUE(ciphers.contains("3des-cbc"));
                // A higher index means a later place in the offer, and in SSH the client's order
                // decides which common cipher is taken.
                EXPECT_GT(ciphers.indexOf("3des-cbc"), ciphers.indexOf("aes128-ctr"));
            }
            EXPECT_EQ(kex.first(), QStringLiteral("curve25519-sha256"));
            EXPECT_TRUE(kex.contains("diffie-hellman-group-exchange-sha1"));
            // indexOf gives -1 for a missing name, so this also fails when group14-sha1 is not
            // offered at all.
            EXPECT_GT(kex.indexOf("diffie-hellman-group14-sha1"), kex.indexOf("diffie-hellman-group14-sha256"));
            EXPECT_TRUE(macs.first().startsWith("hmac-sha2"));
            EXPECT_TRUE(macs.contains("hmac-sha1"));
            EXPECT_TRUE(keys.isEmpty()) << "the SSH library's order, which follows the key store";
            break;
        }
    }
}

// Each preset sets the kinds it names and leaves the others as they were.
TEST(SftpAlgorithms, CtrCiphersLeaveTheOtherKindsAlone)
{
    TSftpAlgorithms all;
    EnableAllSFTPAlgorithms(all);
    // The untouched copy in all is what the three other kinds are compared with after the cipher
    // change.
    TSftpAlgorithms a = all;
    SelectSFTPCtrCiphers(a);
    EXPECT_EQ(Names(a.Ciphers).size(), 13);
    EXPECT_EQ(a.KeyExchange, all.KeyExchange);
    EXPECT_EQ(a.Macs, all.Macs);
    EXPECT_EQ(a.HostKeys, all.HostKeys);
    // Applied on top of the counter-mode choice, this must replace each list and not add to it: 1
    // cipher, 2 key exchanges, 1 MAC and 1 host key type make 5.
    RestrictSFTPAlgorithms(a);
    EXPECT_EQ(Names(a.Ciphers).size() + Names(a.KeyExchange).size() + Names(a.Macs).size() + Names(a.HostKeys).size(),
              5);
}
