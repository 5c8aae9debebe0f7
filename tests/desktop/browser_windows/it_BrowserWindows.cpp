// The FTP and SFTP browser windows as the main window opens them, against
// proftpd (explicit TLS) and sshd: connect, list, sort, the actions a
// selection allows, a listing that breaks off, closing while a transfer
// runs, each certificate verify mode, bad settings, and host keys new,
// known and changed.

#include "ElFtpOperations.h"
#include "ElSFtpOperations.h"
#include "FtpsClient.h"
#include "SftpKnownHosts.h"
#include "support_WindowRig.h"

#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QProcess>
#include <QPushButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void Own(const QString& path)
{
    ::chown(QFile::encodeName(path).constData(), 65534, 65534);
}

}  // namespace

TEST(BrowserFtpWindow, ConnectListsSortsAndTheActionsFollowTheSelection)
{
    TFtpWindowRig rig;
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    QDir().mkpath(rig.Peer.Home() + "/sub");
    Own(rig.Peer.Home() + "/sub");
    // 2000 bytes here and 1 byte in y.bin make the "2,001 bytes in 2 files" that the log line
    // below is checked for.
    rig.Peer.PutFile("x.txt", TestBytes(2000, 1));
    rig.Peer.PutFile("y.bin", "1");
    ASSERT_TRUE(rig.Open()) << rig.InitError.toStdString();
    // The rule's default: the data channel is protected too.
    EXPECT_TRUE(rig.Window->ElVisualFTP->GetFtp().EncryptDataChannel);
    ASSERT_TRUE(rig.Connect()) << rig.Log->Text().toStdString();
    TElVisualFTP& b = *rig.Window->ElVisualFTP;
    EXPECT_FALSE(rig.Window->btnConnect->isVisible());
    // EncryptDataChannel is only the setting. LastDataEncrypted tells what the listing's data
    // connection really used.
    EXPECT_TRUE(rig.Window->ElVisualFTP->GetFtp().LastDataEncrypted());
    EXPECT_TRUE(rig.Log->Has("Transfer completed (2,001 bytes in 2 files and 1 directories)", logInfo))
        << rig.Log->Text().toStdString();
    EXPECT_TRUE(rig.Prompt.Table.Asked.isEmpty()) << rig.Prompt.AskedText().toStdString();
    TElFtpListView& v = *b.ListView;
    ASSERT_EQ(v.Model()->rowCount(), 3);  // no ".." at the root
    for (int c = 0; c < 4; ++c) EXPECT_FALSE(v.Details()->isColumnHidden(c)) << c;
    // A click on Size, then on it again.
    v.Details()->header()->sectionClicked(TElFileListModel::ColSize);
    EXPECT_EQ(v.Model()->Row(2).Data.LocalFileName, QStringLiteral("x.txt"));
    v.Details()->header()->sectionClicked(TElFileListModel::ColSize);
    EXPECT_EQ(v.Model()->Row(0).Data.LocalFileName, QStringLiteral("x.txt"));

    // A single folder turns the default action into "Open", and everything else leaves it at "Get
    // File". One file alone is fetched by the default action, so Download is off for it and on as
    // soon as a folder is selected. The default action and Rename need exactly one entry.
    const struct {
        QStringList Selected;
        const char* Default;
        bool Open, Download, Delete, Rename;
    } cases[] = {
        {{}, "Get File", false, false, false, false},
        {{"sub"}, "Open", true, true, true, true},
        {{"x.txt"}, "Get File", true, false, true, true},
        {{"x.txt", "sub"}, "Get File", false, true, true, false},
    };
    for (const auto& c : cases) {
        // The actions are read straight after the selection, with no event loop in between, so
        // they must be brought up to date within the selection change itself.
        ASSERT_TRUE(rig.Select(c.Selected));
        const std::string what = c.Selected.join(",").toStdString();
        EXPECT_EQ(b.DefaultAction->text(), QString::fromLatin1(c.Default)) << what;
        EXPECT_EQ(b.DefaultAction->isEnabled(), c.Open) << what;
        EXPECT_EQ(b.DownloadAction->isEnabled(), c.Download) << what;
        EXPECT_EQ(b.DeleteAction->isEnabled(), c.Delete) << what;
        EXPECT_EQ(b.RenameAction->isEnabled(), c.Rename) << what;
        EXPECT_TRUE(b.MakeDirAction->isEnabled()) << what;
        EXPECT_TRUE(b.RefreshAction->isEnabled()) << what;
        EXPECT_FALSE(b.BackAction->isEnabled()) << what;  // at the root
    }
    // Into the folder: ".." listed, Back offered, the history grows.
    ASSERT_TRUE(rig.Select({"sub"}));
    // The same default action runs ChangeDir on a folder and OpenSelected on a file, so the wait
    // has to name the operation that is expected.
    ASSERT_TRUE(WaitOperation(b.Ops(), "ChangeDir", [&] { b.DefaultAction->trigger(); }));
    // The folder sub is empty, so the parent entry is its only row.
    EXPECT_EQ(v.Model()->rowCount(), 1);
    EXPECT_EQ(v.Model()->Row(0).Data.LocalFileName, QStringLiteral(".."));
    EXPECT_TRUE(b.BackAction->isEnabled());
    // The two entries are the root, where the session began, and sub.
    EXPECT_EQ(b.FtpHistory().size(), 2);
    // A double click on ".." opens the parent, though the default action is off for it.
    ASSERT_TRUE(rig.Select({".."}));
    EXPECT_FALSE(b.DefaultAction->isEnabled());
    ASSERT_TRUE(WaitOperation(b.Ops(), "ChangeDir",
                              [&] { Q_EMIT v.Details()->doubleClicked(v.Model()->index(0, 0)); }));
    // The parent entry leads to the root again, where the list goes back to three rows without
    // "..".
    EXPECT_EQ(b.Ops().CurrentDirectory(), QStringLiteral("/"));
    EXPECT_EQ(v.Model()->rowCount(), 3);
    // Without the privilege nothing is deleted, whatever is selected.
    b.SetFtpClientPrivileges(TElFtpPrivileges(cpAllowDownload));
    EXPECT_FALSE(b.DeleteAction->isEnabled());
    EXPECT_FALSE(b.MakeDirAction->isEnabled());
}

TEST(BrowserFtpWindow, EachVerifyModeAcceptsWhatTheRuleAccepts)
{
    TFtpWindowRig rig;
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    const QString pin = CertificateSha256(rig.Peer.CertFile());
    // With an empty pin the pinned cases would turn into unpinned ones and test something else.
    ASSERT_FALSE(pin.isEmpty());
    // Trusted decides whether the chain validates, Pinned whether this certificate's fingerprint
    // is in the settings. A pin does not help in mode 1, and mode 2 does not accept a self-signed
    // certificate without one.
    const struct {
        int Mode;
        bool Trusted, Pinned, Accepted;
    } cases[] = {
        {1, true, false, true},   // a chain that validates
        {1, false, true, false},  // must be valid: a self-signed one is not
        {0, false, false, false}, // no box ticked counts as "must be valid"
        {2, false, true, true},   // self-signed allowed, and this one is pinned
        {2, false, false, false}, // self-signed but never seen: refused
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.Mode << " trusted " << c.Trusted << " pinned " << c.Pinned);
        // The settings go into the module before Open, because the window takes them over when it
        // is opened.
        rig.Module.VerifyMode = c.Mode;
        rig.Module.PinnedFingerprints = c.Pinned ? pin : QString();
        // WasAsked looks through all that was asked so far, so a message from the case before
        // would count for this one.
        rig.Prompt.Table.Asked.clear();
        ASSERT_TRUE(rig.Open(c.Trusted));
        EXPECT_EQ(rig.Window->MyFtpGetVerifyMode.load(), c.Mode);
        EXPECT_EQ(rig.Connect(), c.Accepted) << rig.Log->Text().toStdString();
        EXPECT_EQ(rig.Window->btnConnect->isVisible(), !c.Accepted);
        // A refusal has to be told to the user and not only logged, and a connection that succeeds
        // must show no such message.
        EXPECT_EQ(rig.Prompt.WasAsked("Could not connect to localhost"), !c.Accepted) << rig.Prompt.AskedText().toStdString();
        rig.Window->btnCloseClick();
        // Closing may still have a disconnect running, and the next case must not start before
        // that job is over.
        ASSERT_TRUE(WaitFor([&] { return !rig.Window->ElVisualFTP->Busy(); }, std::chrono::seconds(60)));
    }
}

TEST(BrowserFtpWindow, AListingThatBreaksOffIsAnErrorAndTheViewIsMarkedIncomplete)
{
    TFtpWindowRig rig;
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    const QString half = rig.Peer.Home() + "/half";
    QDir().mkpath(half);
    Own(half);
    // The file is put in place first, since the folder's rights are taken away next.
    rig.Peer.PutFile("half/f", "f");
    // Entered, but not readable: the listing fails after the change.
    ::chmod(QFile::encodeName(half).constData(), 0311);
    ASSERT_TRUE(rig.Open());
    ASSERT_TRUE(rig.Connect()) << rig.Log->Text().toStdString();
    TElVisualFTP& b = *rig.Window->ElVisualFTP;
    // Connecting has already logged one completed listing, so the lines are counted before and
    // after and only the difference matters.
    const int completedBefore = int(std::count_if(rig.Log->Lines.begin(), rig.Log->Lines.end(), [](const auto& l) {
        return l.second.startsWith("Transfer completed");
    }));
    ASSERT_TRUE(rig.Select({"half"}));
    // Starts as the opposite of what is expected, so a result that is never written fails the
    // test.
    bool ok = true;
    // The wait itself succeeds as soon as the operation has finished. Whether the operation went
    // well comes back separately in ok.
    ASSERT_TRUE(WaitOperation(b.Ops(), "ChangeDir", [&] { b.DefaultAction->trigger(); }, &ok));
    ::chmod(QFile::encodeName(half).constData(), 0755);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(rig.Log->Has("is not complete", logError)) << rig.Log->Text().toStdString();
    const int completedAfter = int(std::count_if(rig.Log->Lines.begin(), rig.Log->Lines.end(), [](const auto& l) {
        return l.second.startsWith("Transfer completed");
    }));
    // A listing that failed must not also be reported as completed.
    EXPECT_EQ(completedAfter, completedBefore);
    EXPECT_TRUE(b.ListingIsIncomplete());
    EXPECT_TRUE(rig.Prompt.WasAsked("is not complete")) << rig.Prompt.AskedText().toStdString();
    EXPECT_FALSE(b.Busy());
    // A whole listing clears the mark.
    ASSERT_TRUE(WaitOperation(b.Ops(), "ChangeDir", [&] { b.GoUp(); }, &ok));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(b.ListingIsIncomplete());
}

// A batch that could not fetch everything is an error for the user, and
// the host is told the outcome.
TEST(BrowserFtpWindow, ADownloadThatLeavesEntriesOutIsReportedAsFailed)
{
    TFtpWindowRig rig;
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    // One folder can be read and one cannot, so the batch has something to fetch as well as
    // something to leave out.
    for (const char* d : {"a", "locked"}) {
        QDir().mkpath(rig.Peer.Home() + "/" + d);
        Own(rig.Peer.Home() + "/" + d);
    }
    rig.Peer.PutFile("a/x", "x");
    rig.Peer.PutFile("locked/z", "z");
    // Encoded once and kept, as the rights are changed here twice, before and after the download.
    const QByteArray locked = QFile::encodeName(rig.Peer.Home() + "/locked");
    ASSERT_TRUE(rig.Open());
    ASSERT_TRUE(rig.Connect()) << rig.Log->Text().toStdString();
    TElVisualFTP& b = *rig.Window->ElVisualFTP;
    QList<bool> outcomes;
    QObject::connect(&b.Ops(), &TElBrowserOperations::OnDownloadComplete, [&](bool ok, const QString&) { outcomes << ok; });
    rig.Prompt.Table.Answers = {{"Download", qbYes}};
    ::chmod(locked.constData(), 0);
    ASSERT_TRUE(rig.Select({"a", "locked"}));
    bool ok = true;
    // The result is kept and checked only after the rights are restored. An ASSERT at this point
    // would leave the test at once, with a folder in the server's home that nobody can list.
    const bool done = WaitOperation(b.Ops(), "DownloadSelection", [&] { b.DownloadAction->trigger(); }, &ok);
    ::chmod(locked.constData(), 0755);
    ASSERT_TRUE(done);
    EXPECT_FALSE(ok);
    // One folder that cannot be read does not stop the batch: the other one is still fetched.
    EXPECT_TRUE(QFileInfo::exists(rig.Local.File("a/x")));
    // Comparing the whole list also checks that the host hears of the outcome exactly once.
    EXPECT_EQ(outcomes, QList<bool>({false}));
    EXPECT_TRUE(rig.Prompt.WasAsked("left out")) << rig.Prompt.AskedText().toStdString();
    EXPECT_FALSE(b.Busy());
}

TEST(BrowserFtpWindow, ClosingDuringATransferAsksAndClosesOnceTheJobHasReturned)
{
    TFtpWindowRig rig({QStringLiteral("--rate"), QStringLiteral("64")});
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    rig.Peer.PutFile("big", TestBytes(4 << 20, 3));
    ASSERT_TRUE(rig.Open());
    ASSERT_TRUE(rig.Connect()) << rig.Log->Text().toStdString();
    TfrmVisualFTP& w = *rig.Window;
    TElVisualFTP& b = *w.ElVisualFTP;
    // Kept by the lambda below and used to tell that bytes are flowing, so that close and cancel
    // hit a transfer under way and not one still starting.
    qint64 progress = 0;
    QObject::connect(&b, &TElVisualBrowser::OnFileProgress, [&](qint64 pos, qint64) { progress = pos; });

    // No: the window stays and the transfer goes on; Escape in the list
    // then cancels it without closing.
    rig.Prompt.Table.Answers = {{TfrmVisualBrowser::CloseWhileBusyQuestion(), qbNo}};
    rig.StartGet("big");
    ASSERT_TRUE(WaitFor([&] { return progress > 0; }, std::chrono::seconds(30)));
    EXPECT_TRUE(w.btnCancel->isVisible());
    // The question is asked and answered within close(), so its effect can be checked without
    // waiting.
    w.close();
    EXPECT_TRUE(rig.Prompt.WasAsked(TfrmVisualBrowser::CloseWhileBusyQuestion()));
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(b.Busy());
    // Escape acts on the key press, while the other keys in these tests are sent as releases.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(b.ListView->Details(), &escape);
    ASSERT_TRUE(WaitFor([&] { return !b.Busy(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(w.isVisible());
    // Escape gives up the transfer and keeps the session, which the second half of the test needs.
    EXPECT_TRUE(b.Connected());
    EXPECT_FALSE(w.btnCancel->isVisible());
    // Nothing is left of the cancelled file, so the second download starts from the same state as
    // the first.
    EXPECT_FALSE(QFileInfo::exists(rig.Local.File("big")));

    // Yes (by the Close button): cancelled, and closed only after the job.
    rig.Prompt.Table.Asked.clear();
    rig.Prompt.Table.Answers = {{TfrmVisualBrowser::CloseWhileBusyQuestion(), qbYes}};
    // Without the reset the next wait would be met at once by the count left from the first
    // transfer.
    progress = 0;
    rig.StartGet("big");
    ASSERT_TRUE(WaitFor([&] { return progress > 0; }, std::chrono::seconds(30)));
    w.btnClose->click();
    EXPECT_TRUE(rig.Prompt.WasAsked(TfrmVisualBrowser::CloseWhileBusyQuestion()));
    EXPECT_TRUE(w.isVisible());  // the job has not returned yet
    // The window hides itself only when the cancelled job has returned, so this has to be waited
    // for.
    ASSERT_TRUE(WaitFor([&] { return !w.isVisible(); }, std::chrono::seconds(30)));
    // The disconnect may end later than the window disappears, and the log line about it is
    // written only then.
    ASSERT_TRUE(WaitFor([&] { return !b.Busy() && !b.Connected(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(rig.Log->Has("Ready.")) << rig.Log->Text().toStdString();
    EXPECT_TRUE(rig.Log->Has("User cx disconnected from localhost")) << rig.Log->Text().toStdString();
    // The whole file has 4 << 20 = 4194304 bytes. Fewer means the transfer was cut short and had
    // not simply finished.
    EXPECT_LT(progress, 4 << 20);
}

TEST(BrowserFtpWindow, ProgressIsLoggedOncePerWholePercent)
{
    TFtpWindowRig rig({QStringLiteral("--rate"), QStringLiteral("2048")});
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    rig.Peer.PutFile("mid", TestBytes(3 << 20, 5));
    ASSERT_TRUE(rig.Open());
    ASSERT_TRUE(rig.Connect()) << rig.Log->Text().toStdString();
    TElVisualFTP& b = *rig.Window->ElVisualFTP;
    ASSERT_TRUE(rig.Select({"mid"}));
    bool ok = false;
    ASSERT_TRUE(WaitOperation(b.Ops(), "OpenSelected", [&] { b.DefaultAction->trigger(); }, &ok));
    EXPECT_TRUE(ok) << rig.Log->Text().toStdString();
    // Keeps the text before the first percent sign of each progress line, to be compared as a key.
    QStringList percents;
    for (const auto& l : rig.Log->Lines)
        if (l.second.contains(" KB/sec. (remaining time: ")) percents << l.second.section('%', 0, 0);
    EXPECT_FALSE(percents.isEmpty());
    EXPECT_LE(percents.size(), 100);
    // A set drops repeated values, so equal sizes mean no percentage was logged twice. Two lines
    // for the same percent would give 2 against 1.
    EXPECT_EQ(percents.size(), QSet<QString>(percents.begin(), percents.end()).size());
    // The limit on log lines must not cost any data: the file still arrives byte for byte.
    EXPECT_EQ(ReadAll(rig.Local.File("mid")), TestBytes(3 << 20, 5));
}

TEST(BrowserFtpWindow, BadSettingsAreShownAndConnectStays)
{
    TFtpWindowRig rig;
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    // Each case leaves exactly one setting empty, so the message can be tied to it.
    const struct {
        const char* Address;
        const char* User;
        const char* Message;
    } cases[] = {{"", "cx", "ElFTP.Address must be specified"}, {"localhost", "", "ElFTP.Username must be specified"}};
    for (const auto& c : cases) {
        rig.Module.Address = QString::fromLatin1(c.Address);
        rig.Module.Username = QString::fromLatin1(c.User);
        rig.Prompt.Table.Asked.clear();
        // A missing address or user does not keep the window from opening. It is Connect that
        // reports it.
        ASSERT_TRUE(rig.Open());
        EXPECT_FALSE(rig.Connect());
        EXPECT_TRUE(rig.Prompt.WasAsked(QString::fromLatin1(c.Message))) << rig.Prompt.AskedText().toStdString();
        EXPECT_TRUE(rig.Window->btnConnect->isVisible());
        // The settings are checked before any attempt, so the log must not even mention one.
        EXPECT_FALSE(rig.Log->Has("Connecting to"));
    }
    // A setting that cannot be used: its error is shown, and Connect does
    // nothing rather than connect with weaker settings.
    rig.Module.Address = QStringLiteral("localhost");
    rig.Module.Username = QStringLiteral("cx");
    rig.Module.SSLVersions = 1;
    rig.Prompt.Table.Asked.clear();
    // This setting already fails in Open, unlike the two above. The window exists all the same, so
    // that it can show the error.
    EXPECT_FALSE(rig.Open());
    EXPECT_TRUE(rig.InitError.contains("no longer supported")) << rig.InitError.toStdString();
    EXPECT_TRUE(rig.Prompt.WasAsked("no longer supported")) << rig.Prompt.AskedText().toStdString();
    EXPECT_FALSE(rig.Window->btnConnect->isEnabled());
    // The handler is called directly because click() does nothing on a disabled button, and the
    // handler has to refuse by itself.
    rig.Window->btnConnectClick();
    // Gives a job that was started by mistake the chance to show itself before its absence is
    // checked.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(rig.Log->Has("Connecting to"));
    EXPECT_FALSE(rig.Window->ElVisualFTP->Busy());
}

TEST(BrowserSftpWindow, HostKeysNewKnownAndChanged)
{
    TSftpWindowRig rig;
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    const QString known = rig.Peer.KnownHostsLine();
    ASSERT_FALSE(known.isEmpty());
    // Another key under the server's name, as after a reinstall.
    const QString other = rig.Local.File("other");
    QProcess::execute("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", other});
    const QString otherLine = rig.Peer.KnownHostsLine(other + ".pub");
    // The exit code of ssh-keygen is not looked at. If no key was made, it shows here as an empty
    // line.
    ASSERT_FALSE(otherLine.isEmpty());
    // value(0) gives an empty string when there is no fingerprint, where an index would be out of
    // range.
    const QString otherSha = KnownHostFingerprints(rig.StoreFile, otherLine).value(0);

    // The first case answers No although it must connect: a known key may not ask at all. A new
    // key and a changed one both leave the decision to the user, and only the changed one adds a
    // warning.
    const struct {
        const char* Name;
        QStringList Store;
        int Answer;
        bool Asked, Connected, Warning;
    } cases[] = {
        {"known", {known}, qbNo, false, true, false},
        {"new, no", {}, qbNo, true, false, false},
        {"new, yes", {}, qbYes, true, true, false},
        {"changed, no", {otherLine}, qbNo, true, false, true},
        {"changed, yes", {otherLine}, qbYes, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Written anew for each case, so that nothing from the case before can make a key known.
        rig.Store(c.Store);
        QFile f(rig.StoreFile);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Taken after the store was written and before Connect, to be compared byte for byte
        // afterwards.
        const QByteArray storeBefore = f.readAll();
        f.close();
        rig.Prompt.Table.Asked.clear();
        rig.Prompt.Table.Answers = {{"Trust this key?", c.Answer}};
        ASSERT_TRUE(rig.Open());
        EXPECT_EQ(rig.Connect(), c.Connected) << rig.Log->Text().toStdString();
        const QString sha = rig.Window->ElVisualSFTP->GetFtp().HostKeySha256();
        EXPECT_EQ(rig.Prompt.WasAsked("Trust this key?"), c.Asked) << rig.Prompt.AskedText().toStdString();
        if (c.Asked) {
            // The question must show the fingerprint of the key the server really presented, since
            // that is what the user compares.
            EXPECT_TRUE(rig.Prompt.WasAsked(sha)) << rig.Prompt.AskedText().toStdString();
            EXPECT_EQ(rig.Prompt.WasAsked("WARNING"), c.Warning);
            if (c.Warning) {
                // For a changed key the fingerprint from the store is shown too, so that both can
                // be seen side by side.
                EXPECT_TRUE(rig.Prompt.WasAsked("Known key: " + otherSha)) << rig.Prompt.AskedText().toStdString();
            }
        }
        EXPECT_EQ(rig.Window->btnConnect->isVisible(), !c.Connected);
        EXPECT_EQ(rig.Prompt.WasAsked("Could not connect to 127.0.0.1"), !c.Connected);
        // Trusted for this window only: the store is as it was.
        QFile g(rig.StoreFile);
        ASSERT_TRUE(g.open(QIODevice::ReadOnly));
        EXPECT_EQ(g.readAll(), storeBefore);
        if (c.Connected) {
            EXPECT_GT(rig.Window->ElVisualSFTP->ListView->Model()->rowCount(), -1);
            EXPECT_TRUE(rig.Log->Has("User " + rig.Peer.User() + " connected to 127.0.0.1")) << rig.Log->Text().toStdString();
        }
        rig.Window->btnCloseClick();
        // The disconnect has to be over before the next case rewrites the store and opens a
        // window.
        ASSERT_TRUE(WaitFor([&] { return !rig.Window->ElVisualSFTP->Busy(); }, std::chrono::seconds(60)));
    }
}

TEST(BrowserFtpWindow, KeysAndDroppedFilesReachTheServer)
{
    TFtpWindowRig rig;
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    QDir().mkpath(rig.Peer.Home() + "/sub");
    Own(rig.Peer.Home() + "/sub");
    rig.Peer.PutFile("old.txt", "old");
    ASSERT_TRUE(rig.Open());
    ASSERT_TRUE(rig.Connect()) << rig.Log->Text().toStdString();
    TElVisualFTP& b = *rig.Window->ElVisualFTP;
    // These keys act on release, so no press is sent. Sending the event straight to the widget
    // makes the test independent of keyboard focus.
    auto keyUp = [](QWidget* to, int key) {
        QKeyEvent e(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(to, &e);
    };
    // F5 in the list lists again; Enter in the folder box goes there, Up back.
    EXPECT_TRUE(WaitOperation(b.Ops(), "Refresh", [&] { keyUp(b.ListView->Details(), Qt::Key_F5); }));
    QComboBox* box = b.DirectoryPanel->URLEdit();
    // Changing the text alone goes nowhere. Only the Return key after it starts the change of
    // folder.
    box->setEditText("/sub");
    EXPECT_TRUE(WaitOperation(b.Ops(), "ChangeDir", [&] { keyUp(box, Qt::Key_Return); }));
    // Only the beginning is compared, so a slash at the end would do as well.
    EXPECT_TRUE(b.Ops().CurrentDirectory().startsWith("/sub")) << b.Ops().CurrentDirectory().toStdString();
    EXPECT_TRUE(WaitOperation(b.Ops(), "ChangeDir", [&] { keyUp(box, Qt::Key_Up); }));
    EXPECT_EQ(b.Ops().CurrentDirectory(), QStringLiteral("/"));
    // Delete in the list, confirmed.
    rig.Prompt.Table.Answers = {{"Delete", qbYes}, {"Upload", qbYes}};
    ASSERT_TRUE(rig.Select({"old.txt"}));
    EXPECT_TRUE(WaitOperation(b.Ops(), "DeleteSelection", [&] { keyUp(b.ListView->Details(), Qt::Key_Delete); }));
    EXPECT_FALSE(QFileInfo::exists(rig.Peer.Home() + "/old.txt"));
    // With nothing selected the key still asks, about nothing.
    ASSERT_TRUE(rig.Select({}));
    rig.Prompt.Table.Asked.clear();
    rig.Prompt.Table.Answers = {{"Delete", qbNo}, {"Upload", qbYes}};
    // An operation the user declined still reports its end, or this wait would run out.
    EXPECT_TRUE(WaitOperation(b.Ops(), "DeleteSelection", [&] { keyUp(b.ListView->Details(), Qt::Key_Delete); }));
    EXPECT_TRUE(rig.Prompt.WasAsked("Delete 0 KB in 0 files and 0 directories?")) << rig.Prompt.AskedText().toStdString();
    rig.Prompt.Table.Answers = {{"Delete", qbYes}, {"Upload", qbYes}};

    // A local file dropped on the list is uploaded to the folder shown.
    const QString local = rig.Local.Write("dropped.txt", "dropped");
    // As the desktop delivers a drop: entered, then dropped.
    auto drop = [&](QMimeData& mime) {
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&b, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent e(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&b, &e);
        return e.isAccepted();
    };
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(local)});
    bool accepted = false;
    // The drop is made inside the wait, since the upload starts while the drop is being handled.
    EXPECT_TRUE(WaitOperation(b.Ops(), "Upload", [&] { accepted = drop(mime); }));
    EXPECT_TRUE(accepted);
    EXPECT_EQ(ReadAll(rig.Peer.Home() + "/dropped.txt"), QByteArray("dropped"));
    // Without the privilege a drop is refused and nothing is sent.
    b.SetFtpClientPrivileges(TElFtpPrivileges(cpAllowDownload));
    // Another name than before, so the file uploaded first cannot be taken for this one.
    const QString second = rig.Local.Write("second.txt", "second");
    QMimeData more;
    more.setUrls({QUrl::fromLocalFile(second)});
    EXPECT_FALSE(drop(more));
    // An upload started in spite of the refusal would need the event loop, so a few rounds are run
    // before looking for it.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(b.Busy());
    EXPECT_FALSE(QFileInfo::exists(rig.Peer.Home() + "/second.txt"));
}

TEST(BrowserFtpWindow, ANameEditedInPlaceIsRenamedOnTheServerFirst)
{
    TFtpWindowRig rig;
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    rig.Peer.PutFile("draft.txt", "draft");
    ASSERT_TRUE(rig.Open());
    ASSERT_TRUE(rig.Connect()) << rig.Log->Text().toStdString();
    TElVisualFTP& b = *rig.Window->ElVisualFTP;
    TElFileListModel& m = *b.ListView->Model();
    ASSERT_TRUE(rig.Select({"draft.txt"}));
    // The row is looked up by name, so the test does not depend on how the list is sorted.
    const QModelIndex at = m.index(m.RowOfName("draft.txt"), TElFileListModel::ColName);
    EXPECT_TRUE(m.flags(at) & Qt::ItemIsEditable);
    // F2 opens the editor on the selected name.
    QKeyEvent f2(QEvent::KeyRelease, Qt::Key_F2, Qt::NoModifier);
    QApplication::sendEvent(b.ListView->Details(), &f2);
    // An open editor is the index's widget, so a null pointer would mean that F2 did nothing.
    EXPECT_NE(b.ListView->Details()->indexWidget(at), nullptr);
    // What the editor commits: the row keeps its name until the server agreed.
    bool ok = false;
    ASSERT_TRUE(WaitOperation(b.Ops(), "RenameRemote", [&] {
        m.setData(at, QStringLiteral("final.txt"), Qt::EditRole);
        // Checked inside the start function, directly after setData. The rename has been asked for
        // but its answer is not in yet, and the old name must still stand.
        EXPECT_EQ(m.Row(at.row()).Data.LocalFileName, QStringLiteral("draft.txt"));
    }, &ok));
    EXPECT_TRUE(ok) << rig.Log->Text().toStdString();
    EXPECT_EQ(ReadAll(rig.Peer.Home() + "/final.txt"), QByteArray("draft"));
    EXPECT_GE(m.RowOfName("final.txt"), 0);
    // RowOfName is negative when no row has the name. The old one must be gone and not listed
    // beside the new one.
    EXPECT_LT(m.RowOfName("draft.txt"), 0);
    // Without the privilege names are not editable.
    b.SetFtpClientPrivileges(TElFtpPrivileges(cpAllowDownload));
    // The index is looked up afresh, because the renamed row may have moved in the sort order.
    EXPECT_FALSE(m.flags(m.index(m.RowOfName("final.txt"), 0)) & Qt::ItemIsEditable);
}

TEST(BrowserSftpWindow, TheSftpWindowOffersNoTransferTypeAndListsTheRulesFolder)
{
    TSftpWindowRig rig;
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    // With the server's key in the store no question is asked, which the last check of this test
    // relies on.
    rig.Store({rig.Peer.KnownHostsLine()});
    QFile f(rig.Peer.Root() + "/here.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("here");
    // Closing writes out what QFile still buffers, before the server lists the folder.
    f.close();
    ASSERT_TRUE(rig.Open());
    ASSERT_TRUE(rig.Connect()) << rig.Log->Text().toStdString();
    TElVisualSFTP& b = *rig.Window->ElVisualSFTP;
    EXPECT_FALSE(b.TransferTypeMenu->menuAction()->isVisible());
    // The choice is hidden from the user, but the type is still set and logged when the window
    // connects.
    EXPECT_TRUE(rig.Log->Has("Transfer type set to Binary"));
    EXPECT_TRUE(rig.Log->Has("Server Software Name SSH-2.0-OpenSSH")) << rig.Log->Text().toStdString();
    EXPECT_GE(b.ListView->Model()->RowOfName("here.txt"), 0);
    EXPECT_EQ(b.FtpVersion(), QStringLiteral("14.06.18.0"));
    EXPECT_TRUE(rig.Prompt.Table.Asked.isEmpty()) << rig.Prompt.AskedText().toStdString();
}
