// The built-in FTP server with TLS: failing closed on keys that do not
// load, its own key made once, explicit and implicit TLS with ftplib and
// lftp, the required mode and client certificates.

#include "support_FtpSrv.h"

#include "FtpsClient.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// Starts a fresh server fixture for nearly every case, sets its TLS options, and drives it with
// ftplib, lftp, curl or the project's own client. The options have to be set before Start, because
// a running server keeps the settings it was initialised with. In the tables SecType 0 is plain
// FTP, 1 implicit TLS, 2 explicit TLS that a client may leave out, and 3 explicit TLS that it may
// not. Most transfers are judged by comparing bytes on disk, both in the server's home and in the
// client's copy, and failures print the client's output.
const QString kLogin = QStringLiteral("f.login('cx', 'secret')\n");

// Gives the server the certificate and key whose root the clients get as their CA file. Call it
// before the server starts, or the running one goes on without them.
void UseTestCertificate(TDmFTPSrv& srv)
{
    srv.SetCertKey(FtpSrvTestPki().ServerCert);
    srv.SetPrivateKey(FtpSrvTestPki().ServerKey);
}

// Runs curl with the test root and login in front of the caller's arguments. Curl's own limit of
// 60 s ends a stuck transfer with an error text before the 90 s wait here kills the process; after
// a kill the result goes back with neither output nor exit code filled in.
TClientRun RunCurl(const QStringList& args)
{
    QProcess p;
    // Error messages land in the same output as data, so a failed expectation can print them; a
    // test that compares the output exactly also fails on any message.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("curl"), QStringList{"-sS", "--max-time", "60", "--cacert", FtpSrvTestPki().Ca,
                                                "-u", "cx:secret"} + args);
    TClientRun r;
    if (!p.waitForFinished(90000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // The exit code means nothing after a crash, so a crash is reported as -1 and cannot pass for
    // success.
    r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = QString::fromUtf8(p.readAll());
    return r;
}

// A second client of the same host reaches the passive port first, with a
// TLS session of its own: it must get nothing, and the control connection
// hears 425, not 226.
const QString kThief = QStringLiteral(R"(
import threading, time
f.login('cx', 'secret')
f.prot_p()
host, port = ftplib.parse227(f.sendcmd('PASV'))
got = []
ctx2 = ssl.create_default_context(cafile=sys.argv[3])
session = None
if OWN_SESSION:
    # The thief's own control connection hands it a session of this server.
    k = socket.create_connection(('127.0.0.1', f.port), timeout=20)
    if IMPLICIT:
        k = ctx2.wrap_socket(k, server_hostname='127.0.0.1')
        k.recv(1024)
    else:
        k.recv(1024)
        k.sendall(b'AUTH TLS\r\n')
        k.recv(1024)
        k = ctx2.wrap_socket(k, server_hostname='127.0.0.1')
    k.sendall(b'NOOP\r\n')
    k.recv(1024)
    session = k.session
def steal():
    c = socket.create_connection((host, port), timeout=20)
    data = b''
    try:
        s = ctx2.wrap_socket(c, server_hostname='127.0.0.1', session=session)
        while True:
            d = s.recv(65536)
            if not d:
                break
            data += d
    except (OSError, ssl.SSLError):
        pass
    got.append(data)
t = threading.Thread(target=steal)
t.start()
time.sleep(0.5)
print('START', f.sendcmd('RETR secret.txt'))
try:
    print('FINAL', f.getresp())
except ftplib.Error as e:
    print('FINAL', e)
t.join()
print('STOLEN', len(got[0]), b'top secret' in got[0])
print('AFTER', f.voidcmd('NOOP'))
)");

}  // namespace

// Each row breaks one thing: a file that is not there, a key that does not belong to the
// certificate, half a pair, or a SecType outside 0 to 3. Half a pair is an error, whereas a server
// given neither file makes its own.
TEST(FtpSrvTls, InitServerFailsClosedOnKeysThatDoNotLoad)
{
    const TFtpSrvTestPki& pki = FtpSrvTestPki();
    struct TCase {
        const char* Name;
        int SecType;
        QString Cert, Key;
    } cases[] = {
        {"missing certificate", 2, "/nonexistent/server.crt", pki.ServerKey},
        {"missing key", 3, pki.ServerCert, "/nonexistent/server.key"},
        {"key of another certificate", 1, pki.ServerCert, pki.ClientKey},
        {"certificate only", 2, pki.ServerCert, ""},
        {"unknown SecType", 7, pki.ServerCert, pki.ServerKey},
        {"negative SecType", -1, pki.ServerCert, pki.ServerKey},
    };
    for (const auto& c : cases) {
        TFtpSrvFixture fx;
        fx.Srv().SetSecType(c.SecType);
        fx.Srv().SetCertKey(c.Cert);
        fx.Srv().SetPrivateKey(c.Key);
        EXPECT_FALSE(fx.Srv().InitServer()) << c.Name;
        // OpenServer is tried although InitServer failed: a caller that ignores the first result
        // must still not end up with a listening server.
        EXPECT_FALSE(fx.Srv().OpenServer()) << c.Name;
    }
}

// Starts the same fixture twice without naming any key files, so the second start finds the pair
// the first one wrote.
TEST(FtpSrvTls, WithoutFilesTheHostKeyIsMadeOnceAndKept)
{
    TFtpSrvFixture fx;
    fx.Srv().SetSecType(2);
    ASSERT_TRUE(fx.Start());
    // The pair lies next to the home folder, not in it, so FTP clients do not see it and the
    // listing at the end is empty.
    const QString key = fx.Temp().Path() + "/FtpSrv.key";
    const QString crt = fx.Temp().Path() + "/FtpSrv.crt";
    struct stat st {};
    ASSERT_EQ(::stat(key.toLocal8Bit().constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: 0600 is read and write for the
    // owner and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(crt.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const QByteArray first = ReadAll(crt);
    ASSERT_TRUE(fx.Start());
    // A certificate made anew would differ in its bytes, and clients that had stored the first one
    // would no longer trust the server.
    EXPECT_EQ(ReadAll(crt), first);
    // The client trusts exactly that certificate.
    const TClientRun r = RunFtplib(fx.Port(), "explicit",
                                   "f.context.check_hostname = False\n" + kLogin + "f.prot_p()\nprint('LS', f.nlst())\n", {crt});
    EXPECT_TRUE(r.Out.contains("LS []")) << r.Out.toStdString();
}

// Upload and download of the same bytes in every TLS mode with ftplib.
TEST(FtpSrvTls, FtplibMovesFilesByteExactInEveryMode)
{
    struct TCase {
        int SecType;
        const char* Mode;
    } cases[] = {{0, "plain"}, {2, "explicit"}, {3, "explicit"}, {1, "implicit"}};
    for (const auto& c : cases) {
        TFtpSrvFixture fx;
        fx.Srv().SetSecType(c.SecType);
        fx.Srv().SetSecMethod(5);
        UseTestCertificate(fx.Srv());
        ASSERT_TRUE(fx.Start()) << c.SecType;
        // The seed follows the mode, 11 for SecType 0 up to 14 for SecType 3, so each mode moves
        // different content.
        const QByteArray bytes = TestBytes(3 << 20, unsigned(c.SecType + 11));
        const QString local = fx.Temp().Write("up.bin", bytes);
        const QString back = fx.Temp().File("back.bin");
        // ftplib leaves data connections in the clear until prot_p is called, so the TLS modes
        // call it right after the login and the plain run leaves it out.
        const QString prot = QString(c.Mode) == "plain" ? "" : "f.prot_p()\n";
        const TClientRun r = RunFtplib(fx.Port(), c.Mode,
                                       kLogin + prot +
                                           QString("f.storbinary('STOR d.bin', open('%1', 'rb'))\n"
                                                   "with open('%2', 'wb') as o: f.retrbinary('RETR d.bin', o.write)\n"
                                                   "print('DONE', f.voidcmd('NOOP'))\n")
                                               .arg(local, back),
                                       {FtpSrvTestPki().Ca});
        EXPECT_EQ(r.Code, 0) << c.SecType << ": " << r.Out.toStdString();
        // The stored file is checked as well as the downloaded one: a change made on the way up
        // and undone on the way down would pass a round-trip check alone.
        EXPECT_EQ(ReadAll(fx.Home() + "/d.bin"), bytes) << c.SecType;
        EXPECT_EQ(ReadAll(back), bytes) << c.SecType;
    }
}

TEST(FtpSrvTls, RequiredTlsRefusesClearLoginsAndData)
{
    TFtpSrvFixture fx;
    fx.Srv().SetSecType(3);
    UseTestCertificate(fx.Srv());
    fx.Temp().Write("home/a.txt", "x");
    ASSERT_TRUE(fx.Start());
    // In the clear: no login at all.
    TClientRun r = RunFtplib(fx.Port(), "plain", kLogin);
    EXPECT_TRUE(r.Out.contains("ERR 530")) << r.Out.toStdString();
    // Protected control, clear data: refused.
    r = RunFtplib(fx.Port(), "explicit",
                  kLogin + "case('clear', \"f.sendcmd('PROT C')\")\n"
                           "case('list', \"f.prot_c(); f.nlst()\")\n",
                  {FtpSrvTestPki().Ca});
    // The login itself succeeded over TLS here, so the 534 concerns only the protection level of
    // the data connection.
    EXPECT_TRUE(r.Out.contains("CASE clear ERR 534")) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains("CASE list ERR 5")) << r.Out.toStdString();
    // Optional TLS lets the same clear login in.
    TFtpSrvFixture optional;
    // The same credentials work here, which shows that the 530 above came from the required mode
    // and not from the login data.
    optional.Srv().SetSecType(2);
    UseTestCertificate(optional.Srv());
    ASSERT_TRUE(optional.Start());
    r = RunFtplib(optional.Port(), "plain", kLogin + "print('LS', f.nlst())\n");
    EXPECT_TRUE(r.Out.contains("LS []")) << r.Out.toStdString();
}

// VerifyMode 3: a client certificate from the configured root is asked for
// and required.
TEST(FtpSrvTls, VerifyModeRequiresAClientCertificateOfTheRoot)
{
    // Args holds the root the client trusts, then optionally its own certificate and key. The
    // middle row shows that having some certificate is not enough; it must come from the
    // configured root.
    const TFtpSrvTestPki& pki = FtpSrvTestPki();
    TFtpSrvFixture fx;
    fx.Srv().SetSecType(2);
    fx.Srv().SetVerifyMode(3);
    fx.Srv().SetRootCertKey(pki.Ca);
    UseTestCertificate(fx.Srv());
    ASSERT_TRUE(fx.Start());
    const QString code = kLogin + "f.prot_p()\nprint('LS', f.nlst())\n";
    struct TCase {
        const char* Name;
        QStringList Args;
        bool Ok;
    } cases[] = {
        {"no certificate", {pki.Ca}, false},
        {"certificate of another root", {pki.Ca, pki.OtherClientCert, pki.OtherClientKey}, false},
        {"certificate of the root", {pki.Ca, pki.ClientCert, pki.ClientKey}, true},
    };
    for (const auto& c : cases) {
        const TClientRun r = RunFtplib(fx.Port(), "explicit", code, c.Args);
        // The listing decides, not the handshake: with TLS 1.3 a client can finish its side of the
        // handshake before it learns that the server refused its certificate.
        EXPECT_EQ(r.Out.contains("LS []"), c.Ok) << c.Name << ": " << r.Out.toStdString();
    }
}

// lftp mirrors a folder tree up and down again in every TLS mode.
TEST(FtpSrvTls, LftpMirrorsByteExactInEveryMode)
{
    struct TCase {
        int SecType;
        const char* Url;
        const char* Settings;
    } cases[] = {
        {0, "ftp", "set ftp:ssl-allow false;"},
        {2, "ftp", "set ftp:ssl-force true; set ftp:ssl-protect-data true;"},
        {3, "ftp", "set ftp:ssl-force true; set ftp:ssl-protect-data true;"},
        {1, "ftps", "set ftp:ssl-protect-data true;"},
    };
    for (const auto& c : cases) {
        TFtpSrvFixture fx;
        fx.Srv().SetSecType(c.SecType);
        UseTestCertificate(fx.Srv());
        ASSERT_TRUE(fx.Start());
        // Twelve files spread over d0, d1 and d2, four in each, with sizes from 20000 to 107109
        // bytes. Size and seed both follow the index, so a file stored under another's name would
        // be noticed.
        for (int i = 0; i < 12; ++i)
            fx.Temp().Write(QString("src/d%1/f%2.bin").arg(i % 3).arg(i), TestBytes(20000 + i * 7919, unsigned(i)));
        // An empty file sends no data bytes at all, yet it has to arrive under its name in both
        // directions.
        fx.Temp().Write("src/empty.txt", "");
        // The first arg call fills %1 to %3 together; the next two fill the lowest numbers left,
        // the port as %4 and the folder as %5, which occurs twice. Changing their order would mix
        // up the values.
        const QString cmd = QString("set ssl:ca-file %1; set net:max-retries 1; set net:timeout 20; %2 "
                                    "open -u cx,secret %3://127.0.0.1:%4; mirror -R %5/src up; mirror up %5/down")
                                .arg(FtpSrvTestPki().Ca, c.Settings, c.Url)
                                .arg(fx.Port())
                                .arg(fx.Temp().Path());
        const TClientRun r = RunLftp(cmd);
        EXPECT_EQ(r.Code, 0) << c.SecType << ": " << r.Out.toStdString();
        for (int i = 0; i < 12; ++i) {
            const QString rel = QString("d%1/f%2.bin").arg(i % 3).arg(i);
            const QByteArray want = TestBytes(20000 + i * 7919, unsigned(i));
            EXPECT_EQ(ReadAll(fx.Home() + "/up/" + rel), want) << c.SecType << " " << rel.toStdString();
            EXPECT_EQ(ReadAll(fx.Temp().Path() + "/down/" + rel), want) << c.SecType << " " << rel.toStdString();
        }
        EXPECT_TRUE(QFileInfo::exists(fx.Temp().Path() + "/down/empty.txt")) << c.SecType;
    }
}

TEST(FtpSrvTls, ModeZMovesFilesWhenTheCompressorIsOn)
{
    TFtpSrvFixture fx;
    fx.Srv().SetCompressor(true);
    ASSERT_TRUE(fx.Start());
    QByteArray text;
    for (int i = 0; i < 20000; ++i) text += "line " + QByteArray::number(i) + "\n";
    const QString local = fx.Temp().Write("z.txt", text);
    const TClientRun r = RunLftp(QString("set ftp:ssl-allow false; set ftp:use-mode-z true; open -u cx,secret "
                                         "ftp://127.0.0.1:%1; put %2 -o z.txt; get z.txt -o %3/zback.txt")
                                     .arg(fx.Port())
                                     .arg(local, fx.Temp().Path()));
    EXPECT_EQ(r.Code, 0) << r.Out.toStdString();
    EXPECT_EQ(ReadAll(fx.Home() + "/z.txt"), text);
    EXPECT_EQ(ReadAll(fx.Temp().Path() + "/zback.txt"), text);
    // Equal bytes would also come out of an uncompressed transfer, so the server's trace has to
    // show that MODE Z was in fact asked for.
    EXPECT_FALSE(fx.Trace().filter("MODE Z").isEmpty()) << fx.Trace().join("\n").toStdString();
}

// Runs the thief script with and without a TLS session of its own. The rows with a session show
// that one issued by this same server is not enough: it must belong to the control connection that
// asked for the transfer.
TEST(FtpSrvTls, AProtectedDataConnectionMustResumeTheControlSession)
{
    struct TCase {
        int SecType;
        const char* Mode;
        bool OwnSession;  // the thief resumes a session of its own control connection
    } cases[] = {{2, "explicit", false}, {1, "implicit", false}, {2, "explicit", true}, {1, "implicit", true}};
    for (const auto& c : cases) {
        TFtpSrvFixture fx;
        fx.Srv().SetSecType(c.SecType);
        UseTestCertificate(fx.Srv());
        fx.Temp().Write("home/secret.txt", QByteArray("top secret ").repeated(1000));
        ASSERT_TRUE(fx.Start());
        // These two lines go in front of the script, which reads both names as Python variables.
        const QString vars = QString("IMPLICIT = %1\nOWN_SESSION = %2\n")
                                 .arg(c.SecType == 1 ? "True" : "False", c.OwnSession ? "True" : "False");
        const TClientRun r = RunFtplib(fx.Port(), c.Mode, vars + kThief, {FtpSrvTestPki().Ca});
        const std::string name = std::string(c.Mode) + (c.OwnSession ? " own session" : " new session");
        EXPECT_TRUE(r.Out.contains("START 150")) << name << ": " << r.Out.toStdString();
        // The 150 goes out before the data connection has proved itself, so the refusal can only
        // show in the final reply.
        EXPECT_TRUE(r.Out.contains("FINAL 425")) << name << ": " << r.Out.toStdString();
        // Not one byte may leak, so the length must be 0; the absence of the secret text alone
        // would let a fragment through.
        EXPECT_TRUE(r.Out.contains("STOLEN 0 False")) << name << ": " << r.Out.toStdString();
        // The refused transfer must not cost the rightful user the control connection.
        EXPECT_TRUE(r.Out.contains("AFTER 200")) << name << ": " << r.Out.toStdString();
    }
}

// curl (OpenSSL) resumes the control session on its data connections: up,
// list and down in explicit and implicit TLS.
TEST(FtpSrvTls, CurlMovesFilesOverResumedDataSessions)
{
    struct TCase {
        int SecType;
        const char* Scheme;
    } cases[] = {{3, "ftp"}, {1, "ftps"}};
    for (const auto& c : cases) {
        TFtpSrvFixture fx;
        fx.Srv().SetSecType(c.SecType);
        UseTestCertificate(fx.Srv());
        ASSERT_TRUE(fx.Start());
        const QByteArray bytes = TestBytes(1 << 20, unsigned(c.SecType));
        const QString local = fx.Temp().Write("up.bin", bytes);
        const QString url = QString("%1://127.0.0.1:%2/").arg(c.Scheme).arg(fx.Port());
        // With --ssl-reqd curl fails instead of carrying on in the clear, so an exit code of 0
        // also stands for a protected transfer.
        TClientRun r = RunCurl({"--ssl-reqd", "-T", local, url + "d.bin"});
        EXPECT_EQ(r.Code, 0) << c.Scheme << ": " << r.Out.toStdString()
                             << fx.Trace().filter("FtpSrvStoreFile, ").join('\n').toStdString();
        r = RunCurl({"--ssl-reqd", "-l", url});
        // The exact match also shows that the upload left no second name in the home folder and
        // that curl printed no warning.
        EXPECT_EQ(r.Out.trimmed(), "d.bin") << c.Scheme;
        const QString back = fx.Temp().File("back.bin");
        r = RunCurl({"--ssl-reqd", "-o", back, url + "d.bin"});
        EXPECT_EQ(r.Code, 0) << c.Scheme << ": " << r.Out.toStdString();
        EXPECT_EQ(ReadAll(fx.Home() + "/d.bin"), bytes) << c.Scheme;
        EXPECT_EQ(ReadAll(back), bytes) << c.Scheme;
    }
}

// The project's own FTPS client with session resumption on: listings,
// uploads and downloads one after the other on one control connection.
TEST(FtpSrvTls, TheOwnClientResumesOnEveryDataConnection)
{
    TFtpSrvFixture fx;
    fx.Srv().SetSecType(3);
    UseTestCertificate(fx.Srv());
    ASSERT_TRUE(fx.Start());
    // The client is set up completely before Open, since the TLS mode already matters when the
    // control connection is made.
    TElSimpleFTPSClient c;
    c.SetAddress(QStringLiteral("127.0.0.1"));
    c.Port = fx.Port();
    c.Username = QStringLiteral("cx");
    c.Password = QStringLiteral("secret");
    c.UseSSL = true;
    c.SSLMode = TSBSSLMode::smExplicit;
    c.EncryptDataChannel = true;
    c.UseSSLSessionResumption = true;
    c.PassiveMode = true;
    c.CAFile = FtpSrvTestPki().Ca;
    c.SetSocketTimeout(15000);
    c.TransferTimeout = 15000;
    c.Open();
    c.Login();
    // Three rounds of upload, listing and download make nine data connections under one control
    // session, so resuming must work repeatedly and not just the first time.
    for (int i = 0; i < 3; ++i) {
        const QByteArray bytes = TestBytes(200000 + i, unsigned(i));
        const QString name = QString("f%1.bin").arg(i);
        const QString local = fx.Temp().Write(name, bytes);
        EXPECT_TRUE(c.UploadFile(local, name));
        // Ask before the listing opens the next data connection, while the answer still concerns
        // the upload.
        EXPECT_TRUE(c.LastDataSessionReused());
        QStringList names;
        c.GetNameList(names);
        EXPECT_TRUE(names.contains(name)) << names.join(',').toStdString();
        const QString back = fx.Temp().File("back" + name);
        EXPECT_TRUE(c.DownloadFile(name, back));
        EXPECT_EQ(ReadAll(back), bytes) << i;
        EXPECT_EQ(ReadAll(fx.Home() + "/" + name), bytes) << i;
    }
    c.Close(true);
}
