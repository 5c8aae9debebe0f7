// The cost of an event per file: one folder-to-folder copy rule over a
// generated tree of small files, delivered on one thread, once with an On
// Success event that writes an event-log entry per file (error-once on) and
// once with the same event without any action. The event log is a datagram
// socket of the work folder that a thread of ours reads, as a syslog daemon
// would.
//
//   bench_events [--files N] [--size BYTES] [--runs N] [--dir FOLDER]
//
// The two rules run in turns; medians of the wall times and their ratio
// (goal: at most 1.2).

#include "DestStage.h"
#include "DmEvent.h"
#include "EventLog.h"
#include "EventOptions.h"
#include "Kinds.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "SourceFolder.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"
#include "WINGet.h"
#include "WINPut.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Times a folder-to-folder copy through the rule engine to find what a logging event adds per
// file. The source tree is built once and shared by all runs, while RunRule empties the
// destination and builds a new rule for each measurement. TLogDrain must be listening before the
// first run and must outlive the last one, because the engine's log entries go to its socket from
// then on. RunRule hands back seconds, or -1 when the rule could not be set up or started, and
// main keeps positive times for the medians.
struct TArgs {
    int Files = 10000;
    int Size = 512;
    int Runs = 5;
    QString Dir;
};

// Spreads the files over folders of 1,000, so file 2345 becomes d002/f2345.dat. The folder is made
// when the index reaches a multiple of 1,000, ahead of the first file in it. A file that can't be
// opened is skipped here and shows up later as a shortfall in RunRule's count.
void MakeTree(const QString& root, const TArgs& a)
{
    const QByteArray data(a.Size, 'x');
    for (int i = 0; i < a.Files; ++i) {
        const QString folder = QStringLiteral("%1/d%2").arg(root).arg(i / 1000, 3, 10, QLatin1Char('0'));
        if (i % 1000 == 0) QDir().mkpath(folder);
        const QByteArray path = QFile::encodeName(QStringLiteral("%1/f%2.dat").arg(folder).arg(i));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) continue;
        if (::write(fd, data.constData(), size_t(data.size())) != data.size()) std::perror("write");
        ::close(fd);
    }
}

// Reads the entries as a daemon would; counts them.
class TLogDrain {
public:
    // The socket is bound before its path is given to the engine, so the path already exists when
    // the first entry is sent. The thread starts last, in the constructor body, when the members
    // it uses are initialised even though two are declared after it.
    explicit TLogDrain(const QString& path)
    {
        FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
        if (::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) std::perror("bind");
        // A daemon's receive buffer, not the default one of a plain socket.
        int size = 4 << 20;
        ::setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        SetSyslogSocketPath(path);
        FThread = std::thread([this] {
            char buf[8192];
            while (!FStop.load()) {
                pollfd p{FFd, POLLIN, 0};
                // The 100 ms limit bounds how long the destructor waits, since the stop flag is
                // looked at between polls. After a wake-up the inner loop takes whatever is queued
                // without blocking and ends when recv has nothing more.
                if (::poll(&p, 1, 100) <= 0) continue;
                while (::recv(FFd, buf, sizeof(buf), MSG_DONTWAIT) > 0) FCount.fetch_add(1);
            }
        });
    }
    // The order matters: the thread is told to stop, then joined, and the socket is closed last so
    // that the thread can't poll a closed descriptor. Destroying a thread that is still joinable
    // would end the program.
    ~TLogDrain()
    {
        FStop = true;
        FThread.join();
        ::close(FFd);
    }
    int Count() const { return FCount.load(); }

private:
    int FFd = -1;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::atomic<int> FCount{0};
};

// Copies the whole tree once and returns the wall time in seconds. The count of finished files
// goes out through done, which stays untouched when -1 is returned.
double RunRule(const QString& src, const QString& dst, bool eventLog, int files, int& done)
{
    // An empty destination gives each run the same work, with no existing files to meet. The sync
    // then writes out what earlier steps left in the page cache, so that it isn't charged to this
    // run.
    QDir(dst).removeRecursively();
    QDir().mkpath(dst);
    ::sync();
    // Declared before the rule, which keeps a pointer to it, so the rule is destroyed first.
    TDestStage stage;
    RegisterBuiltInKindBlocks(stage);
    // Waits requested through this function return at once, so they add nothing to the measured
    // time.
    stage.SetWaitFunction([](TDmRule&, int) {});
    auto rule = std::make_unique<TDmRule>(1);
    rule->SetDestinationStage(&stage);
    TRuleOptions& options = *rule->DmRuleOptions;
    options.SetDisplayName(QStringLiteral("Events"));
    options.SetSource(QStringLiteral("[WIN]") + src + QLatin1Char('/'));
    options.SetDestRuleFunction(1);
    options.SetActive(true);
    auto* put = new TDmWINPut;
    put->SetPath(dst + QLatin1Char('/'));
    options.Destinations()->AddObject(QStringLiteral("ID1[WIN]") + dst + QLatin1Char('/'), put);
    rule->CreateFileFilter(true);
    rule->CreateDirFilter(true);
    rule->CreateSourceModule(QStringLiteral("DmWINGet"), true);
    // The files sit one level down in d000, d001 and so on, so the filter has to let the rule into
    // subfolders. These casts are used unchecked and rely on the slots created just above.
    qobject_cast<TDmDirFilter*>(rule->Slot(QStringLiteral("DmDF")))->SetIncSub(true);
    qobject_cast<TDmWINGet*>(rule->Slot(QStringLiteral("DmWINGet")))->SetPath(src + QLatin1Char('/'));
    rule->CreateDmEventOptions(true);
    rule->DmEvtOptions()->SetUseOnSuccess(true);
    rule->CreateDmEvent(true, QStringLiteral("DmEvtOnSuccess"));
    auto* event = qobject_cast<TDmEvent*>(rule->Slot(QStringLiteral("DmEvtOnSuccess")));
    if (!event) {
        std::fprintf(stderr, "no event module\n");
        return -1;
    }
    // The sole difference between the two variants. The event module exists and On Success is
    // switched on in both, so the ratio shows the cost of the action and not of having an event.
    if (eventLog) {
        event->SetUseEvtLog(true);
        event->SetUseErrorOnce(true);
        event->SetEvtLogInfo(QStringLiteral("Delivered %SFN"));
    }
    rule->RuleInitialised = true;

    QElapsedTimer t;
    t.start();
    if (!rule->StartSourceThread()) {
        std::fprintf(stderr, "the rule did not start\n");
        return -1;
    }
    // Waits in slices of 200 ms until the source thread reports its end. The clock is read right
    // after that and before StopThreads, which keeps the shutdown out of the result.
    while (!rule->SourceThread.WaitFor(std::chrono::milliseconds(200))) {
    }
    const double s = t.nsecsElapsed() / 1e9;
    done = rule->LastCycleCounts().Done;
    rule->StopThreads();
    // A shortfall is reported, but the time is still returned and enters the median.
    if (done != files) std::fprintf(stderr, "%d of %d files done\n", done, files);
    return s;
}

// Works on its own copy, so the caller's order is kept. With an even number of values it takes the
// upper of the middle two: 1, 2, 3, 4 gives 3. An empty list gives 0.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TArgs a;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        // Steps past the value it returns, so the loop doesn't read it as an option. A missing
        // value comes back empty and converts to 0, which the limits below turn into 1 file, 0
        // bytes or 1 run.
        auto next = [&]() -> QByteArray { return i + 1 < argc ? QByteArray(argv[++i]) : QByteArray(); };
        if (arg == "--files")
            a.Files = std::max(1, next().toInt());
        else if (arg == "--size")
            a.Size = std::max(0, next().toInt());
        else if (arg == "--runs")
            a.Runs = std::max(1, next().toInt());
        else if (arg == "--dir")
            a.Dir = QString::fromLocal8Bit(next());
        else {
            std::fprintf(stderr, "usage: %s [--files N] [--size BYTES] [--runs N] [--dir FOLDER]\n", argv[0]);
            return 2;
        }
    }
    // The modules are registered before RunRule creates them by name.
    RegisterFolderSources();
    RegisterRulePersistenceModules();
    RegisterDmEventModules();
    QTemporaryDir temp((a.Dir.isEmpty() ? QDir::tempPath() : a.Dir) + QStringLiteral("/bench_events-XXXXXX"));
    if (!temp.isValid()) return 2;
    const QString work = temp.path();
    // The engine's temporary folder lies inside the work folder, so it shares the file system with
    // source and destination and goes away with them.
    RuleEnv().TempFolder = work + QStringLiteral("/tmp");
    QDir().mkpath(RuleEnv().TempFolder);
    const QString src = work + QStringLiteral("/src"), dst = work + QStringLiteral("/dst");
    MakeTree(src, a);
    TLogDrain drain(work + QStringLiteral("/log.sock"));

    std::vector<double> plain, logged;
    for (int run = 0; run < a.Runs; ++run) {
        int done = 0;
        // Running both variants back to back in each round lets slow drift of the machine fall on
        // both medians alike.
        const double p = RunRule(src, dst, false, a.Files, done);
        const double l = RunRule(src, dst, true, a.Files, done);
        if (p > 0) plain.push_back(p);
        if (l > 0) logged.push_back(l);
    }
    QDir(dst).removeRecursively();
    const double mp = Median(plain), ml = Median(logged);
    std::printf("%d files of %d bytes, copy, one delivery thread, %d runs (medians)\n", a.Files, a.Size,
                a.Runs);
    std::printf("event without action     %8.3f s  %8.0f files/s\n", mp, a.Files / mp);
    std::printf("event log + error-once   %8.3f s  %8.0f files/s  (%d entries received)\n", ml, a.Files / ml,
                drain.Count());
    std::printf("ratio                    %8.2f x (goal <= 1.20)\n", ml / mp);
    return 0;
}
