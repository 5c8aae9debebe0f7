// Answers the real host never gives, from a socket that answers each
// request as a test says: an oversized frame, answers that are no JSON or
// of the wrong shape, silence. The exchange fails with a clear text and
// nothing the console keeps is half replaced.

#include "DmGlobalRmt.h"
#include "DmIPCClient.h"
#include "IPCWireMessage.h"
#include "RmtRuleModel.h"
#include "TestSupport.h"
#include "TfrmMainRmt.h"
#include "UserQuestion.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// One connection; each whole request frame gets the bytes answer() returns
// (empty: no answer at all, the connection held open).
class TFaultHost {
public:
    // The socket is bound and listening before the thread starts, so a test may connect as soon as
    // the constructor returns; the connection waits in the backlog until Serve() accepts it.
    TFaultHost(const QString& path, std::function<QByteArray(const TIPCMessage&)> answer)
        : FAnswer(std::move(answer))
    {
        FListen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The struct starts zeroed and at most one byte less than its room is copied, so the path
        // stays zero-terminated.
        sockaddr_un a {};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, QFile::encodeName(path).constData(), sizeof(a.sun_path) - 1);
        ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::listen(FListen, 4);
        // Started last, since Serve() uses FListen and FAnswer at once.
        FThread = std::thread([this] { Serve(); });
    }
    ~TFaultHost()
    {
        // Flag, join, close, in this order: Serve() may still poll or accept on FListen until the
        // join returns.
        FStop = true;
        FThread.join();
        ::close(FListen);
    }

private:
    // Runs on FThread and serves one client at a time. While fd is -1 it waits for a connection,
    // afterwards for that client's bytes alone; a second client stays in the backlog until the
    // first has gone.
    void Serve()
    {
        int fd = -1;
        QByteArray in;
        while (!FStop) {
            pollfd p {fd < 0 ? FListen : fd, POLLIN, 0};
            // The 50 ms limit lets an idle loop notice FStop soon. A timeout and a poll error both
            // just go round again.
            if (::poll(&p, 1, 50) <= 0) continue;
            if (fd < 0) {
                fd = ::accept(FListen, nullptr, nullptr);
                continue;
            }
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
            // Zero means the client closed, a negative value an error; both end the connection.
            // The buffer is emptied so that half a frame of the old client is not put before the
            // first frame of the next.
            if (n <= 0) {
                ::close(fd);
                fd = -1;
                in.clear();
                continue;
            }
            in.append(buf, n);
            // One recv may bring part of a frame or several frames. A frame is four length bytes
            // plus the payload: with a length of 10, 12 buffered bytes wait for more, and 20 yield
            // one frame of 14 and leave 6.
            while (in.size() >= 4) {
                const quint32 len = IPCFrameLength(in.constData());
                if (in.size() < qsizetype(4 + len)) break;
                TIPCMessage request;
                request.DecodePayload(in.mid(4, len));
                in.remove(0, 4 + len);
                // The answer function runs on this thread, not the test's, so what it shares with
                // the test needs care.
                const QByteArray out = FAnswer(request);
                // MSG_NOSIGNAL makes a send to a client that has dropped the link fail with an
                // error; otherwise SIGPIPE would end the test process.
                if (!out.isEmpty()) ::send(fd, out.constData(), size_t(out.size()), MSG_NOSIGNAL);
            }
        }
        if (fd >= 0) ::close(fd);
    }

    std::function<QByteArray(const TIPCMessage&)> FAnswer;
    int FListen = -1;
    // Set by the destructor on the test's thread and read by Serve() on its own, hence atomic.
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// Repeats the request's id, so the reply counts as an answer of the right kind, and passes the
// text on unparsed, so a test can put anything in it.
QByteArray Json(const TIPCMessage& request, const QString& json)
{
    TIPCMessage reply(request.Id());
    reply.AddString(QStringLiteral("JSON"), json);
    return reply.Encode();
}

class RemoteFaults : public ::testing::Test {
protected:
    // The server name has to agree with Sock(): CorventaX gives CorventaXSrv.sock in the temporary
    // folder the client is told to search.
    void SetUp() override
    {
        CreateDmGlobalRmt(true);
        DmGlobalRmt()->ServerName = QStringLiteral("CorventaX");
        ASSERT_TRUE(CreateDmIPCClient(true));
        DmIPCClient()->SetSocketFolders({t.Path()});
        DmIPCClient()->SetIPCDestinationID(0);
        ASSERT_TRUE(SetIPCClientServerName());
        // What an earlier poll left.
        auto kept = std::make_unique<std::vector<std::unique_ptr<TIPCRuleStatus>>>();
        // Rule 7, "kept" and 5 occur in no answer of these tests, so ExpectKept() notices any
        // replacement.
        kept->push_back(std::make_unique<TIPCRuleStatus>());
        kept->back()->SetRuleID(7);
        DmGlobalRmt()->RuleStatusList = std::move(kept);
        DmGlobalRmt()->RuleStatusExt->SetSRCInfo(QStringLiteral("kept"));
        DmGlobalRmt()->RuleStatusExt->SetFilesCounter(5);
    }
    void TearDown() override
    {
        CreateDmIPCClient(false);
        CreateDmGlobalRmt(false);
    }
    // Returns the result because a fatal assertion cannot be used in a function with a return
    // value; the caller's ASSERT_TRUE ends the test.
    bool Connect()
    {
        QString info;
        const bool ok = StartIPCClient(info);
        EXPECT_TRUE(ok) << info.toStdString();
        return ok;
    }
    // The first two checks are fatal, as front() needs a list that exists and is not empty. A
    // failure there leaves this helper, not the calling test.
    void ExpectKept()
    {
        ASSERT_TRUE(DmGlobalRmt()->RuleStatusList);
        ASSERT_EQ(DmGlobalRmt()->RuleStatusList->size(), 1u);
        EXPECT_EQ(DmGlobalRmt()->RuleStatusList->front()->RuleID(), 7);
        EXPECT_EQ(DmGlobalRmt()->RuleStatusExt->SRCInfo(), QStringLiteral("kept"));
        EXPECT_EQ(DmGlobalRmt()->RuleStatusExt->FilesCounter(), 5u);
    }
    TTempDir t;
    QString Sock() const { return t.Path() + "/CorventaXSrv.sock"; }
};

}  // namespace

TEST_F(RemoteFaults, AFrameAboveTheLimitDropsTheLink)
{
    // Just the length bytes are sent, with no body. In either byte order they announce more than
    // four billion bytes, so the client has to refuse on the length alone.
    TFaultHost host(Sock(), [](const TIPCMessage&) { return QByteArray("\xff\xff\xff\xf0", 4); });
    ASSERT_TRUE(Connect());
    QString info;
    EXPECT_FALSE(DmIPCClient()->GetRuleStatus(info));
    EXPECT_EQ(info, QStringLiteral("GetRuleStatus, Answer Not Valid"));
    EXPECT_FALSE(DmIPCClient()->Connected());
    EXPECT_TRUE(DmIPCClient()->ConnectionLost());
    ExpectKept();
}

// Well-framed answers that do not read: the link stays, nothing changes.
TEST_F(RemoteFaults, AnswersThatDoNotReadChangeNothing)
{
    // An object where a list is due, no JSON, nothing at all, a field of the wrong type, a list of
    // numbers. The last body has a good SRCInfo before a bad FilesCounter: storing fields as they
    // are read would leave "new" beside the old 5.
    const struct {
        const char* Json;
    } bodies[] = {{"{}"}, {"not json"}, {""}, {"[{\"RuleID\":1,\"RuleStatus\":\"x\"}]"}, {"[1,2]"},
                  {"{\"SRCInfo\":\"new\",\"FilesCounter\":\"many\"}"}};
    for (const auto& b : bodies) {
        TFaultHost host(Sock(), [&](const TIPCMessage& r) { return Json(r, QString::fromUtf8(b.Json)); });
        ASSERT_TRUE(Connect());
        QString info;
        EXPECT_FALSE(DmIPCClient()->GetRuleStatus(info)) << b.Json;
        EXPECT_FALSE(DmIPCClient()->GetRuleStatusExt(7, info)) << b.Json;
        EXPECT_TRUE(DmIPCClient()->Connected()) << b.Json;
        ExpectKept();
        // The next case binds the same path. Closing a socket leaves its file behind, and bind
        // fails while the file exists, so it is removed here.
        DmIPCClient()->Disconnect();
        ::unlink(QFile::encodeName(Sock()).constData());
    }
}

// An answer to another request kind is no answer to this one.
TEST_F(RemoteFaults, AnAnswerOfAnotherKindIsRefused)
{
    // The content is a valid empty list, so the id is the one thing wrong; a client that ignored
    // it would empty the kept list.
    TFaultHost host(Sock(), [](const TIPCMessage&) {
        TIPCMessage reply(QStringLiteral("3"));
        reply.AddString(QStringLiteral("JSON"), QStringLiteral("[]"));
        return reply.Encode();
    });
    ASSERT_TRUE(Connect());
    QString info;
    EXPECT_FALSE(DmIPCClient()->GetRuleStatus(info));
    EXPECT_EQ(info, QStringLiteral("GetRuleStatus, Answer Not Valid"));
    ExpectKept();
}

// A write whose answer carries no result is not taken for done.
TEST_F(RemoteFaults, AWriteWithoutAResultIsNoSuccess)
{
    // Right id, no parameters at all.
    TFaultHost host(Sock(), [](const TIPCMessage& r) { return TIPCMessage(r.Id()).Encode(); });
    ASSERT_TRUE(Connect());
    QString info;
    EXPECT_FALSE(DmIPCClient()->SetExecuteAction(QStringLiteral("3"), raEnable, info));
    EXPECT_EQ(info, QStringLiteral("SetExecuteAction, Answer Not Valid"));
}

// A host that takes the request and never answers: the request times out
// and the link is dropped, so the console shows it as lost.
TEST_F(RemoteFaults, AStalledHostTimesOut)
{
    TFaultHost host(Sock(), [](const TIPCMessage&) { return QByteArray(); });
    ASSERT_TRUE(Connect());
    // Keeps the test short, yet leaves the host, which polls every 50 ms, time to take the
    // request.
    DmIPCClient()->SetRequestTimeoutMs(300);
    QString info;
    EXPECT_FALSE(DmIPCClient()->GetRuleStatus(info));
    // With the link given up, a late answer cannot be taken for the answer to a later request.
    EXPECT_FALSE(DmIPCClient()->Connected());
    EXPECT_TRUE(DmIPCClient()->ConnectionLost());
    ExpectKept();
}

// The console's window over a host that answers from a table: named after
// its own file, it asks every listed rule to run, reaches the file filter
// from its button, and a rule list that does not read shows no rules while
// the link stays.
TEST(RemoteWindow, NamesListsAndAnswersThatDoNotRead)
{
    TTempDir t;
    TTableQuestion questions;
    SetUserQuestion(&questions);
    // Guards the list of sent requests, which the host's thread appends to while the test reads
    // it.
    std::mutex lock;
    QStringList sent;  // "kind JSON" of every request
    QString ruleList = QStringLiteral(
        "[{\"RuleID\":3,\"DisplayName\":\"a\",\"GroupName\":\"g\"},{\"RuleID\":4,\"DisplayName\":\"b\",\"GroupName\":\"g\"}]");
    {
        // The names come from the program path: AcmeSyncR is the application, and without the
        // final R it gives the server name AcmeSync.
        auto window = std::make_unique<TfrmMainRmt>(QStringList{}, QStringList{t.Path()}, t.Path() + "/AcmeSyncR");
        EXPECT_EQ(DmGlobalRmt()->ServerName, QStringLiteral("AcmeSync"));
        EXPECT_EQ(DmGlobalRmt()->AppName, QStringLiteral("AcmeSyncR"));
        EXPECT_TRUE(window->windowTitle().contains(QStringLiteral("AcmeSync Remote"))) << window->windowTitle().toStdString();
        TFaultHost host(t.Path() + "/AcmeSyncSrv.sock", [&](const TIPCMessage& r) {
            const std::lock_guard<std::mutex> g(lock);
            sent << r.Id() + QLatin1Char(' ') + r.String(QStringLiteral("JSON"));
            if (r.Id() == QLatin1String("3")) return Json(r, ruleList);
            if (r.Id() == QLatin1String("5")) return Json(r, QStringLiteral("[]"));
            return Json(r, QStringLiteral("{}"));
        });
        DmIPCClient()->SetIPCDestinationID(0);
        ASSERT_TRUE(SetIPCClientServerName());
        QString info;
        ASSERT_TRUE(StartIPCClient(info)) << info.toStdString();
        window->RefreshRules();
        EXPECT_EQ(window->RuleModel->RuleIds(), (QList<int>{3, 4}));

        // The pattern is tied to the start and ends in a space, so "12" finds "12 ..." but neither
        // "120 ..." nor a 12 inside the JSON.
        auto sentOf = [&](const char* kind) {
            const std::lock_guard<std::mutex> g(lock);
            return sent.filter(QRegularExpression(QStringLiteral("^%1 ").arg(kind)));
        };
        // The host records a request before it answers, so the list is complete once the click has
        // returned.
        window->btnExecuteRules->click();
        const QStringList runs = sentOf("12");
        ASSERT_EQ(runs.size(), 1) << "no rule status is known, every listed rule is asked";
        // Both ids travel in one request, joined as "3;4".
        EXPECT_TRUE(runs.first().contains(QStringLiteral("3;4"))) << runs.first().toStdString();

        DmGlobalRmt()->RuleID = 3;
        window->btnSourceFileFilter->click();
        EXPECT_EQ(sentOf("17").size(), 1);
        EXPECT_EQ(sentOf("19").size(), 1);

        for (const char* answer : {"{}", "not json"}) {
            ruleList = QString::fromLatin1(answer);
            questions.Asked.clear();
            // An answer is ready should the question come after all; Asked then shows that it did.
            questions.Answers = {{QStringLiteral("Reconnect?"), qbNo}};
            window->RefreshRules();
            EXPECT_TRUE(window->RuleModel->RuleIds().isEmpty()) << answer;
            EXPECT_TRUE(DmIPCClient()->Connected()) << answer;
            EXPECT_FALSE(window->sttsbarRule->text().contains(QStringLiteral("Disconnected"))) << answer;
            EXPECT_TRUE(questions.Asked.filter(QStringLiteral("Reconnect?")).isEmpty()) << answer;
        }
        // Freed by hand while the host still runs; at the end of the scope the host, declared
        // later, would go first.
        window.reset();
    }
    // The question object is local, so the global pointer to it must be cleared before it goes.
    SetUserQuestion(nullptr);
}
