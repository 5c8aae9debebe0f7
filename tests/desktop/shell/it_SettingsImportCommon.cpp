// A settings import with the common settings into a running window: the
// live mail setup takes the imported values (so its next Save keeps them),
// the running built-in HTTP server keeps its port (checked with curl) while
// the store holds the imported one for its next start, the scanning switch
// stays this session's, and "Default Group" stays one.

#include "AppStorage.h"
#include "Config.h"
#include "DmHTTPSrv.h"
#include "DmServers.h"
#include "MailSettings.h"
#include "RuleListModel.h"
#include "SettingsTransfer.h"
#include "TestSupport.h"
#include "TfrmSettingsTransfer.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>

namespace {

// The page as curl gets it; empty when nothing answers.
QByteArray Page(int port)
{
    QProcess p;
    p.start("curl",
            {"-s", "-f", "--max-time", "20", "-u", "web:pw", QString("http://127.0.0.1:%1/").arg(port)});
    if (!p.waitForFinished(30000)) return {};
    return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

// The common settings of an installation: its mail server and its HTTP server on port.
void StoreCommon(TJvCustomAppStorage& s, const QString& mailHost, int port)
{
    TDmSMTPSetup mail;
    mail.Address = mailHost;
    mail.Port = 2525;
    ASSERT_TRUE(s.WritePersistent("Quillorex\\Options\\DmSMTPSetup", &mail));
    TDmServers switches;
    switches.SetUseHTTPSrv(true);
    ASSERT_TRUE(s.WritePersistent("Quillorex\\DmServers", &switches));
    TDmHTTPSrv srv;
    srv.SetPort(port);
    srv.SetUsername("web");
    ASSERT_TRUE(srv.SetEncUserPassword("pw"));
    ASSERT_TRUE(s.WritePersistent("Quillorex\\DmHTTPSrv", &srv));
}

TDmHTTPSrv* LiveHttp()
{
    return DmServers() ? qobject_cast<TDmHTTPSrv*>(DmServers()->DmHTTPSrv()) : nullptr;
}

}  // namespace

TEST(SettingsImportCommon, LiveMailSetupTakesTheImportRunningServersAndScanningStay)
{
    TTempDir files;
    const QString box = files.File("box");
    QDir().mkpath(box);
    const QString exported = files.File("common.sqlite");
    const int importedPort = FreeTcpPort();
    {
        // The other installation, exported through the engine.
        TTempDir data;
        StoreRules(data.Path(), {{1, "Invoices", "Default Group", box, box}}, 3600000);
        auto config = OpenDesktopConfig(data.Path());
        ASSERT_TRUE(config);
        StoreCommon(config->AppDBStore(), "mail.imported.test", importedPort);
        SettingsTransfer::TExportJob job;
        job.File = exported;
        job.RuleIds = {1};
        job.Common = true;
        const SettingsTransfer::TTransferResult r = SettingsTransfer::Export(*config, job);
        ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    }

    TDesktopRig rig;
    StoreRules(rig.Data(), {{1, "Local", "Default Group", box, box}}, 3600000);
    int ownPort = FreeTcpPort();
    {
        auto config = OpenDesktopConfig(rig.Data());
        ASSERT_TRUE(config);
        StoreCommon(config->AppDBStore(), "mail.local.test", ownPort);
    }
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    ASSERT_TRUE(LiveHttp() && LiveHttp()->Active());
    ASSERT_FALSE(Page(ownPort).isEmpty());
    rig.Main()->mniCommonScanningClick();  // this session scans no more
    ASSERT_FALSE(rig.Main()->Scanning());
    // The common mail setup, made by the start from the stored one.
    ASSERT_TRUE(DmSMTPSetup());
    EXPECT_EQ(DmSMTPSetup()->Address, QStringLiteral("mail.local.test"));

    TShellPrompt prompt;
    prompt.OnModal = [&](QDialog& d) {
        auto& i = dynamic_cast<TfrmImportSettings&>(d);
        i.TakeFile(exported);
        i.SelectAll();
        i.cbxImportCommon->setChecked(true);
        i.btnImport->click();
    };
    rig.Questions.Answers = {{QStringLiteral("They come in inactive"), qbYes}};
    rig.Main()->mniImportSettingsClick();
    ASSERT_FALSE(rig.Questions.Asked.isEmpty());
    EXPECT_TRUE(rig.Questions.Asked.last().contains(
        QStringLiteral("The HTTP server is switched on, on port %1").arg(importedPort)))
        << rig.Questions.Asked.last().toStdString();

    // The live objects, not only the stored rows, have the imported values.
    ASSERT_TRUE(DmSMTPSetup());
    EXPECT_EQ(DmSMTPSetup()->Address, QStringLiteral("mail.imported.test"));
    EXPECT_EQ(DmSMTPSetup()->Port, 2525);
    ASSERT_TRUE(LiveHttp() && LiveHttp()->Active());
    EXPECT_EQ(LiveHttp()->ListeningPort(), ownPort);
    EXPECT_FALSE(Page(ownPort).isEmpty());
    EXPECT_TRUE(Page(importedPort).isEmpty());
    EXPECT_EQ(rig.Main()->Config()->AppDBStore().ReadInteger("Quillorex\\DmHTTPSrv\\Port", 0), importedPort);
    EXPECT_FALSE(rig.Main()->Scanning());
    EXPECT_EQ(rig.Tray()->ToolTip().toStdString(), "CorventaX v1.0.0.0") << "not the start-up's loading hint";
    int defaults = 0;
    for (int g = 0; g < rig.Main()->RuleModel->GroupCount(); ++g)
        if (rig.Main()
                ->RuleModel->GroupHeaderById(rig.Main()->RuleModel->GroupIdAt(g))
                .startsWith(QStringLiteral("Default Group")))
            ++defaults;
    EXPECT_EQ(defaults, 1);
    ASSERT_TRUE(rig.Stop());
}
