// The mail settings: defaults, the two partial copies, the common setup's
// life, and how the settings reach the client.

#include "DmSMTP.h"
#include "MailSettings.h"
#include "SmtpClient.h"

#include <gtest/gtest.h>

// Both the common setup and a new module start at version index 6. A module also starts with
// UseCommonSetup on, so code that wants the module's own values must turn it off.
TEST(MailSettings, FreshCommonSetupDefaults)
{
    TDmSMTPSetup s;
    EXPECT_EQ(s.Address, "127.0.0.1");
    EXPECT_EQ(s.Port, 25);
    EXPECT_EQ(s.SSLMode, 0);
    // New setups ask for TLS 1.2 and newer.
    EXPECT_EQ(s.SSLVersions, 6);
    EXPECT_TRUE(s.AllowAuth);
    EXPECT_EQ(s.SASLMechanism, 7);
    EXPECT_EQ(s.SocksPort, 1080);
    EXPECT_EQ(s.SocksVersion, 1);
    EXPECT_EQ(s.WebTunnelPort, 3128);
    TDmSMTP m;
    EXPECT_TRUE(m.UseCommonSetup);
    EXPECT_EQ(m.SSLVersions, 6);
    EXPECT_EQ(m.MailData()->Priority, 2);
}

TEST(MailSettings, PartialCopies)
{
    TDmMailData a, b;
    a.From = "f@x";
    a.Too = "t@x";
    a.Subject = "s";
    a.Body()->Add("b");
    a.Attachment = true;
    a.MaxAttachment = 9;
    a.Priority = 4;
    // Neither a's 4 nor the default 2, so a copied as well as a reset priority would be noticed.
    b.Priority = 0;
    b.Assign(a);
    EXPECT_EQ(b.From, "f@x");
    EXPECT_EQ(b.Body()->Count(), 1);
    EXPECT_TRUE(b.Attachment);
    EXPECT_EQ(b.MaxAttachment, 9);
    EXPECT_EQ(b.Priority, 0);  // not copied

    TDmSMTPSetup s1, s2;
    s1.Address = "mail.test";
    s1.Port = 587;
    s1.SSLMode = 3;
    s1.UseSocks = true;
    s1.EHLODomain = "me.test";
    s1.AllowAuth = false;
    s1.SASLMechanism = 1;
    // Takes over address, port and TLS mode. Proxy use, EHLO domain, AllowAuth and the SASL choice
    // keep the target's values, which are still the defaults here.
    s2.Assign(s1);
    EXPECT_EQ(s2.Address, "mail.test");
    EXPECT_EQ(s2.Port, 587);
    EXPECT_EQ(s2.SSLMode, 3);
    EXPECT_FALSE(s2.UseSocks);
    EXPECT_TRUE(s2.EHLODomain.isEmpty());
    EXPECT_TRUE(s2.AllowAuth);
    EXPECT_EQ(s2.SASLMechanism, 7);
}

TEST(MailSettings, CommonSetupIsMadeOnceAndFreed)
{
    EXPECT_TRUE(CreateDmSMTPSetup(true));
    auto first = DmSMTPSetup();
    EXPECT_TRUE(CreateDmSMTPSetup(true));
    // A second create keeps the existing object, so changes made to it are not lost.
    EXPECT_EQ(DmSMTPSetup(), first);
    EXPECT_TRUE(CreateDmSMTPSetup(false));
    EXPECT_FALSE(DmSMTPSetupAssigned());
    // Freeing when there is nothing to free also counts as success.
    EXPECT_TRUE(CreateDmSMTPSetup(false));
    // A holder keeps its copy alive after the free.
    EXPECT_EQ(first->Port, 25);
}

TEST(MailSettings, ModuleUsesCommonSetupOnlyWhenOnAndPresent)
{
    TDmSMTP m;
    m.Address = "own.test";
    m.Port = 2525;
    // Another test in the same process may have left a common setup behind.
    CreateDmSMTPSetup(false);
    ASSERT_TRUE(m.AssignSMTPSetup());
    EXPECT_EQ(m.ElSMTP.Address, "own.test");  // no common setup: the module's own
    ASSERT_TRUE(CreateDmSMTPSetup(true));
    DmSMTPSetup()->Address = "common.test";
    DmSMTPSetup()->Port = 26;
    // A change in the common setup does not reach the client until the next assignment.
    ASSERT_TRUE(m.AssignSMTPSetup());
    EXPECT_EQ(m.ElSMTP.Address, "common.test");
    EXPECT_EQ(m.ElSMTP.Port, 26);
    m.UseCommonSetup = false;
    ASSERT_TRUE(m.AssignSMTPSetup());
    EXPECT_EQ(m.ElSMTP.Address, "own.test");
    // The setup is global, so it must not outlive this test.
    CreateDmSMTPSetup(false);
}

TEST(MailSettings, ValuesReachTheClient)
{
    // Mode 0 is plain, 1 uses TLS from the start, and 2 and 3 use STARTTLS, where only 3 insists
    // on it.
    struct {
        int Mode;
        bool UseSSL;
        TSBSSLMode SSLMode;
        bool Require;
    } modes[] = {
        {0, false, TSBSSLMode::smExplicit, false},
        {1, true, TSBSSLMode::smImplicit, false},
        {2, true, TSBSSLMode::smExplicit, false},
        {3, true, TSBSSLMode::smExplicit, true},
    };
    for (const auto& c : modes) {
        TElSMTPClient client;
        TMailServerValues v;
        v.SSLMode = c.Mode;
        ApplyMailServerValues(v, client, nullptr);
        EXPECT_EQ(client.UseSSL, c.UseSSL) << c.Mode;
        // Without TLS the SSLMode has no meaning, so the first row's value is not compared.
        if (c.UseSSL) EXPECT_EQ(client.SSLMode, c.SSLMode) << c.Mode;
        EXPECT_EQ(client.RequireTLS, c.Require) << c.Mode;
    }
    {
        // Another mode leaves the client's TLS use as it was.
        TElSMTPClient client;
        client.UseSSL = true;
        client.SSLMode = TSBSSLMode::smImplicit;
        TMailServerValues v;
        v.SSLMode = 9;
        ApplyMailServerValues(v, client, nullptr);
        EXPECT_TRUE(client.UseSSL);
        EXPECT_EQ(client.SSLMode, TSBSSLMode::smImplicit);
    }
    TElSMTPClient client;
    TDmSMTPSetup setup;
    setup.UseSocks = true;
    setup.SocksHost = " proxy.test ";
    setup.SocksPort = 1081;
    // Carries the proxy settings over from the setup; the fields below are then changed in this
    // copy, not in the setup.
    TMailServerValues v = setup.Values(nullptr);
    v.Username = "  user ";
    v.Password = " pw  ";
    v.EHLODomain = "me.test";
    v.SSLVersions = 7;
    v.SASLMechanism = 2;  // CRAM-MD5 only
    ApplyMailServerValues(v, client, nullptr);
    // Blanks around user name, password and proxy host are dropped on the way to the client.
    EXPECT_EQ(client.Username, "user");
    EXPECT_EQ(client.Password, "pw");
    EXPECT_EQ(client.Domain, "me.test");
    EXPECT_EQ(client.Versions, unsigned(sbTLS11 | sbTLS12));
    EXPECT_TRUE(client.GetSASLMechanism("CRAM-MD5"));
    EXPECT_FALSE(client.GetSASLMechanism("DIGEST-MD5"));
    EXPECT_FALSE(client.GetSASLMechanism("NTLM"));
    // The setup's default SocksVersion of 1 selects SOCKS5.
    EXPECT_EQ(client.NetProxy.Kind, net::TProxyKind::Socks5);
    EXPECT_EQ(client.NetProxy.Host, "proxy.test");
    EXPECT_EQ(client.NetProxy.Port, 1081);
    v.SSLVersions = 8;
    ApplyMailServerValues(v, client, nullptr);
    // An index without a TLS version clears the client's earlier 1.1 and 1.2 bits instead of
    // keeping them, and Open then refuses to use TLS.
    EXPECT_EQ(client.Versions, 0u);
}
