// What a template file holds of a module with secrets.

#include "AppStorageIni.h"
#include "Persistent.h"
#include "TemplateFile.h"
#include "TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// A nested part that names its own secret property. Passphrase must stay out of a template, while
// KeyFile beside it is an ordinary value. Q_OBJECT in a source file needs the moc include at the
// end.
class TSecretPart : public TPersistent {
    Q_OBJECT
    Q_CLASSINFO("SecretProperties", "Passphrase")
    Q_PROPERTY(QString Passphrase READ Passphrase WRITE SetPassphrase)
    Q_PROPERTY(QString KeyFile READ KeyFile WRITE SetKeyFile)
public:
    using TPersistent::TPersistent;
    QString Passphrase() const { return FPassphrase; }
    void SetPassphrase(const QString& v) { FPassphrase = v; }
    QString KeyFile() const { return FKeyFile; }
    void SetKeyFile(const QString& v) { FKeyFile = v; }

private:
    QString FPassphrase, FKeyFile;
};

// The outer module lists only Password as secret, so the passphrase has to be recognised through
// the class of the nested part.
class TSecretModule : public TPersistent {
    Q_OBJECT
    Q_CLASSINFO("SecretProperties", "Password")
    Q_PROPERTY(QString Address READ Address WRITE SetAddress)
    Q_PROPERTY(QString Password READ Password WRITE SetPassword)
    Q_PROPERTY(TSecretPart* Crypto READ Crypto)
public:
    TSecretModule() { setObjectName("DmFTPGet"); }
    QString Address() const { return FAddress; }
    void SetAddress(const QString& v) { FAddress = v; }
    QString Password() const { return FPassword; }
    void SetPassword(const QString& v) { FPassword = v; }
    // Points to a member, so the module keeps ownership and the pointer is valid only as long as
    // the module.
    TSecretPart* Crypto() { return &FCrypto; }

private:
    QString FAddress, FPassword;
    TSecretPart FCrypto;
};

}  // namespace

TEST(TemplateFile, SecretsStayWithTheRule)
{
    TTempDir temp;
    TSecretModule m;
    m.SetAddress("ftp.example.test");
    // Both secrets begin with "scrambled", so one search of the file covers the module and its
    // nested part.
    m.SetPassword("scrambled-secret");
    m.Crypto()->SetPassphrase("scrambled-phrase");
    m.Crypto()->SetKeyFile("/keys/k.asc");
    const QString file = temp.File("t.ini");
    QString error;
    ASSERT_TRUE(WriteTemplateFile(file, "DmFTPGet", m, true, error)) << error.toStdString();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_FALSE(text.contains("scrambled")) << text.constData();
    EXPECT_FALSE(text.contains("Password"));
    EXPECT_TRUE(text.contains("Address=ftp.example.test"));
    // Shows that the nested part was written at all. Otherwise the absent passphrase would prove
    // nothing.
    EXPECT_TRUE(text.contains("KeyFile=/keys/k.asc"));
    EXPECT_FALSE(text.contains("Name=")) << "a destination template drops the name";
}

#include "test_TemplateFile.moc"
