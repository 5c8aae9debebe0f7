// Client certificate files of every kind a setup may name, made by keytool
// and openssl: which load, with how many certificates, and why the others
// do not.

#include "Tls.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

// True only if the program started, ended normally within two minutes and returned 0. A program
// that cannot be started gives false too, as waitForFinished then fails.
bool Tool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Converts a path to the bytes the file system uses, for the net functions that take a
// std::string.
std::string Name(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

TEST(TlsCertFiles, KindsByExtension)
{
    // Upper and lower case count alike, and only the file's own name matters: in "dir.jks/a" the
    // folder has the extension, so the file falls to Pem, as any without a known extension would
    // here.
    struct {
        const char* Name;
        net::TCertFileKind Kind;
    } cases[] = {{"a.p12", net::TCertFileKind::Pkcs12}, {"a.PFX", net::TCertFileKind::Pkcs12},
                 {"a.p7b", net::TCertFileKind::Pkcs7},  {"a.P7C", net::TCertFileKind::Pkcs7},
                 {"a.7c", net::TCertFileKind::Pkcs7},   {"a.JKS", net::TCertFileKind::Jks},
                 {"a.pem", net::TCertFileKind::Pem},    {"dir.jks/a", net::TCertFileKind::Pem}};
    for (const auto& c : cases) EXPECT_EQ(net::CertFileKindOf(c.Name), c.Kind) << c.Name;
}

// A key store of keytool's JKS format opens with its password, RSA and EC
// keys alike; a wrong password, a PKCS#12 store under the JKS name and a
// store of trusted certificates only do not.
TEST(TlsCertFiles, JavaKeyStoresGiveTheirKeyWithItsCertificate)
{
    if (!QFileInfo(QStringLiteral("/usr/bin/keytool")).isExecutable()) GTEST_SKIP() << "keytool is not installed";
    TTempDir t;
    // The non-ASCII letter checks that the password survives both routes: as an argument to
    // keytool and as the UTF-8 that toStdString hands the loader.
    const QString pw = QStringLiteral("jks pw\u00e4");
    // Java takes only ASCII passwords for its PKCS#12 stores.
    auto make = [&](const QString& file, const QString& alg, const QString& type, const QString& pw) {
        // This pw is the lambda's parameter and hides the outer one, so the PKCS#12 store can get
        // its own. Store and key share one password. genkeypair wraps the new key in a self-signed
        // certificate, hence the count of 1 expected below.
        return Tool(QStringLiteral("keytool"),
                    {QStringLiteral("-genkeypair"), QStringLiteral("-storetype"), type, QStringLiteral("-keyalg"), alg,
                     QStringLiteral("-alias"), QStringLiteral("cx"), QStringLiteral("-dname"),
                     QStringLiteral("CN=cx-client"), QStringLiteral("-validity"), QStringLiteral("2"),
                     QStringLiteral("-storepass"), pw, QStringLiteral("-keypass"), pw, QStringLiteral("-keystore"), file});
    };
    // ec.JKS tests the extension in capitals. p12.jks has an extension that contradicts its
    // content, so it is read as JKS and refused.
    const QString rsa = t.File(QStringLiteral("rsa.jks")), ec = t.File(QStringLiteral("ec.JKS")),
                  p12 = t.File(QStringLiteral("p12.jks")), trusted = t.File(QStringLiteral("trusted.jks")),
                  crt = t.File(QStringLiteral("rsa.crt"));
    ASSERT_TRUE(make(rsa, QStringLiteral("RSA"), QStringLiteral("JKS"), pw));
    ASSERT_TRUE(make(ec, QStringLiteral("EC"), QStringLiteral("JKS"), pw));
    ASSERT_TRUE(make(p12, QStringLiteral("RSA"), QStringLiteral("PKCS12"), QStringLiteral("jks pw")));
    // The certificate of rsa.jks is exported and then imported alone, which gives trusted.jks a
    // certificate entry but no key.
    ASSERT_TRUE(Tool(QStringLiteral("keytool"), {QStringLiteral("-exportcert"), QStringLiteral("-alias"),
                                                 QStringLiteral("cx"), QStringLiteral("-keystore"), rsa,
                                                 QStringLiteral("-storepass"), pw, QStringLiteral("-file"), crt}));
    // -noprompt matters: keytool would otherwise ask whether to trust the certificate.
    ASSERT_TRUE(Tool(QStringLiteral("keytool"),
                     {QStringLiteral("-importcert"), QStringLiteral("-noprompt"), QStringLiteral("-storetype"),
                      QStringLiteral("JKS"), QStringLiteral("-alias"), QStringLiteral("ca"), QStringLiteral("-file"),
                      crt, QStringLiteral("-keystore"), trusted, QStringLiteral("-storepass"), pw}));
    // Flips one bit in the middle of a good store. JKS guards its content with a digest that
    // includes the password, so damage and a wrong password look the same, and both rows expect
    // kCertWrongPassword.
    const QString damaged = t.Write(QStringLiteral("damaged.jks"), [&] {
        QFile f(rsa);
        f.open(QIODevice::ReadOnly);
        QByteArray b = f.readAll();
        b[b.size() / 2] = char(b[b.size() / 2] ^ 1);
        return b;
    }());
    struct {
        QString File, Password;
        const char* Fault;  // empty: loads
        int Code;           // the loader's code the setup's line shows
    } cases[] = {
        {rsa, pw, "", 0},
        {ec, pw, "", 0},
        {rsa, QStringLiteral("jks pw"), "cannot be opened with this password", net::kCertWrongPassword},
        {damaged, pw, "cannot be opened with this password (or it is damaged)", net::kCertWrongPassword},
        {p12, QStringLiteral("jks pw"), "not a JKS key store", net::kCertNotOfItsKind},
        {trusted, pw, "holds no private key", net::kCertNoKey},
        {t.File(QStringLiteral("missing.jks")), pw, "certificate file not found", net::kCertUnreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File.toStdString());
        // Both start at -1 so that a value the call leaves unwritten fails the check. The code is
        // compared in every row, the count only for stores that load.
        int n = -1, code = -1;
        const std::string fault = net::ClientCertificateFault(Name(c.File), c.Password.toStdString(), &n, &code);
        EXPECT_EQ(code, c.Code);
        if (!*c.Fault) {
            EXPECT_EQ(fault, "");
            EXPECT_EQ(n, 1);
            // A file reported without fault must also be accepted by the context that uses it, so
            // the check and the real loading cannot drift apart.
            net::TTlsSettings s;
            s.CertFile = Name(c.File);
            s.CertPassword = c.Password.toStdString();
            EXPECT_NO_THROW(net::TTlsContext ctx(s));
        } else {
            // Fault is only a part of the message, so the rest of its wording may change without
            // breaking the test.
            EXPECT_NE(fault.find(c.Fault), std::string::npos) << fault;
        }
    }
}

// A PKCS#7 bundle loads its certificates under each of its names; one
// without certificates does not.
TEST(TlsCertFiles, Pkcs7BundlesLoadTheirCertificates)
{
    TTempDir t;
    const QString key = t.File(QStringLiteral("k.pem")), crt = t.File(QStringLiteral("c.pem")),
                  crt2 = t.File(QStringLiteral("c2.pem"));
    // -nodes leaves the key unencrypted, so the next command can read it without asking for a
    // passphrase.
    ASSERT_TRUE(Tool(QStringLiteral("openssl"), {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                                 "/CN=one", "-keyout", key, "-out", crt}));
    // Reuses the key under another subject, which gives a second, distinct certificate for the
    // bundle.
    ASSERT_TRUE(Tool(QStringLiteral("openssl"), {"req", "-x509", "-key", key, "-days", "2", "-subj", "/CN=two", "-out", crt2}));
    for (const char* ext : {".7c", ".p7c", ".P7B"}) {
        SCOPED_TRACE(ext);
        const QString p7 = t.File(QStringLiteral("b") + QLatin1String(ext));
        // -nocrl keeps openssl from reading a revocation list from its input. Both certificates go
        // in, hence the count of 2.
        ASSERT_TRUE(Tool(QStringLiteral("openssl"),
                         {"crl2pkcs7", "-nocrl", "-certfile", crt, "-certfile", crt2, "-outform", "DER", "-out", p7}));
        int n = -1;
        EXPECT_EQ(net::ClientCertificateFault(Name(p7), "", &n), "");
        EXPECT_EQ(n, 2);
        net::TTlsSettings s;
        s.CertFile = Name(p7);
        // PKCS#7 carries no private key, so the context must accept certificates alone.
        EXPECT_NO_THROW(net::TTlsContext ctx(s));
    }
    const QString empty = t.File(QStringLiteral("empty.7c"));
    // Without -certfile the bundle is well formed but empty, so the fault must name the lack of
    // certificates.
    ASSERT_TRUE(Tool(QStringLiteral("openssl"), {"crl2pkcs7", "-nocrl", "-out", empty}));
    EXPECT_NE(net::ClientCertificateFault(Name(empty), "").find("no certificate"), std::string::npos);
}
