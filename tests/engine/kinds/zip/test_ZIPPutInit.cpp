// Preparing a ZIP destination: a certificate or private key it names can
// never be used here, so the module fails its Init and delivers nothing
// (no archive made without the protection asked for); a rename row that
// does not parse fails the Init too.

#include <gtest/gtest.h>

#include <QFile>

#include "StringList.h"
#include "TestSupport.h"
#include "UnitTypesRuleOptions.h"
#include "UnitZIP.h"
#include "support_ZipRule.h"

namespace {

QStringList Files(const QString& folder)
{
    QStringList out;
    for (const auto& [rel, data] : TreeBytes(QFile::encodeName(folder))) out << QString::fromUtf8(rel);
    return out;
}

}  // namespace

TEST(ZIPPutInit, ANamedCertificateOrKeyFailsTheInitAndEveryDelivery)
{
    struct TCase {
        const char* What;
        bool Cert, Key;
        int Function;  // 0 pack, 1 unpack
    };
    const TCase cases[] = {
        {"certificate", true, false, 0},
        {"private key", false, true, 0},
        {"both", true, true, 0},
        {"certificate, unpacking", true, false, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TZipRule rule;
        TDmZIP& zip = rule.Zip();
        // Files that are there: loading them is not what fails.
        const QString cert = rule.Folder.Temp.Write(QStringLiteral("keys/cert.pem"), "-----BEGIN CERTIFICATE-----");
        const QString key = rule.Folder.Temp.Write(QStringLiteral("keys/key.pem"), "-----BEGIN PRIVATE KEY-----");
        if (c.Cert) zip.SetCertFile(cert);
        if (c.Key) zip.SetPrivateKeyFile(key);
        zip.SetFunctionId(c.Function);

        EXPECT_FALSE(InitDmZIPPut(*rule.Folder.Rule, &zip));
        const TLogCollector& log = rule.Folder.Log;
        EXPECT_FALSE(log.Contains(QStringLiteral("InitDmZIPPut Successful")));
        EXPECT_EQ(log.Contains(QStringLiteral("InitDmZIPPut Cert LoadFromFile Error: ")), c.Cert);
        EXPECT_EQ(log.Contains(QStringLiteral("InitZIPPut Key LoadFromFile Error: ")), c.Key);

        // A module made or kept without its Init refuses each file itself.
        rule.Folder.Rule->DmRuleOptions->SetDestRuleFunction(0);  // move
        rule.Folder.Temp.Write(QStringLiteral("src/a.txt"), "a");
        rule.Folder.Temp.Write(QStringLiteral("src/b.txt"), "b");
        EXPECT_EQ(rule.Folder.DeliverAll(), 2);
        EXPECT_TRUE(QFile::exists(rule.Folder.Src + "a.txt"));
        EXPECT_TRUE(QFile::exists(rule.Folder.Src + "b.txt"));
        EXPECT_TRUE(Files(rule.Folder.Dst).isEmpty());
        EXPECT_TRUE(log.Contains(QStringLiteral("certificate encryption is not available")));
        EXPECT_FALSE(log.Contains(QStringLiteral("ZIP Success ")));
        EXPECT_FALSE(log.Contains(QStringLiteral("UNZIP Success ")));
    }
}

TEST(ZIPPutInit, WithoutCertificatesTheInitSucceedsAndTheFileIsPacked)
{
    TZipRule rule;
    EXPECT_TRUE(InitDmZIPPut(*rule.Folder.Rule, &rule.Zip()));
    EXPECT_TRUE(rule.Folder.Log.Contains(QStringLiteral("InitDmZIPPut Successful")));
    EXPECT_FALSE(rule.Folder.Log.Contains(QStringLiteral("LoadFromFile Error")));
    rule.Folder.Temp.Write(QStringLiteral("src/a.txt"), "a");
    EXPECT_EQ(rule.Folder.DeliverAll(), 0);
    EXPECT_EQ(Files(rule.Folder.Dst), QStringList{QStringLiteral("a.txt.zip")});
}

TEST(ZIPPutInit, ARenameRowThatDoesNotParseFailsTheInit)
{
    struct TCase {
        const char* What;
        bool FileTable;
        QString Row;
        bool Ok;
    };
    const TCase cases[] = {
        {"file names, open group", true, QStringLiteral("\"(a\",b,CE"), false},
        {"folder names, bad class", false, QStringLiteral("\"[z-a]\",b,CE"), false},
        {"file names, good row", true, QStringLiteral("\"^a\",b,CE"), true},
        {"empty pattern, skipped when renaming", true, QStringLiteral(",b,CE"), true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TZipRule rule;
        TDmZIP& zip = rule.Zip();
        if (c.FileTable) {
            zip.RegExFile = true;
            zip.RegExFileData()->Add(c.Row);
        } else {
            zip.RegExDir = true;
            zip.RegExDirData()->Add(c.Row);
        }
        EXPECT_EQ(InitDmZIPPut(*rule.Folder.Rule, &zip), c.Ok);
        EXPECT_EQ(rule.Folder.Log.Contains(QStringLiteral("InitDmZIPPut Successful")), c.Ok);
        EXPECT_EQ(rule.Folder.Log.Contains(QStringLiteral("InitDmZIPPut Error: a rename row does not parse, ")), !c.Ok);
    }
    // Switched off, a broken row is not used and fails nothing.
    TZipRule rule;
    rule.Zip().RegExFileData()->Add(QStringLiteral("\"(a\",b,CE"));
    EXPECT_TRUE(InitDmZIPPut(*rule.Folder.Rule, &rule.Zip()));
}
