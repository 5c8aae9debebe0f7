// A folder rule whose source is the FTP server's home folder delivers again
// and again while a client replaces a file there: every copy it makes is
// the old file or the new one, whole.

#include "support_FolderRule.h"
#include "support_FtpSrv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <thread>

// Races an FTP client thread against folder rule deliveries on the main thread, both using the
// same source folder. Port 0 lets the system pick a free port, which the client reads back through
// ListeningPort. Each delivered copy is compared whole with the old and the new content, and
// whatever equals neither counts as torn.
TEST(FtpSrvFolderRule, ARuleWatchingTheHomeTakesNoHalfFile)
{
    TFolderRule rule;
    const QByteArray oldBytes(1 << 20, 'A');
    WriteBytes((rule.Src + "up.bin").toLocal8Bit(), oldBytes);
    TTempDir temp;
    const QString local = temp.Write("new.bin", TestBytes(16 << 20, 5));
    const QByteArray newBytes = ReadAll(local);

    TDmFTPSrv srv;
    srv.SetPort(0);
    srv.SetHomePath(rule.Src);
    srv.SetUsername("cx");
    srv.SetEncUserPassword("secret");
    ASSERT_TRUE(srv.InitServer() && srv.OpenServer());

    std::atomic<bool> done{false};
    int cycles = 0, torn = 0, sawNew = 0;
    std::thread client([&] {
        // The slow reader stretches the upload: 16 MiB in blocks of 262144 bytes is 64 reads, each
        // after 0.02 s, so at least 1.28 s for deliveries to fall into.
        const TClientRun r = RunFtplib(srv.ListeningPort(), "plain",
                                       QString("f.login('cx', 'secret')\nimport time\n"
                                               "class Slow:\n"
                                               "    def __init__(s, p): s.f = open(p, 'rb')\n"
                                               "    def read(s, n):\n"
                                               "        time.sleep(0.02); return s.f.read(n)\n"
                                               "print(f.storbinary('STOR up.bin', Slow('%1'), blocksize=262144))\n")
                                           .arg(local));
        EXPECT_TRUE(r.Out.contains("226")) << r.Out.toStdString();
        done.store(true);
    });
    // The second condition forces one delivery even if the client finishes first.
    while (!done.load() || cycles == 0) {
        rule.DeliverAll();
        ++cycles;
        for (const QString& name : QDir(rule.Dst).entryList(QDir::Files | QDir::Hidden)) {
            const QByteArray got = ReadAll(rule.Dst + name);
            if (got == newBytes)
                ++sawNew;
            else if (got != oldBytes)
                ++torn;
            // Removing the copy keeps the next pass from counting it again.
            QFile::remove(rule.Dst + name);
        }
    }
    client.join();
    EXPECT_GT(cycles, 1);
    EXPECT_EQ(torn, 0) << "of " << cycles << " deliveries";
    EXPECT_EQ(ReadAll(rule.Src + "up.bin"), newBytes);
}
