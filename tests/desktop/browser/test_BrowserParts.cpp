// The browsers' parts that need no server: logger, questions, greeting,
// local paths of a download, the local file that stays until its
// replacement is whole, listing entries and the local side of an upload.

#include "ElBrowserOperations.h"
#include "ElFtpConnection.h"
#include "ElFtpOperations.h"
#include "ElLocalFiles.h"
#include "FtpsListing.h"
#include "support_BrowserRig.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>

// Each line passes two gates, the level and the presence of an owner. The owner given to the
// constructor is also what arrives as the sender.
TEST(BrowserLogger, LevelOwnerAndSenderDecideWhatIsPassedOn)
{
    QObject browser;
    TElLogger logger(&browser);
    std::vector<std::pair<TElLogLevel, QString>> got;
    QObject* sender = nullptr;
    QObject::connect(&logger, &TElLogger::OnLog, [&](QObject* s, TElLogLevel l, const QString& m) {
        sender = s;
        got.emplace_back(l, m);
    });
    logger.Debug(QStringLiteral("debug"));  // below the default logInfo
    logger.Info(QStringLiteral("info"));
    logger.SetLogLevel(logWarn);
    logger.Info(QStringLiteral("info 2"));
    logger.Error(QStringLiteral("error"));
    // Of the five calls two get through: "info" at the default level and "error" after the level
    // was raised to logWarn. "debug" and "info 2" were each below the level in force when they
    // were logged.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].second, QStringLiteral("info"));
    EXPECT_EQ(got[1].first, logError);
    EXPECT_EQ(sender, &browser);

    TElLogger orphan;
    bool any = false;
    QObject::connect(&orphan, &TElLogger::OnLog, [&](QObject*, TElLogLevel, const QString&) { any = true; });
    // Even the Fatal level does not get through when the logger has no owner to name as the
    // sender.
    orphan.Fatal(QStringLiteral("nobody"));
    EXPECT_FALSE(any);
}

TEST(BrowserLogger, LinesFromAnotherThreadArriveOnTheMainThread)
{
    QObject browser;
    TElLogger logger(&browser);
    QStringList lines;
    bool onMain = true;
    // With browser as the context object, Qt runs the lambda in browser's thread. The list and the
    // flag are therefore touched by one thread only, though the lines come from another.
    QObject::connect(&logger, &TElLogger::OnLog, &browser, [&](QObject*, TElLogLevel, const QString& m) {
        onMain = onMain && QThread::currentThread() == browser.thread();
        lines << m;
    });
    std::thread t([&] {
        for (int i = 0; i < 50; ++i) logger.Info(QString::number(i));
    });
    t.join();
    // After the join all 50 lines have been logged, but they may still be queued for this thread.
    // Their number is waited for and not read at once.
    ASSERT_TRUE(WaitFor([&] { return lines.size() == 50; }));
    EXPECT_TRUE(onMain);
    // The first and last line together show that the order of logging was kept across the threads.
    EXPECT_EQ(lines.first(), QStringLiteral("0"));
    EXPECT_EQ(lines.last(), QStringLiteral("49"));
}

TEST(BrowserOptions, ConfirmAsksTheHandlerOrTheQuestionInterface)
{
    TElOptionsBehaviour b;
    // A handler that leaves its bool alone means No, so the value must start out as false.
    b.OnGetConfirmation = [](QObject*, const QString&, bool&) {};
    EXPECT_FALSE(b.Confirm(QStringLiteral("untouched")));
    b.OnGetConfirmation = [](QObject*, const QString& text, bool& c) { c = text == QLatin1String("yes"); };
    EXPECT_TRUE(b.Confirm(QStringLiteral("yes")));

    TTableQuestion table;
    table.Answers = {{QStringLiteral("Delete"), qbYes}, {QStringLiteral("all"), qbYesToAll}};
    // The handler is taken away so that the answer comes from the question interface.
    b.OnGetConfirmation = nullptr;
    b.Question = &table;
    EXPECT_TRUE(b.Confirm(QStringLiteral("Delete 1 KB?")));
    EXPECT_FALSE(b.Confirm(QStringLiteral("Download?")));  // the default is No
    // ConfirmAll returns the button itself and not a bool, so that a caller can tell Yes from Yes
    // to all.
    EXPECT_EQ(b.ConfirmAll(QStringLiteral("for all")), qbYesToAll);

    // ShowErrorDialog is off by default, and an error shown in that state must not reach the
    // question interface.
    b.ShowError(QStringLiteral("silent"));
    b.ShowErrorDialog = true;
    b.ShowError(QStringLiteral("shown"));
    EXPECT_FALSE(table.Asked.contains(QStringLiteral("silent")));
    EXPECT_TRUE(table.Asked.contains(QStringLiteral("shown")));
}

TEST(BrowserConnection, GreetingLosesItsReplyCode)
{
    // The code goes together with the space or dash behind it and the blanks around the text. A
    // bare "220" leaves an empty string, and text without a code stays whole.
    const std::pair<const char*, const char*> cases[] = {
        {"220 Server ready", "Server ready"}, {"220", ""}, {"  220-Welcome  ", "Welcome"}, {"Hello", "Hello"}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(TElFtpConnection::StripGreeting(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
}

TEST(BrowserDownload, LocalPathsStayBelowTheTargetFolder)
{
    TElFtpFileDownloader d;
    d.SetTargetDir(QStringLiteral("/T"));
    struct TCase {
        const char* Base;
        const char* Remote;
        const char* Local;  // empty: refused
    };
    // A remote path is accepted only when it lies below the base and each part of the rest is a
    // real name. "/database/x" begins with the text "/data" but is not in that folder, and "/data"
    // itself leaves no name to save under. Empty parts, "." and ".." are refused and not tidied
    // up.
    const TCase cases[] = {
        {"/data", "/data/a/x", "/T/a/x"},
        {"/", "/data/a/x", "/T/data/a/x"},
        {"/data/", "/data/a/x", "/T/a/x"},
        {"/data", "/data/..\\..\\x", "/T/..\\..\\x"},  // one name on this system
        {"/data", "/data/a\\b", "/T/a\\b"},
        {"/data", "/data/../x", ""},
        {"/data", "/data/a/./x", ""},
        {"/data", "/data/a//x", ""},
        {"/data", "/database/x", ""},
        {"/data", "/other/x", ""},
        {"/data", "/data", ""},
    };
    for (const TCase& c : cases) {
        QString why;
        EXPECT_EQ(d.LocalPathFor(QString::fromLatin1(c.Base), QString::fromLatin1(c.Remote), why),
                  QString::fromLatin1(c.Local))
            << c.Base << " " << c.Remote;
    }
    QString why;
    // System calls end a path at the first zero character, so "a", NUL, "b" would be created as
    // "a". Such a name is refused.
    EXPECT_TRUE(d.LocalPathFor(QStringLiteral("/d"), QStringLiteral("/d/a") + QChar(0) + QStringLiteral("b"), why).isEmpty());
}

TEST(BrowserDownload, ExistingFileStaysUntilTheNewOneIsWhole)
{
    TTempDir dir;
    const QString target = dir.Write(QStringLiteral("f.txt"), "old");
    {
        // The inner block ends the part's life before the folder is looked at, because an
        // uncommitted part is cleaned up when it is destroyed.
        TElLocalPart part;
        QString error;
        ASSERT_TRUE(part.Open(target, error)) << error.toStdString();
        // The new bytes go to the part's own descriptor, and the target still reads "old" until
        // Commit.
        ASSERT_EQ(::write(part.Fd(), "new", 3), 3);
        EXPECT_EQ(ReadAll(target), QByteArray("old"));
        // Without consent an existing file is not replaced.
        EXPECT_FALSE(part.Commit(false, error));
        EXPECT_EQ(ReadAll(target), QByteArray("old"));
    }
    // FilesBelow lists hidden files as well, so a leftover temporary file would show up here
    // whatever its name.
    EXPECT_EQ(FilesBelow(dir.Path()), QStringList{QStringLiteral("f.txt")});
    {
        TElLocalPart part;
        QString error;
        ASSERT_TRUE(part.Open(target, error));
        ASSERT_EQ(::write(part.Fd(), "new", 3), 3);
        EXPECT_TRUE(part.Commit(true, error)) << error.toStdString();
    }
    EXPECT_EQ(ReadAll(target), QByteArray("new"));
    {
        // Neither written nor committed: the destructor alone has to remove what Open made.
        TElLocalPart abandoned;  // a transfer that broke off
        QString error;
        ASSERT_TRUE(abandoned.Open(target, error));
    }
    EXPECT_EQ(FilesBelow(dir.Path()), QStringList{QStringLiteral("f.txt")});
}

TEST(BrowserEntries, LinksFoldersAndSizesFromListings)
{
    struct TCase {
        const char* Line;
        bool Mlsd, Folder, Link;
    };
    // The first two lines are two ways in which MLSD servers name a link. A link counts as a link
    // and not as a folder, even when its target is one, which is what keeps later steps from
    // descending into it.
    const TCase cases[] = {
        {"modify=20261217031333;perm=adfr;size=8;type=OS.unix=symlink;UNIX.mode=0777; out", true, false, true},
        {"type=OS.unix=slink:/etc;size=4; out", true, false, true},
        {"modify=20261217031333;perm=fle;type=dir;UNIX.mode=0755; b", true, true, false},
        {"modify=20261217031333;size=1;type=file; x", true, false, false},
        {"lrwxrwxrwx   1 0        0               8 Dec 17 03:13 out -> ../other", false, false, true},
        {"drwxr-xr-x   2 0        0            4096 Dec 17 03:13 b", false, true, false},
    };
    for (const TCase& c : cases) {
        TElFTPFileInfo info;
        if (c.Mlsd)
            ParseMLSDEntry(QString::fromLatin1(c.Line), info);
        else
            ParseFileListEntry(QString::fromLatin1(c.Line), info);
        // Both parsers fill the same record, so the conversion to a list entry does not depend on
        // the kind of listing it came from.
        const TElExtraFileData d = TElExtraFileData::FromFtp(info);
        EXPECT_EQ(d.IsFolder, c.Folder) << c.Line;
        EXPECT_EQ(d.IsLink, c.Link) << c.Line;
    }
    // Sizes round up to whole kilobytes: 1025 bytes are 2 KB, and only an empty file is 0 KB.
    const std::pair<qint64, qint64> kb[] = {{0, 0}, {1, 1}, {1024, 1}, {1025, 2}};
    for (const auto& [bytes, k] : kb) EXPECT_EQ(Entry(QStringLiteral("f"), false, bytes).SizeInKB(), k) << bytes;
    // The entry for the parent folder can be shown and opened, but must not be deleted along with
    // a selection.
    EXPECT_TRUE(Entry(QStringLiteral(".."), true).IsParentDir());
    EXPECT_FALSE(Entry(QStringLiteral(".."), true).CanDelete());
    EXPECT_FALSE(Entry(QStringLiteral("."), true).IsSubDir());
}

TEST(BrowserUpload, LocalScanFollowsNoLinkAndLeavesHiddenFoldersOut)
{
    TTempDir dir;
    dir.Write(QStringLiteral("docs/sub/f.txt"), "f");
    dir.Write(QStringLiteral("docs/.hidden/g.txt"), "g");
    dir.Write(QStringLiteral("docs/.h.txt"), "h");
    dir.Write(QStringLiteral("outside/secret.txt"), "s");
    // The target is relative to the folder the link lies in, so docs/lnk leads to the folder
    // outside beside docs.
    ASSERT_EQ(::symlink("../outside", QFile::encodeName(dir.File(QStringLiteral("docs/lnk"))).constData()), 0);
    ASSERT_EQ(::symlink("../outside/secret.txt", QFile::encodeName(dir.File(QStringLiteral("docs/sub/s.txt"))).constData()), 0);
    TElFtpFileUploader up;
    (void)up.Prepare(dir.File(QStringLiteral("docs")), QString(), QString(), QStringLiteral("/up"));
    // This list is compared unsorted on purpose: a parent has to come before its subfolders, since
    // they are created on the server in that order. The hidden folder and the link to a folder are
    // missing from it.
    EXPECT_EQ(up.RemoteDirectories(), (QStringList{QStringLiteral("/up/docs/"), QStringLiteral("/up/docs/sub/")}));
    QStringList remote = up.RemoteFiles();
    remote.sort();
    // Only hidden folders are left out. The hidden file .h.txt directly in docs is still uploaded.
    EXPECT_EQ(remote, (QStringList{QStringLiteral("/up/docs/.h.txt"), QStringLiteral("/up/docs/sub/f.txt")}));
    for (const QString& s : up.SourceFiles()) EXPECT_FALSE(s.contains(QLatin1String("secret"))) << s.toStdString();
}

TEST(BrowserUpload, IncludeAndExcludeMasksOnTheNameAlone)
{
    TTempDir dir;
    QStringList paths;
    for (const char* n : {"s1.txt", "a.doc", "a.txt"}) paths << dir.Write(QString::fromLatin1(n), "x");
    TElFtpFileUploader up;
    (void)up.Prepare(paths.join(QStringLiteral("\r\n")), QStringLiteral("*.txt"), QStringLiteral("s*"), QStringLiteral("/"));
    // Several paths come in one string, one on each line. a.doc fails the include mask, s1.txt
    // passes it but is then excluded by "s*", and a.txt remains. The masks see only the file name,
    // since a full path would not begin with "s".
    EXPECT_EQ(up.RemoteFiles(), QStringList{QStringLiteral("/a.txt")});
}

TEST(BrowserOperations, ConfirmFmtFillsTheArguments)
{
    // The number after the percent sign is the argument's position, counted from zero. The words
    // around it stay as they are, hence "1 directories".
    EXPECT_EQ(TElBrowserOperations::Format(QStringLiteral("Download %0:s KB in %1:s files and %2:s directories?"),
                                           {QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("1")}),
              QStringLiteral("Download 3 KB in 2 files and 1 directories?"));
}

TEST(BrowserPaths, RemoteJoinsAndParents)
{
    // The root already ends with a slash, and a join must not add a second one.
    EXPECT_EQ(JoinRemote(QStringLiteral("/"), QStringLiteral("a")), QStringLiteral("/a"));
    EXPECT_EQ(JoinRemote(QStringLiteral("/a/"), QStringLiteral("b")), QStringLiteral("/a/b"));
    EXPECT_EQ(RemoteParent(QStringLiteral("/a/b")), QStringLiteral("/a"));
    EXPECT_EQ(RemoteParent(QStringLiteral("/a")), QStringLiteral("/"));
    // The root is its own parent, so going up from there stays in place.
    EXPECT_EQ(RemoteParent(QStringLiteral("/")), QStringLiteral("/"));
}

// Without its privilege an operation is refused before anything else:
// no question, no connection needed.
TEST(BrowserOperations, PrivilegesGateTheOperations)
{
    struct TCase {
        TElFtpPrivilege Privilege;
        std::function<void(TElFtpOperations&)> Start;
    };
    const TCase cases[] = {
        {cpAllowDownload, [](TElFtpOperations& o) { o.DownloadSelection(); }},
        {cpAllowDownload, [](TElFtpOperations& o) { o.OpenSelected(); }},
        {cpAllowDelete, [](TElFtpOperations& o) { o.DeleteSelection(); }},
        {cpAllowRename, [](TElFtpOperations& o) { o.ListEdited(QStringLiteral("x"), QStringLiteral("y")); }},
        {cpAllowNewFolder, [](TElFtpOperations& o) { o.NewFolder(); }},
        {cpAllowUpload, [](TElFtpOperations& o) { o.DropFiles({QUrl::fromLocalFile(QStringLiteral("/tmp"))}); }},
    };
    for (const TCase& c : cases) {
        // Each case gets a fresh object that was never connected, so a check that came after the
        // connection would end with another text than "Not allowed".
        TElFtpOperations ops;
        TTestView view;
        // The selection and the target folder are filled in, so that their absence cannot be the
        // reason for stopping.
        view.Selected = {Entry(QStringLiteral("x"), false, 1)};
        view.TargetFolder = QStringLiteral("/tmp");
        ops.SetView(&view);
        TTableQuestion questions;
        ops.FtpOptionsBehaviour().Question = &questions;
        // Only the privilege under test is taken away, and the others keep their defaults.
        ops.FtpClientPrivileges &= ~TElFtpPrivileges(c.Privilege);
        const TOutcome o = RunOperation(ops, [&] { c.Start(ops); });
        // A refused operation still emits Finished. Without it a caller that waits for the end
        // would hang until its timeout.
        EXPECT_TRUE(o.Done);
        EXPECT_FALSE(o.Ok);
        EXPECT_EQ(o.Text, QStringLiteral("Not allowed")) << o.Operation.toStdString();
        EXPECT_TRUE(questions.Asked.isEmpty());
    }
}
