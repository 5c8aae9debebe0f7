// The mail server's connection tabs, shared by the mail destination and the
// events' mail-server setup: the same controls over TDmSMTP and TDmSMTPSetup,
// the SASL bits, the four security types, and what Save must refuse or ask.

#include "DmSMTP.h"
#include "MailConnectionPages.h"
#include "MailSettings.h"
#include "Persistent.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabWidget>

namespace {

template <class M>
void SetAll(M& m)
{
    m.SSLMode = 2;
    m.SSLVersions = 7;
    m.EHLODomain = "relay.example";
    m.SASLMechanism = 4;
    m.AllowAuth = false;
    m.AllowAuthWithoutTLS = true;
    m.UseSocks = true;
    m.SocksHost = "socks.example";
    m.SocksPort = 1081;
    m.SocksVersion = 0;
    m.SocksAuthentication = 1;
    m.SocksUserCode = "sock";
    ASSERT_TRUE(m.SetEncSocksPassword("socks pass"));
    m.SocksUseResolveAddres = true;
    m.SocksUseIPv6 = true;
    m.UseWebTunneling = true;
    m.WebTunnelAddress = "proxy.example";
    m.WebTunnelPort = 8081;
    m.WebTunnelAuthentication = 3;
    m.WebTunnelUserId = "tunnel";
    ASSERT_TRUE(m.SetEncWebTunnelPassword("tunnel pass"));
    m.WebTunnelRequestHeaders()->SetText("X-A: 1\nX-B: two words\n");
    m.UsePortKnock = true;
    m.KnockKnock()->setProperty("Address", "knock.example");
    m.KnockKnock()->setProperty("BeforeConnectRules", "9000,8000:udp");
    m.KnockKnock()->setProperty("AfterDisconnectRules", "7000");
    m.KnockKnock()->setProperty("UseIPv6", true);
}

template <class M>
void RoundTrip()
{
    QTabWidget tabs;
    TMailConnectionPages pages(&tabs);
    M stored;
    SetAll(stored);
    pages.LoadFrom(stored);
    EXPECT_EQ(pages.Socks->edtSFtpSocksPassword->text(), "socks pass") << "shown plain";
    EXPECT_EQ(pages.Socks->edtSFtpSocksPassword->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(pages.Security->cbxSASLNTLM->isChecked());
    EXPECT_FALSE(pages.Security->cbxSASLCRAMMD5->isChecked());
    M back;
    QString error;
    ASSERT_TRUE(pages.SaveTo(back, &error)) << error.toStdString();
    EXPECT_EQ(back.GetDecSocksPassword(), "socks pass");
    EXPECT_EQ(back.GetDecWebTunnelPassword(), "tunnel pass");
    EXPECT_NE(back.SocksPassword, "socks pass") << "stored scrambled";
    // Scrambling differs each time: compare the rest.
    back.SocksPassword = stored.SocksPassword;
    back.WebTunnelPassword = stored.WebTunnelPassword;
    QString diff;
    EXPECT_TRUE(Published::Equal(&back, &stored, &diff)) << diff.toStdString();
}

}  // namespace

TEST(MailConnectionPages, EveryControlRoundTripsTheModuleAndTheCommonSetup)
{
    RoundTrip<TDmSMTP>();
    RoundTrip<TDmSMTPSetup>();
}

TEST(MailConnectionPages, TabsSaslBitsAndTheSecurityMethodSwitch)
{
    QTabWidget tabs;
    TMailConnectionPages pages(&tabs);
    QStringList names;
    for (int i = 0; i < tabs.count(); ++i) names << tabs.tabText(i);
    EXPECT_EQ(names, QStringList({"Security", "Socks", "Web Tunnel", "Port Knock"}));
    TMailSecurityPage& s = *pages.Security;
    ASSERT_EQ(s.cbxSecType->count(), 4);
    EXPECT_EQ(s.cbxSecType->itemText(2), "Use Explicit TLS/SSL Support");
    EXPECT_EQ(s.cbxSecType->itemText(3), "Require Explicit TLS/SSL Support");
    TDmSMTP m;
    m.SSLMode = 0;
    m.SSLVersions = 5;
    pages.LoadFrom(m);
    EXPECT_FALSE(s.cbxSecMethod->isEnabled());
    s.cbxSecType->setCurrentIndex(2);
    EXPECT_TRUE(s.cbxSecMethod->isEnabled());
    s.cbxSecType->setCurrentIndex(0);
    EXPECT_FALSE(s.cbxSecMethod->isEnabled()) << "disabled, yet its index is kept and stored";
    struct TCase {
        bool Digest, Cram, Ntlm;
        int Bits;
    } cases[] = {
        {false, false, false, 0}, {false, false, true, 4}, {true, true, false, 3}, {true, true, true, 7}};
    for (const TCase& c : cases) {
        s.cbxSASLDIGESTMD5->setChecked(c.Digest);
        s.cbxSASLCRAMMD5->setChecked(c.Cram);
        s.cbxSASLNTLM->setChecked(c.Ntlm);
        TDmSMTP back;
        QString error;
        ASSERT_TRUE(pages.SaveTo(back, &error));
        EXPECT_EQ(back.SASLMechanism, c.Bits);
        EXPECT_EQ(back.SSLVersions, 5);
    }
}

TEST(MailConnectionPages, MethodsOurClientRefusesAndBadKnocksAreFaults)
{
    QTabWidget tabs;
    TMailConnectionPages pages(&tabs);
    TDmSMTP m;
    pages.LoadFrom(m);
    EXPECT_TRUE(pages.Fault().Text.isEmpty());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(pages.Security->cbxSecMethod->itemText(i).contains("not supported"));
    pages.Security->cbxSecMethod->setCurrentIndex(1);
    EXPECT_TRUE(pages.Fault().Text.isEmpty()) << "no TLS: the method does not matter";
    pages.Security->cbxSecType->setCurrentIndex(2);
    EXPECT_EQ(pages.Fault().Page, pages.Security);
    pages.Security->cbxSecMethod->setCurrentIndex(7);
    EXPECT_TRUE(pages.Fault().Text.isEmpty());
    pages.PortKnock->cbxUsePortKnock->setChecked(true);
    pages.PortKnock->edtPortKnockBCSequence->setText("90x0");
    EXPECT_TRUE(pages.Fault().Text.contains("Before Connect Sequence"));
}

TEST(MailConnectionPages, ClearLoginWarning)
{
    struct TCase {
        int Mode;
        bool Allow;
        bool Clear;
        const char* User;
        bool Warned;
    } cases[] = {{0, true, false, "mailer", true},  {0, true, false, "  ", false},
                 {0, false, false, "mailer", false}, {1, true, false, "mailer", false},
                 {2, true, false, "mailer", false}, {3, true, false, "mailer", false},
                 {0, true, true, "mailer", true},   {2, true, true, "mailer", true},
                 {1, true, true, "mailer", false},  {3, true, true, "mailer", false},
                 {0, false, true, "mailer", false}};
    for (const TCase& c : cases)
        EXPECT_EQ(!ClearAuthWarning(c.Mode, c.Allow, c.Clear, c.User).isEmpty(), c.Warned)
            << c.Mode << " " << c.Clear << " " << c.User;
    EXPECT_TRUE(ClearAuthWarning(0, true, true, "mailer").contains("clear text"));
}
