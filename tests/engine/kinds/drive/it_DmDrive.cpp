// The Drive module's operations against the fake Drive service on
// loopback: the token lives with its expiry and is renewed before it and
// once on a 401, a revoked grant fails the connect, listings follow every
// page and fail whole when an answer is cut or too large, folder paths are
// found case-insensitively and made from the top, a probe that fails is
// never "free", uploads carry their content in the one request or resume
// at the service's offset, rate limits are waited out, and no token or
// secret reaches a log line or CtrlInfo.

#include "DmDrive.h"
#include "DrivePeer.h"
#include "SilentListener.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Makes repeatable bytes in which a shifted or misplaced block shows. The factor 131 alone would
// repeat every 256 bytes; the k / 7001 term breaks that. With salt 5, bytes 0 and 256 are both 85,
// but byte 7168 is 86.
QByteArray Content(int salt, int size)
{
    QByteArray data(size, '\0');
    for (int k = 0; k < size; ++k) data[k] = static_cast<char>((k * 131 + salt * 17 + k / 7001) & 0xff);
    return data;
}

// Gives each test its own fake service and a module already configured for it, but not connected,
// so that a test can change limits or inject a fault before it calls Connect.
class DmDriveFake : public ::testing::Test {
protected:
    void SetUp() override { Start({}); }

    // A failed assertion here returns from this function only, but as it is called from SetUp, the
    // failure also keeps the test body from running.
    void Start(const QStringList& args)
    {
        Peer = std::make_unique<TDrivePeer>(args);
        ASSERT_TRUE(Peer->Started()) << Peer->Error().toStdString();
        M = std::make_unique<TDmDrive>();
        Setup(*M);
    }

    // Takes the module as a parameter so that a test can configure a second one against the same
    // service.
    void Setup(TDmDrive& m)
    {
        m.RootURL = Peer->RootUrl();
        m.UseSSL = false;
        ASSERT_TRUE(m.SetEncClientID(QString::fromLatin1(TDrivePeer::kClientId)));
        ASSERT_TRUE(m.SetEncClientSecret(QString::fromLatin1(TDrivePeer::kClientSecret)));
        ASSERT_TRUE(m.SetEncRefreshToken(QString::fromLatin1(TDrivePeer::kRefreshToken)));
        m.UseCtrlInfo = true;
        // Short waits keep the tests with retries fast: the backoff starts from 10 ms, and a wait
        // the service asks for is capped at 1 second. Tests that need long waits raise both.
        m.BackoffBaseMs = 10;
        m.MaxRetryAfterSecs = 1;
        // Log lines are gathered for two uses: tests search them for expected or forbidden text,
        // and failed assertions print them.
        m.OnLog = [this](int, const QString& text) { Lines << text; };
    }

    void Connect()
    {
        QString error;
        ASSERT_TRUE(M->ConnectDrive(error)) << error.toStdString() << Lines.join('\n').toStdString();
    }

    // Writes the data to a new file and returns a read-only descriptor that the caller must close.
    // The counter gives each file its own name, f1, f2 and so on, so an earlier descriptor's file
    // is not overwritten.
    int Open(const QByteArray& data)
    {
        const QString name = T.File(QStringLiteral("f%1").arg(++Files));
        T.Write(QFileInfo(name).fileName(), data);
        return ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC);
    }

    // Requests of one kind that the service has counted since its start or the last ResetStats; a
    // kind not yet seen has no entry and reads as 0.
    int Count(const char* op) { return Peer->Stats().value(QLatin1String(op)).toInt(); }

    // Every token and secret the run used, none of which may be logged.
    void ExpectNoSecretIn(const QString& text)
    {
        // Fetched at the time of the check, so tokens issued by renewals during the test are
        // included. Call this at the end of a test.
        QStringList secrets = Peer->Tokens();
        secrets << QString::fromLatin1(TDrivePeer::kClientSecret)
                << QString::fromLatin1(TDrivePeer::kRefreshToken);
        for (const QString& s : secrets) EXPECT_FALSE(text.contains(s)) << s.toStdString();
    }

    TTempDir T;
    int Files = 0;
    std::unique_ptr<TDrivePeer> Peer;
    // Declared after the service, so it is destroyed before it and the service is still there
    // while the module shuts down.
    std::unique_ptr<TDmDrive> M;
    QStringList Lines;
};

}  // namespace

TEST_F(DmDriveFake, ConnectHoldsTheTokenUntilItsExpiry)
{
    Connect();
    EXPECT_TRUE(Lines.contains(QStringLiteral("User Display Name: CX Test Account")))
        << Lines.join('\n').toStdString();
    EXPECT_TRUE(Lines.contains(QStringLiteral("Root Folder ID: ") + Peer->RootId()));
    // The connect itself takes one token request; the listing below must leave the count
    // unchanged.
    EXPECT_EQ(Count("token"), 1);
    std::vector<TDriveItem> items;
    QString error;
    ASSERT_TRUE(M->ListDrive(QStringLiteral("root"), items, error)) << error.toStdString();
    EXPECT_EQ(Count("token"), 1);
    // An hour later the held token is past its expiry: renewed before the
    // request, which then needs no second try.
    const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);
    // Replaces the module's clock with a fixed time, so the expiry passes without waiting. The
    // renewed token's lifetime then counts from that same time.
    M->Now = [later] { return later; };
    EXPECT_FALSE(M->HoldsValidToken());
    ASSERT_TRUE(M->ListDrive(QStringLiteral("root"), items, error)) << error.toStdString();
    EXPECT_EQ(Count("token"), 2);
    // Ended early by the service: one 401, one renewal, the same request again.
    Peer->Fault({{QStringLiteral("kind"), QStringLiteral("expire")}});
    // By the module's clock the token is still good, so the refusal from the service is its one
    // sign that a renewal is needed.
    ASSERT_TRUE(M->ListDrive(QStringLiteral("root"), items, error)) << error.toStdString();
    EXPECT_EQ(Count("token"), 3);
    ExpectNoSecretIn(Lines.join('\n') + M->CtrlInfo.GetText());
}

TEST_F(DmDriveFake, RevokedGrantFailsTheConnect)
{
    Peer->Fault({{QStringLiteral("kind"), QStringLiteral("revoke")}});
    QString error;
    EXPECT_FALSE(M->ConnectDrive(error));
    EXPECT_EQ(error, QStringLiteral("Start Authorization failed"));
    EXPECT_FALSE(Lines.join('\n').contains(QStringLiteral("User Display Name")));
    EXPECT_FALSE(M->HoldsValidToken());
    // A token that was held dies with the grant: the next request fails
    // instead of counting as connected.
    Peer->Fault({{QStringLiteral("kind"), QStringLiteral("unrevoke")}});
    // Connects again to get a valid token first, so that the revocation that follows hits a module
    // already in use rather than one that never connected.
    Connect();
    Peer->Fault({{QStringLiteral("kind"), QStringLiteral("revoke")}});
    std::vector<TDriveItem> items;
    EXPECT_FALSE(M->ListDrive(QStringLiteral("root"), items, error));
    // The failed renewal must also drop the token held, or a caller asking here would go on as if
    // connected.
    EXPECT_FALSE(M->HoldsValidToken());
}

// A cancel that comes before the connect (a dialog's Cancel racing its
// worker) ends it at once instead of after a silent server's time-out, a
// disconnect keeps it, and only the owner's rearm clears it.
TEST_F(DmDriveFake, ACancelBeforeTheConnectIsKeptUntilRearmed)
{
    TSilentListener silent;
    ASSERT_TRUE(silent.Listening());
    TDmDrive m;
    Setup(m);
    // Set after Setup, which has just pointed the module at the fake service.
    m.RootURL = QStringLiteral("http://127.0.0.1:%1/drive/v3").arg(silent.Port());
    m.SocketTimeout = 30000;
    m.Http.Cancel.store(true);
    // The second round follows a DisconnectDrive, so it fails if the disconnect clears the cancel.
    for (int round = 0; round < 2; ++round) {
        QElapsedTimer t;
        t.start();
        QString error;
        EXPECT_FALSE(m.ConnectDrive(error)) << round;
        EXPECT_TRUE(error.contains(QLatin1String("cancelled"))) << error.toStdString();
        EXPECT_LT(t.elapsed(), 5000) << "round " << round << ": the silent server's time-out is 30 s";
        m.DisconnectDrive();
    }
    m.Http.Rearm();
    // The address is changed as well, because a rearmed connect to the silent server would wait
    // for its time-out.
    m.RootURL = Peer->RootUrl();
    QString error;
    EXPECT_TRUE(m.ConnectDrive(error)) << error.toStdString();
}

TEST(DmDrivePages, EveryPageIsListedAndACutPageFailsWhole)
{
    // Builds its own service because the page size is a start argument. Ten files at three to a
    // page make four pages of 3, 3, 3 and 1.
    TDrivePeer peer({QStringLiteral("--page-size"), QStringLiteral("3")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    for (int i = 0; i < 10; ++i) peer.Put(QStringLiteral("f%1.txt").arg(i), "x");
    TDmDrive m;
    m.RootURL = peer.RootUrl();
    m.UseSSL = false;
    ASSERT_TRUE(m.SetEncClientID(QString::fromLatin1(TDrivePeer::kClientId)));
    ASSERT_TRUE(m.SetEncClientSecret(QString::fromLatin1(TDrivePeer::kClientSecret)));
    ASSERT_TRUE(m.SetEncRefreshToken(QString::fromLatin1(TDrivePeer::kRefreshToken)));
    QString error;
    ASSERT_TRUE(m.ConnectDrive(error)) << error.toStdString();
    std::vector<TDriveItem> items;
    ASSERT_TRUE(m.ListDrive(QStringLiteral("root"), items, error)) << error.toStdString();
    EXPECT_EQ(items.size(), 10u);
    // Bad answers on the third page: the listing fails, nothing of it is
    // taken as the folder's content.
    for (const char* kind : {"cutlist", "oversize", "badjson"}) {
        SCOPED_TRACE(kind);
        // With "after" at 2, the first two list requests are answered normally and the third gets
        // the fault, so the module already holds six entries when the listing breaks.
        peer.Fault({{QStringLiteral("kind"), QLatin1String(kind)},
                    {QStringLiteral("op"), QStringLiteral("list")},
                    {QStringLiteral("after"), 2}});
        items.clear();
        EXPECT_FALSE(m.ListDrive(QStringLiteral("root"), items, error));
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST_F(DmDriveFake, FolderPathsAreFoundWithoutCaseAndMadeFromTheTop)
{
    Connect();
    // Created in lower case while the paths below ask for "Reports"; a lookup that minds case
    // would make a second folder.
    const QString reports = Peer->Folder(QStringLiteral("reports"));
    Peer->Folder(QStringLiteral("Trashed"), true);
    Peer->Folder(QStringLiteral("it's \"quoted\""));
    M->DirectoryID = Peer->RootId();
    // With false as the second argument a missing part gives an empty id, and nothing is created
    // on the way.
    EXPECT_TRUE(M->GetIDFromPath(QStringLiteral("Reports\\2024\\"), false).isEmpty());
    const QString made = M->GetIDFromPath(QStringLiteral("Reports\\2024\\"), true);
    ASSERT_FALSE(made.isEmpty()) << Lines.join('\n').toStdString();
    // Clears the counts so that the empty statistics below prove that the second lookup sent no
    // request.
    Peer->ResetStats();
    EXPECT_EQ(M->GetIDFromPath(QStringLiteral("Reports\\2024\\"), true), made);
    EXPECT_TRUE(Peer->Stats().isEmpty()) << "a cached path costs no request";
    int reportsFolders = 0, trashedFolders = 0;
    for (const QJsonValue& v : Peer->Tree()) {
        const QJsonObject o = v.toObject();
        if (o.value(QStringLiteral("path")).toString() == QLatin1String("reports/2024")) {
            EXPECT_EQ(o.value(QStringLiteral("id")).toString(), made);
        }
        // Compares without case so that a duplicate named "Reports" would be counted as well and
        // raise the total to 2.
        if (o.value(QStringLiteral("path"))
                .toString()
                .compare(QLatin1String("reports"), Qt::CaseInsensitive) == 0)
            ++reportsFolders;
        if (o.value(QStringLiteral("path")).toString() == QLatin1String("Trashed")) ++trashedFolders;
    }
    EXPECT_EQ(reportsFolders, 1);
    M->CycleEnded();
    // A trashed folder is never found: a new one is made beside it. Quotes
    // in a title travel escaped.
    EXPECT_FALSE(M->GetIDFromPath(QStringLiteral("Trashed\\"), true).isEmpty());
    for (const QJsonValue& v : Peer->Tree())
        if (v.toObject().value(QStringLiteral("path")).toString() == QLatin1String("Trashed"))
            --trashedFolders;
    // The first walk counted up and the second counts down, so -1 means that just one folder of
    // this title was added between them, whatever the number before.
    EXPECT_EQ(trashedFolders, -1);
    Peer->ResetStats();
    EXPECT_FALSE(M->GetIDFromPath(QStringLiteral("it's \"quoted\"\\"), false).isEmpty())
        << Lines.join('\n').toStdString();
    // Shows that the folder was found by its quoted title rather than made anew.
    EXPECT_FALSE(Peer->Stats().contains(QStringLiteral("create")));
    // An empty path stands for the folder set in DirectoryID above.
    EXPECT_EQ(M->GetIDFromPath(QString(), false), Peer->RootId());
    (void)reports;
}

TEST_F(DmDriveFake, ExistsIgnoresFoldersAndTrashAndFailsOnError)
{
    Connect();
    const QString folder = Peer->Folder(QStringLiteral("box"));
    // A folder whose title looks like a file name, which must not make that name count as taken.
    Peer->Folder(QStringLiteral("box/Same.txt"));
    Peer->Put(QStringLiteral("box/gone.txt"), "x", {{QStringLiteral("trashed"), true}});
    const QString file = Peer->Put(QStringLiteral("box/Report.TXT"), "x");
    QString id;
    EXPECT_EQ(M->FileExistsDrive(folder, QStringLiteral("report.txt"), &id), TExistProbe::Taken);
    // The probe ignores case but returns the id of the file that is really there, Report.TXT.
    EXPECT_EQ(id, file);
    EXPECT_EQ(M->FileExistsDrive(folder, QStringLiteral("same.txt")), TExistProbe::Free);
    EXPECT_EQ(M->FileExistsDrive(folder, QStringLiteral("gone.txt")), TExistProbe::Free);
    // In a new cycle the folder is listed again, and the service keeps
    // failing: unknown, not free, each time asked.
    M->CycleEnded();
    M->MaxAttempts = 2;
    // Five faults outlast the two attempts allowed, so no retry of this probe can succeed.
    Peer->Fault({{QStringLiteral("kind"), QStringLiteral("e503")}, {QStringLiteral("count"), 5}});
    EXPECT_EQ(M->FileExistsDrive(folder, QStringLiteral("absent.txt")), TExistProbe::Failed);
    QString result, error;
    Peer->Fault({{QStringLiteral("kind"), QStringLiteral("e503")}, {QStringLiteral("count"), 5}});
    // Must fail rather than return a name: without a listing, any name offered might already be in
    // use.
    EXPECT_FALSE(M->FilenameIfExistDrive(11, QStringLiteral("report.txt"), folder, result, error));
}

// Deliveries into one folder in one cycle: the folder is listed once, then
// each new file costs its upload alone. The module's own uploads, renames
// and deletes count at once; a failed upload has the folder listed again;
// files others put there count from the next cycle on.
TEST_F(DmDriveFake, OneListingPerFolderAndCycle)
{
    Connect();
    const QString folder = Peer->Folder(QStringLiteral("batch"));
    const QString old = Peer->Put(QStringLiteral("batch/Old.txt"), "old");
    Peer->Put(QStringLiteral("batch/gone.txt"), "x", {{QStringLiteral("trashed"), true}});
    Peer->Folder(QStringLiteral("batch/Sub.txt"));
    Peer->ResetStats();
    // Uploads three bytes and returns the new file's id. The checks are non-fatal because a fatal
    // assertion cannot be used in a lambda that returns a value.
    auto upload = [&](const QString& title) {
        const int fd = Open("new");
        TDriveItem out;
        QString error;
        EXPECT_TRUE(M->UploadFileDrive(folder, fd, 3, title, QDateTime(), out, error)) << error.toStdString();
        ::close(fd);
        return out.Id;
    };
    QStringList ids;
    for (int k = 0; k < 4; ++k) {
        const QString title = QStringLiteral("n%1.txt").arg(k);
        ASSERT_EQ(M->FileExistsDrive(folder, title), TExistProbe::Free);
        // Uploads under a temporary title and renames afterwards, so the module has to follow both
        // steps in what it knows of the folder for later probes to be right.
        ids << upload(title + QStringLiteral(".tmp"));
        ASSERT_TRUE(M->RenameFileDrive(ids.back(), title));
    }
    // Compares the whole set of counts: one listing, four uploads and four renames, which arrive
    // as patch requests. A request of any other kind fails the comparison too.
    EXPECT_EQ(Peer->Stats(), QJsonObject({{QStringLiteral("list"), 1},
                                          {QStringLiteral("upload"), 4},
                                          {QStringLiteral("patch"), 4}}));
    // The renamed file is found under its final title while its temporary title is free again. The
    // trashed file and the folder stay free although both bear the title asked for.
    struct Case {
        const char* Title;
        TExistProbe Probe;
        QString Id;
    } cases[] = {
        {"N2.TXT", TExistProbe::Taken, ids[2]}, {"n2.txt.tmp", TExistProbe::Free, {}},
        {"old.txt", TExistProbe::Taken, old},   {"gone.txt", TExistProbe::Free, {}},
        {"sub.txt", TExistProbe::Free, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Title);
        QString id;
        EXPECT_EQ(M->FileExistsDrive(folder, QLatin1String(c.Title), &id), c.Probe);
        EXPECT_EQ(id, c.Id);
    }
    QString free, error;
    ASSERT_TRUE(M->FilenameIfExistDrive(11, QStringLiteral("n1.txt"), folder, free, error));
    EXPECT_EQ(free, QStringLiteral("n1_1.txt"));
    ids << upload(free);
    ASSERT_TRUE(M->FilenameIfExistDrive(11, QStringLiteral("n1.txt"), folder, free, error));
    EXPECT_EQ(free, QStringLiteral("n1_2.txt")) << "the upload of this cycle counts";
    ASSERT_TRUE(M->DeleteFileDrive(ids[0]));
    EXPECT_EQ(M->FileExistsDrive(folder, QStringLiteral("n0.txt")), TExistProbe::Free);
    // Still the single listing from the start: the probes, the two free names and the delete were
    // all answered without asking for the folder again.
    EXPECT_EQ(Count("list"), 1);

    // Put there by another: unseen in this cycle, seen in the next.
    Peer->Put(QStringLiteral("batch/theirs.txt"), "t");
    EXPECT_EQ(M->FileExistsDrive(folder, QStringLiteral("theirs.txt")), TExistProbe::Free);
    M->CycleEnded();
    EXPECT_EQ(M->FileExistsDrive(folder, QStringLiteral("theirs.txt")), TExistProbe::Taken);
    EXPECT_EQ(Count("list"), 2);

    // An upload that fails may have made the file all the same: listed again.
    M->MaxAttempts = 1;
    Peer->Fault(
        {{QStringLiteral("kind"), QStringLiteral("e503")}, {QStringLiteral("op"), QStringLiteral("upload")}});
    const int fd = Open("new");
    TDriveItem out;
    EXPECT_FALSE(M->UploadFileDrive(folder, fd, 3, QStringLiteral("late.txt"), QDateTime(), out, error));
    ::close(fd);
    // Stands in for a file that the service made although the upload reported failure. An answer
    // from the old listing would call the title free and lead to a duplicate.
    Peer->Put(QStringLiteral("batch/late.txt"), "l");
    EXPECT_EQ(M->FileExistsDrive(folder, QStringLiteral("late.txt")), TExistProbe::Taken);
    // One listing for the first cycle, one after CycleEnded and one after the failed upload.
    EXPECT_EQ(Count("list"), 3);
}

TEST_F(DmDriveFake, FreeTitlesByCounter)
{
    Connect();
    const QString folder = Peer->Folder(QStringLiteral("names"));
    Peer->Put(QStringLiteral("names/report.txt"), "a");
    Peer->Put(QStringLiteral("names/report_1.txt"), "b");
    QString result, error;
    // With 11, report.txt and report_1.txt are both taken, so the counter moves on to
    // report_2.txt.
    ASSERT_TRUE(M->FilenameIfExistDrive(11, QStringLiteral("report.txt"), folder, result, error))
        << error.toStdString();
    EXPECT_EQ(result, QStringLiteral("report_2.txt"));
    // With 10 the title comes back unchanged although a file of that name exists.
    ASSERT_TRUE(M->FilenameIfExistDrive(10, QStringLiteral("report.txt"), folder, result, error));
    EXPECT_EQ(result, QStringLiteral("report.txt"));
    // With 12 the number follows a dot, so report_1.txt does not stand in the way and the first
    // try, report.1.txt, is free.
    ASSERT_TRUE(M->FilenameIfExistDrive(12, QStringLiteral("report.txt"), folder, result, error));
    EXPECT_EQ(result, QStringLiteral("report.1.txt"));
}

// Small files go in one multipart request, large ones resumable; a cut
// upload resumes at the offset the service reports and arrives whole.
TEST_F(DmDriveFake, UploadsArriveWholeInOneGo)
{
    Connect();
    // At 65536 bytes, the files of 0, 1000 and 2000 bytes go in one request and those of 300000
    // bytes through an upload session.
    M->ResumableThreshold = 64 * 1024;
    struct Case {
        const char* Name;
        int Size;
        const char* Fault;
        int At;
    } cases[] = {
        {"small.bin", 1000, "", 0},
        {"empty.bin", 0, "", 0},
        {"large.bin", 300000, "", 0},
        {"cut.bin", 300000, "cut", 123457},
        {"limited.bin", 300000, "rate429", 0},
        {"busy.bin", 2000, "rate403", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The cut case lets one request pass, the one that opens the session, and breaks the
        // content at byte 123457. That offset is odd, so resuming from an assumed block boundary
        // instead of the reported offset would spoil the content.
        if (*c.Fault)
            Peer->Fault({{QStringLiteral("kind"), QLatin1String(c.Fault)},
                         {QStringLiteral("op"), QStringLiteral("any")},
                         {QStringLiteral("at"), c.At},
                         {QStringLiteral("after"), c.At ? 1 : 0}});
        const QByteArray data = Content(c.Size, c.Size);
        const int fd = Open(data);
        TDriveItem out;
        QString error;
        const QDateTime when = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
        ASSERT_TRUE(
            M->UploadFileDrive(Peer->RootId(), fd, data.size(), QLatin1String(c.Name), when, out, error))
            << error.toStdString() << Lines.join('\n').toStdString()
            << QJsonDocument(Peer->Log()).toJson().toStdString();
        ::close(fd);
        // Read from the service by the returned id, which checks that the id names this upload and
        // that no byte was lost or sent twice around a fault.
        EXPECT_EQ(Peer->Content(out.Id), data);
        // The modification time passed in must come back with the answer, also when the upload had
        // to be retried or resumed.
        EXPECT_EQ(out.MTimeUTC, when);
    }
    // One request per small file, and nothing made before its content.
    Peer->ResetStats();
    const int fd = Open("tiny");
    TDriveItem out;
    QString error;
    ASSERT_TRUE(
        M->UploadFileDrive(Peer->RootId(), fd, 4, QStringLiteral("tiny.txt"), QDateTime(), out, error));
    ::close(fd);
    // A separate create request before the content would add an entry here; that way a failure in
    // between could leave an empty file behind.
    EXPECT_EQ(Peer->Stats(), QJsonObject({{QStringLiteral("upload"), 1}}));
}

// The service keeps other bytes than were sent (its size the same): the
// digest made beside the transfer tells, in one request and in a session.
TEST_F(DmDriveFake, AnUploadKeptOtherwiseFails)
{
    Connect();
    M->ResumableThreshold = 64 * 1024;
    // The sizes lie on either side of the threshold: 2000 bytes travel as "upload" and 300000
    // bytes as "upload-chunk", so the fault is attached to the request that carries the content.
    for (const auto& [size, op] : {std::pair{2000, "upload"}, std::pair{300000, "upload-chunk"}}) {
        SCOPED_TRACE(size);
        Peer->Fault({{QStringLiteral("kind"), QStringLiteral("storeflip")},
                     {QStringLiteral("op"), QLatin1String(op)},
                     {QStringLiteral("at"), size / 2}});
        const int fd = Open(Content(5, size));
        TDriveItem out;
        QString error;
        // The transfer itself completes and the size agrees, so a module that checked no digest
        // would return true here.
        EXPECT_FALSE(M->UploadFileDrive(Peer->RootId(), fd, size, QStringLiteral("kept%1.bin").arg(size),
                                        QDateTime(), out, error));
        ::close(fd);
        EXPECT_TRUE(error.contains(QLatin1String("checksum on the server differs"))) << error.toStdString();
    }
}

TEST_F(DmDriveFake, AFailedUploadLeavesNoFile)
{
    Connect();
    // Two attempts against ten queued faults, so the upload has to give up.
    M->MaxAttempts = 2;
    const int before = Peer->Tree().size();
    for (const char* kind : {"cut", "e503"}) {
        SCOPED_TRACE(kind);
        Peer->Fault({{QStringLiteral("kind"), QLatin1String(kind)},
                     {QStringLiteral("at"), 500},
                     {QStringLiteral("count"), 10}});
        const int fd = Open(Content(1, 2000));
        TDriveItem out;
        QString error;
        EXPECT_FALSE(M->UploadFileDrive(Peer->RootId(), fd, 2000, QStringLiteral("never.bin"), QDateTime(),
                                        out, error));
        ::close(fd);
        // Compared with the count before the uploads, so a partial or empty file left by either
        // kind of failure shows.
        EXPECT_EQ(Peer->Tree().size(), before);
        Peer->Fault({{QStringLiteral("kind"), QStringLiteral("expire")}});  // the queue's rest goes unused
    }
}

TEST_F(DmDriveFake, UploadSessionAddressReachesNoTraceOrLog)
{
    Connect();
    M->ResumableThreshold = 64 * 1024;
    // A cut upload: the session is asked where it stands and resumed,
    // each step traced.
    Peer->Fault({{QStringLiteral("kind"), QStringLiteral("cut")},
                 {QStringLiteral("op"), QStringLiteral("any")},
                 {QStringLiteral("at"), 100000},
                 {QStringLiteral("after"), 1}});
    const QByteArray data = Content(9, 300000);
    const int fd = Open(data);
    TDriveItem out;
    QString error;
    ASSERT_TRUE(
        M->UploadFileDrive(Peer->RootId(), fd, data.size(), QStringLiteral("s.bin"), QDateTime(), out, error))
        << error.toStdString();
    ::close(fd);
    ASSERT_EQ(Peer->Content(out.Id), data);
    QStringList ids;
    // Captures the session id up to the next "&" or white space, so other parameters of the
    // address do not become part of it.
    const QRegularExpression session(QStringLiteral("upload_id=([^&\\s]+)"));
    // The ids are taken from the service's own log, where they stand in full, as the module's
    // output must not reveal them.
    for (const QJsonValue& v : Peer->Log())
        for (auto it = session.globalMatch(v.toString()); it.hasNext();) ids << it.next().captured(1);
    ids.removeDuplicates();
    // Without this check an empty list would let the loop below pass without testing anything.
    ASSERT_FALSE(ids.isEmpty());
    const QString seen = Lines.join('\n') + M->CtrlInfo.GetText();
    // The masked form has to be present: it proves that the address was traced and its id
    // replaced, not merely that nothing was written.
    EXPECT_TRUE(seen.contains(QLatin1String("upload_id=***"))) << seen.toStdString();
    for (const QString& id : ids) EXPECT_FALSE(seen.contains(id)) << id.toStdString() << seen.toStdString();
    ExpectNoSecretIn(seen);
}

TEST_F(DmDriveFake, UpdateReplacesTheContentInPlace)
{
    Connect();
    M->ResumableThreshold = 64 * 1024;
    const QString id = Peer->Put(QStringLiteral("Live.txt"), "old content");
    // The first size is replaced in a single request and the second, above the threshold, through
    // a session; both must keep the file's id.
    for (int size : {10, 200000}) {
        const QByteArray data = Content(size, size);
        const int fd = Open(data);
        TDriveItem out;
        QString error;
        ASSERT_TRUE(M->UpdateFileDrive(id, fd, size, QStringLiteral("live.txt"), QDateTime(), out, error))
            << error.toStdString();
        ::close(fd);
        EXPECT_EQ(out.Id, id);
        EXPECT_EQ(out.Name, QStringLiteral("Live.txt")) << "a title differing in case only stays";
        EXPECT_EQ(Peer->Content(id), data);
    }
    // One entry in the whole tree means that neither update added a second file beside the first.
    EXPECT_EQ(Peer->Tree().size(), 1);
}

TEST_F(DmDriveFake, FolderEmptinessAndSize)
{
    Connect();
    // Holds two subfolders and no file; folders alone leave it empty.
    const QString empty = Peer->Folder(QStringLiteral("e"));
    Peer->Folder(QStringLiteral("e/a"));
    Peer->Folder(QStringLiteral("e/b"));
    EXPECT_TRUE(M->FolderIsEmptyDrive(empty));
    const QString full = Peer->Folder(QStringLiteral("f"));
    // A file of zero bytes three levels down: it adds nothing to the size, so the total below
    // stays at the 5 bytes of the other file.
    Peer->Put(QStringLiteral("f/x/y/z/zero.txt"), "");
    Peer->Put(QStringLiteral("f/x/one.txt"), "12345");
    EXPECT_FALSE(M->FolderIsEmptyDrive(full));
    quint64 total = 0;
    ASSERT_TRUE(M->GetFolderSizeDrive(full, total));
    EXPECT_EQ(total, 5u);
    // A listing that fails counts as not empty.
    M->MaxAttempts = 1;
    Peer->Fault(
        {{QStringLiteral("kind"), QStringLiteral("e503")}, {QStringLiteral("op"), QStringLiteral("list")}});
    // The same folder was reported empty above. Answering false on a failed listing keeps a caller
    // that removes empty folders from deleting one whose content is unknown.
    EXPECT_FALSE(M->FolderIsEmptyDrive(empty));
}

TEST_F(DmDriveFake, DownloadsComeWithTheirChecksum)
{
    Connect();
    const QByteArray data = Content(3, 70000);
    const QString id = Peer->Put(QStringLiteral("d.bin"), data);
    // A document of this type has no binary content to fetch, so the service refuses a plain
    // download of it.
    const QString doc =
        Peer->Put(QStringLiteral("Notes"), "",
                  {{QStringLiteral("mimeType"), QStringLiteral("application/vnd.google-apps.document")}});
    const QString local = T.File(QStringLiteral("copy"));
    int fd = ::open(QFile::encodeName(local).constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    qint64 got = 0;
    QString md5, error;
    // The first content request is refused for its rate, so the download succeeds only by trying
    // again, and the refusal's body must not end up in the file.
    Peer->Fault({{QStringLiteral("kind"), QStringLiteral("rate429")},
                 {QStringLiteral("op"), QStringLiteral("media")}});
    ASSERT_TRUE(M->DownloadDrive(id, fd, got, md5, error)) << error.toStdString();
    ::close(fd);
    EXPECT_EQ(ReadAll(local), data);
    EXPECT_EQ(md5, QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()));
    fd = ::open(QFile::encodeName(local).constData(), O_RDWR | O_TRUNC);
    EXPECT_FALSE(M->DownloadDrive(doc, fd, got, md5, error));
    ::close(fd);
    // The service's own reason has to reach the error text, so that a log tells this refusal from
    // a broken transfer.
    EXPECT_TRUE(error.contains(QLatin1String("fileNotDownloadable"))) << error.toStdString();
}

TEST_F(DmDriveFake, RateLimitsAreBoundedAndTerminateEndsTheWait)
{
    Connect();
    M->MaxAttempts = 3;
    // A hundred faults cannot be used up by three attempts, so the limit on attempts is what ends
    // the call.
    Peer->Fault({{QStringLiteral("kind"), QStringLiteral("rate429")}, {QStringLiteral("count"), 100}});
    std::vector<TDriveItem> items;
    QString error;
    EXPECT_FALSE(M->ListDrive(QStringLiteral("root"), items, error));
    // Refused requests are counted as well, so this is the exact number of attempts made.
    EXPECT_EQ(Count("list"), 3);
    // A long Retry-After is cut short by a cancel.
    M->MaxAttempts = 6;
    M->MaxRetryAfterSecs = 600;
    M->BackoffBaseMs = 100000;
    // Cancels as soon as it is asked. With a backoff base of 100 seconds, a wait that did not ask
    // would run past the 20 second limit checked below.
    M->Http.ShouldCancel = [] { return true; };
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(M->ListDrive(QStringLiteral("root"), items, error));
    EXPECT_LT(t.elapsed(), 20000);
}

// With UseCtrlInfo each call's operation is logged as it starts and ends.
TEST_F(DmDriveFake, OperationStartAndFinishedLines)
{
    Connect();
    // Runs the same four operations with the switch off and on; the lines are cleared each time so
    // that the earlier round cannot satisfy the later one.
    for (bool ctrl : {false, true}) {
        SCOPED_TRACE(ctrl);
        M->UseCtrlInfo = ctrl;
        Lines.clear();
        const int fd = Open("operation");
        TDriveItem out;
        QString error;
        ASSERT_TRUE(M->UploadFileDrive(Peer->RootId(), fd, 9, QStringLiteral("op.txt"), QDateTime(), out, error))
            << error.toStdString();
        ::close(fd);
        std::vector<TDriveItem> items;
        ASSERT_TRUE(M->ListDrive(Peer->RootId(), items, error)) << error.toStdString();
        TTempDir into;
        // Opened for writing only, so the download cannot work out its checksum by reading the
        // file back through this descriptor.
        const int sink = ::open(QFile::encodeName(into.File("op.txt")).constData(),
                                O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        qint64 got = 0;
        QString md5;
        ASSERT_TRUE(M->DownloadDrive(out.Id, sink, got, md5, error)) << error.toStdString();
        ::close(sink);
        ASSERT_TRUE(M->DeleteFileDrive(out.Id));
        for (const char* op : {"Write", "List", "Read", "Delete"}) {
            // Comparing with ctrl tests both directions in one line: the entry must be there when
            // the switch is on and absent when it is off.
            EXPECT_EQ(Lines.contains(QStringLiteral("Operation Start: ") + op), ctrl)
                << op << Lines.join('\n').toStdString();
            EXPECT_EQ(Lines.contains(QStringLiteral("Operation Finished: ") + op), ctrl) << op;
        }
    }
}
