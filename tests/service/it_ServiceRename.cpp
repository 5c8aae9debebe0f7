// A stored folder destination with a rename row: the service loads the rule,
// prepares the destination and delivers under the new name.

#include "AppStorage.h"
#include "Config.h"
#include "StringList.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>

#include <csignal>

// The rule and both files are in place before the service starts, so the new name can come only
// from the stored row; one file matches it, the other must keep its name.
TEST(ServiceRename, StoredRenameRowOfAFolderDestinationTakesEffect)
{
    if (!QFileInfo(TServiceProcess::Binary()).isExecutable()) GTEST_SKIP() << "the service program is not built";
    TTempDir t;
    const QString state = MakeStateFolder(t);
    const QString from = t.File("inbox"), to = t.File("archive");
    QDir().mkpath(from);
    QDir().mkpath(to);
    {
        // Scoped so that this handle on the configuration is gone before the service starts on the
        // same state folder.
        auto config = OpenConfig(state);
        ASSERT_TRUE(config);
        TJvCustomAppStorage& s = config->AppDBStore();
        ASSERT_NO_FATAL_FAILURE(WriteOnlyRule(s, 2, "Renaming archive", "[WIN]" + from, "[WIN]" + to));
        const QString root = QStringLiteral("Quillorex\\RuleID2\\");
        ASSERT_TRUE(s.WriteString(root + "DmWINGet\\Path", from));
        ASSERT_TRUE(s.WriteString(root + "DmWINPutID1\\Path", to));
        ASSERT_TRUE(s.WriteBoolean(root + "DmWINPutID1\\RegExFile", true));
        TStringList rows;
        // The anchored pattern turns in_report.txt into out_report.txt and finds nothing in
        // other.txt.
        rows.Add(QStringLiteral("^in_,out_,CE"));
        ASSERT_TRUE(s.WriteStringList(root + "DmWINPutID1\\RegExFileData", rows));
    }
    t.Write("inbox/in_report.txt", "report");
    t.Write("inbox/other.txt", "other");

    TNotifySocket notify(t.File("notify.sock"));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    // Counts files under whatever names, so a failed rename shows in the name check below, not as
    // a timeout.
    const bool moved = WaitFor([&] { return QDir(to).entryList(QDir::Files).size() == 2; });
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    ASSERT_TRUE(moved) << srv.Output().toStdString();
    // Sorted by name for a fixed order: "ot" comes before "ou".
    EXPECT_EQ(QDir(to).entryList(QDir::Files, QDir::Name), (QStringList{"other.txt", "out_report.txt"}));
    EXPECT_EQ(ReadAll(to + "/out_report.txt"), QByteArray("report"));
}
