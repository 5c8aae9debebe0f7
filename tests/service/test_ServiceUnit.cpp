// The systemd unit that "/install" writes and "/uninstall" removes.

#include "ServiceApp.h"
#include "ServiceAppUnit.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// ExecPath is the test binary's own path, so the ExecStart check can rebuild the same string at
// run time.
TServiceUnitOptions Options(const QStringList& folders = {})
{
    TServiceUnitOptions o;
    o.BaseName = "CorventaX";
    o.ExecPath = QCoreApplication::applicationFilePath();
    o.User = "corventax";
    o.ReadWritePaths = folders;
    return o;
}

// Split so that the tests compare whole lines: contains() on a list matches a full entry, while on
// the text it would accept any part of a longer line.
QStringList Lines(const QString& text)
{
    return text.split('\n');
}

}  // namespace

// Each folder gets its own ReadWritePaths line. The leading "-" tells systemd to ignore a folder
// that does not exist instead of refusing to start the service.
TEST(ServiceUnit, RunsInTheForegroundWithItsStateFolderAndSandbox)
{
    const QStringList l = Lines(ServiceUnitText(Options({"/srv/in", "/srv/out"})));
    for (const char* want :
         {"Type=notify", "StateDirectory=CorventaX", "StateDirectoryMode=0700", "Restart=on-failure",
          "User=corventax", "ProtectSystem=strict", "NoNewPrivileges=yes", "PrivateTmp=yes",
          "ReadWritePaths=\"-/srv/in\"", "ReadWritePaths=\"-/srv/out\"", "WantedBy=multi-user.target"})
        EXPECT_TRUE(l.contains(want)) << want;
    EXPECT_TRUE(l.contains("ExecStart=\"" + QCoreApplication::applicationFilePath() + "\""));
}

// With PrivateTmp the service would see a /tmp of its own and not the folder a rule names there,
// so the directive must be missing altogether. The quotes keep "drop box" one path, since systemd
// splits the value at blanks.
TEST(ServiceUnit, FolderInTmpKeepsTheRealTmpAndOddNamesStayOnePath)
{
    const QString text = ServiceUnitText(Options({"/tmp/drop box", "/data/100%"}));
    EXPECT_FALSE(text.contains("PrivateTmp"));
    EXPECT_TRUE(Lines(text).contains("ReadWritePaths=\"-/tmp/drop box\""));
    // "%" would start a specifier.
    EXPECT_TRUE(Lines(text).contains("ReadWritePaths=\"-/data/100%%\""));
}

// The search runs over the whole text, so a "User=" line without a value fails the test too.
TEST(ServiceUnit, NoUserMeansNoUserLine)
{
    TServiceUnitOptions o = Options();
    o.User.clear();
    EXPECT_FALSE(ServiceUnitText(o).contains("User="));
}

TEST(ServiceUnit, FolderNamesAreChecked)
{
    struct TCase {
        QStringList In;
        bool Ok;
    };
    // Three spellings give two folders: "/srv/a/" and "/srv/a" become one entry and "/srv/./b"
    // becomes "/srv/b". A line break is refused because the rest of the name would become a
    // directive of its own.
    const TCase cases[] = {
        {{"/srv/a/", "/srv/a", "/srv/./b"}, true},
        {{"relative/path"}, false},
        {{"/"}, false},
        {{"/srv/a\nExecStartPre=/bin/sh"}, false},
    };
    for (const TCase& c : cases) {
        QStringList out;
        QString error;
        EXPECT_EQ(NormaliseUnitPaths(c.In, out, error), c.Ok) << c.In.join('|').toStdString();
        // The expected list is shared by the accepted cases, so a new one with other folders needs
        // its own.
        if (c.Ok)
            EXPECT_EQ(out, QStringList({"/srv/a", "/srv/b"}));
        else
            EXPECT_FALSE(error.isEmpty());
    }
}

TEST(ServiceUnit, InstallWritesAUnitThatSystemdAcceptsAndUninstallRemovesIt)
{
    TTempDir temp;
    const QString unitDir = temp.File("units");
    const QString folder = temp.File("rules");
    QDir().mkpath(folder);
    TCorventaXService service;
    // The name drops both the folder and the "Srv" ending, and the unit file is named after it.
    service.ServiceCreate("/opt/corventax/CorventaXSrv");
    ASSERT_EQ(service.Name(), "CorventaX");
    // Switches with "/" or "-" in any case; absolute paths are the rules' folders.
    ASSERT_EQ(service.Main({"CorventaXSrv", "-INSTALL", "/unitdir=" + unitDir, folder, "/Silent"}), 0);
    const QString unit = unitDir + "/CorventaX.service";
    ASSERT_TRUE(QFileInfo::exists(unit));
    EXPECT_TRUE(ReadAll(unit).contains(("ReadWritePaths=\"-" + folder + "\"").toUtf8()));
    EXPECT_EQ(QFileInfo(unit).permissions() & QFileDevice::WriteOther, 0);

    QString messages;
    const int verified = VerifyServiceUnit(unit, messages);
    // A negative result means the check could not run, which is reported but does not fail the
    // test.
    if (verified < 0) {
        std::printf("systemd-analyze verify skipped: %s\n", qPrintable(messages));
    } else {
        // The dedicated user may not exist on this machine; everything else must pass.
        QStringList problems;
        // The match is case-sensitive: a complaint naming only CorventaX.service stays a problem,
        // one with "corventax" or "User" in it is dropped.
        for (const QString& line : messages.split('\n'))
            if (!line.trimmed().isEmpty() && !line.contains("corventax") && !line.contains("User"))
                problems << line;
        EXPECT_TRUE(verified == 1 || problems.isEmpty()) << messages.toStdString();
    }

    ASSERT_EQ(service.Main({"CorventaXSrv", "/uninstall", "/unitdir=" + unitDir, "/silent"}), 0);
    EXPECT_FALSE(QFileInfo::exists(unit));
    EXPECT_NE(service.Uninstall(unitDir, true), 0);  // nothing left to remove
}

// Exit code 2 stands for a refused command line: an unknown switch, a folder without "/install",
// or two actions at once.
TEST(ServiceUnit, UnknownSwitchesAndStrayFoldersAreRefused)
{
    TCorventaXService service;
    service.ServiceCreate("CorventaXSrv");
    EXPECT_EQ(service.Main({"CorventaXSrv", "-frobnicate"}), 2);
    EXPECT_EQ(service.Main({"CorventaXSrv", "/srv/in"}), 2);
    EXPECT_EQ(service.Main({"CorventaXSrv", "/install", "/uninstall"}), 2);
}
