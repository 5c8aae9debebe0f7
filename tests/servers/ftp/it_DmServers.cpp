// The holder of the built-in servers: two stored switches decide which
// module exists; starting re-reads the stored settings.

#include "AppStorageIni.h"
#include "DmServers.h"
#include "support_FtpSrv.h"

#include <gtest/gtest.h>

#include <QDir>

namespace {

// A server module of the test's own in the HTTP slot: counts its calls and
// reads one stored setting.
class TProbeSrv : public TDmServerModule {
    Q_OBJECT
    Q_PROPERTY(int Port READ Port WRITE SetPort)
public:
    // The counters are static because the holder creates the modules and the tests never hold one.
    // Opened goes down again on closing, so it tells how many are open now, not how often one was
    // opened.
    static inline int Alive = 0;
    static inline int Opened = 0;
    static inline int LastPort = 0;
    TProbeSrv() { ++Alive; }
    // Closing here keeps Opened right when the holder frees a module that is still open.
    ~TProbeSrv() override
    {
        CloseServer();
        --Alive;
    }
    int Port() const { return FPort; }
    void SetPort(int v) { FPort = v; }
    // Closes first, so an open module does not stay open under new settings. The port is noted
    // even when it is refused: -1 fails, 0 and 8080 pass.
    bool InitServer() override
    {
        CloseServer();
        LastPort = FPort;
        return FPort >= 0;
    }
    bool OpenServer() override
    {
        // Counts the change of state, so opening twice counts once.
        if (!FOpen) ++Opened;
        FOpen = true;
        return true;
    }
    bool CloseServer() override
    {
        if (FOpen) --Opened;
        FOpen = false;
        return true;
    }

private:
    int FPort = 0;
    bool FOpen = false;
};

class DmServersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registered before any test creates the holder, which then fills its HTTP slot with the
        // probe.
        RegisterDmHTTPSrvMaker([] { return std::make_unique<TProbeSrv>(); });
        QDir().mkpath(FTemp.Path() + "/home");
        Store.WriteString("Quillorex\\DmFTPSrv\\HomePath", FTemp.Path() + "/home");
        Store.WriteString("Quillorex\\DmFTPSrv\\Address", "127.0.0.1");
        // Port 0 lets the system pick a free port; the tests ask ListeningPort() for it.
        Store.WriteInteger("Quillorex\\DmFTPSrv\\Port", 0);
        Store.WriteString("Quillorex\\DmFTPSrv\\Username", "cx");
        // A throwaway module turns the plain password into the form that is stored.
        TDmFTPSrv pw;
        pw.SetEncUserPassword("secret");
        Store.WriteString("Quillorex\\DmFTPSrv\\Password", pw.Password());
        Store.WriteInteger("Quillorex\\DmHTTPSrv\\Port", 8080);
    }
    void TearDown() override
    {
        // The holder goes before the maker and before Store, which it was given by pointer. After
        // that no probe may be left, as the static counters carry over into the next test.
        CreateDmServers(false);
        RegisterDmHTTPSrvMaker(nullptr);
        EXPECT_EQ(TProbeSrv::Alive, 0);
    }
    // The cast is unchecked and passes null through, so tests assert that the module exists first.
    TDmFTPSrv* Ftp() { return static_cast<TDmFTPSrv*>(DmServers()->DmFTPSrv()); }

    TTempDir FTemp;
    TJvAppIniFileStorage Store;
};

}  // namespace

TEST_F(DmServersTest, WithBothSwitchesOffNoModuleExists)
{
    ASSERT_TRUE(CreateDmServers(true, &Store));
    ASSERT_TRUE(ReadDmServers());
    DmServers()->StartAll();
    EXPECT_EQ(DmServers()->DmHTTPSrv(), nullptr);
    EXPECT_EQ(DmServers()->DmFTPSrv(), nullptr);
    EXPECT_EQ(TProbeSrv::Alive, 0);
}

TEST_F(DmServersTest, SwitchesDecideWhichServersRunWithTheirStoredSettings)
{
    Store.WriteBoolean("Quillorex\\DmServers\\UseHTTPSrv", true);
    Store.WriteBoolean("Quillorex\\DmServers\\UseFTPSrv", true);
    ASSERT_TRUE(CreateDmServers(true, &Store));
    ASSERT_TRUE(ReadDmServers());
    DmServers()->StartAll();
    ASSERT_NE(DmServers()->DmFTPSrv(), nullptr);
    EXPECT_EQ(TProbeSrv::Opened, 1);
    // The probe's own default is 0, so 8080 must have come from the store.
    EXPECT_EQ(TProbeSrv::LastPort, 8080);
    const int port = Ftp()->ListeningPort();
    ASSERT_GT(port, 0);
    EXPECT_TRUE(RunFtplib(port, "plain", "print(f.login('cx', 'secret'))\n").Out.contains("230"));

    // The FTP switch off: that server goes, the HTTP one keeps running.
    DmServers()->SetUseFTPSrv(false);
    // Applies the changed switch: with it off, starting the FTP server removes the module.
    DmServers()->StartDmFTPSrv();
    EXPECT_EQ(DmServers()->DmFTPSrv(), nullptr);
    EXPECT_EQ(TProbeSrv::Opened, 1);
    TRawFtp gone(port);
    EXPECT_FALSE(gone.Connected());

    // Both back after a stop, with the stored settings as they are now.
    Store.WriteInteger("Quillorex\\DmHTTPSrv\\Port", 8081);
    DmServers()->SetUseFTPSrv(true);
    DmServers()->StopAll();
    // Stopping destroys the modules instead of just closing them, so the next start builds new
    // ones and reads 8081.
    EXPECT_EQ(TProbeSrv::Alive, 0);
    DmServers()->StartAll();
    EXPECT_EQ(TProbeSrv::Opened, 1);
    EXPECT_EQ(TProbeSrv::LastPort, 8081);
    ASSERT_NE(DmServers()->DmFTPSrv(), nullptr);
    EXPECT_GT(Ftp()->ListeningPort(), 0);
}

TEST_F(DmServersTest, AModuleThatFailsToInitIsNotOpened)
{
    Store.WriteBoolean("Quillorex\\DmServers\\UseHTTPSrv", true);
    Store.WriteBoolean("Quillorex\\DmServers\\UseFTPSrv", true);
    // Each module gets a setting its InitServer() refuses: a negative port here, a missing home
    // folder below.
    Store.WriteInteger("Quillorex\\DmHTTPSrv\\Port", -1);
    Store.WriteString("Quillorex\\DmFTPSrv\\HomePath", FTemp.Path() + "/missing");
    ASSERT_TRUE(CreateDmServers(true, &Store));
    ASSERT_TRUE(ReadDmServers());
    DmServers()->StartAll();
    EXPECT_EQ(TProbeSrv::Opened, 0);
    ASSERT_NE(DmServers()->DmFTPSrv(), nullptr);
    // The FTP module exists after the failed start but does not listen, which shows as port 0.
    EXPECT_EQ(Ftp()->ListeningPort(), 0);
}

TEST_F(DmServersTest, FreeingTheHolderJoinsEveryConnection)
{
    Store.WriteBoolean("Quillorex\\DmServers\\UseFTPSrv", true);
    ASSERT_TRUE(CreateDmServers(true, &Store));
    ASSERT_TRUE(ReadDmServers());
    DmServers()->StartAll();
    ASSERT_NE(DmServers()->DmFTPSrv(), nullptr);
    TRawFtp c(Ftp()->ListeningPort());
    // Reading the greeting makes sure the server is really serving this connection when the holder
    // is freed.
    EXPECT_TRUE(c.Reply().startsWith("220"));
    EXPECT_TRUE(CreateDmServers(false));
    EXPECT_EQ(DmServers(), nullptr);
    EXPECT_TRUE(c.ClosedByServer());
    EXPECT_FALSE(ReadDmServers());
}

#include "it_DmServers.moc"
