// The FTP browser on a real folder of 10,000 entries served by proftpd on
// loopback (offscreen, the window shown at 800 x 600): the time from the
// listing's arrival on the GUI thread until its rows are painted (goal at
// most 300 ms), each column's re-sort painted, both directions (goal at most
// 100 ms), and the longest lateness of a 10 ms GUI timer while the folder is
// listed and sorted (goal: no stall above 50 ms). Run:
// build/bench/browser/bench_browser [--entries N --runs R]

#include "BenchFtpPeer.h"
#include "ElFtpOperations.h"
#include "ElVisualFTP.h"
#include "FtpsClient.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/stat.h>

namespace {

// Takes the vector by value, so sorting leaves the caller's samples in the order they were taken.
// An even count gives the upper of the two middle values: 1, 2, 3, 4 gives 3. No samples gives 0.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Max(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// The browser with the arrival of each listing timed up to its painting.
class TTimedBrowser : public TElVisualFTP {
public:
    std::vector<double> Shown;
    // Runs the base listing first, then forces the paint. repaint() draws before it returns, so
    // the painting falls inside the measured time; update() would only queue it. Nanoseconds are
    // stored as milliseconds.
    void ShowListing(const QString& folder, const std::vector<TElExtraFileData>& entries) override
    {
        QElapsedTimer t;
        t.start();
        TElVisualFTP::ShowListing(folder, entries);
        ListView->Details()->viewport()->repaint();
        Shown.push_back(double(t.nsecsElapsed()) / 1e6);
    }
};

// Largest lateness of a 10 ms timer while it runs.
class TProbe {
public:
    TProbe()
    {
        FTimer.setInterval(10);
        FTimer.setTimerType(Qt::PreciseTimer);
        // Lateness is the gap between two firings less the 10 ms interval: firings at 20 ms and 75
        // ms give 45. FLast of 0 means there is no earlier firing to measure from, so the first
        // one after Start() only sets the mark.
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            const double now = double(FClock.nsecsElapsed()) / 1e6;
            if (FLast > 0) Worst = std::max(Worst, now - FLast - 10);
            FLast = now;
        });
    }
    void Start()
    {
        Worst = 0;
        FLast = 0;
        FClock.start();
        FTimer.start();
    }
    double Stop()
    {
        FTimer.stop();
        return Worst;
    }
    double Worst = 0;

private:
    QTimer FTimer;
    QElapsedTimer FClock;
    double FLast = 0;
};

// Runs start and pumps events until op reports its end. The result is false when the operation
// failed or when two minutes passed without its signal. The connection is made before start runs,
// so a Finished emitted from within start is not missed.
bool WaitFinished(TElBrowserOperations& ops, const QString& op, const std::function<void()>& start)
{
    bool done = false, ok = false;
    const auto c = QObject::connect(&ops, &TElBrowserOperations::Finished, [&](const QString& o, bool good) {
        // Other operations may finish while this one is awaited; their result must not end the
        // wait.
        if (o != op) return;
        done = true;
        ok = good;
    });
    start();
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 120000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The lambda holds references to done, ok and op, so it must be disconnected before they go
    // out of scope.
    QObject::disconnect(c);
    return done && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    // The platform plugin is chosen while QApplication is constructed, so the variable has to be
    // set before that.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int entries = 10000, runs = 7;
    // The bound i + 1 < argc guarantees that a value follows the option. A value atoi cannot read
    // becomes 0 and is raised to 1.
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--entries") == 0) entries = std::max(1, atoi(argv[i + 1]));
        if (qstrcmp(argv[i], "--runs") == 0) runs = std::max(1, atoi(argv[i + 1]));
    }
    if (!QFileInfo(QStringLiteral("/usr/sbin/proftpd")).isExecutable()) {
        // A machine without the server ends with 0, so the bench counts as skipped there and not
        // as failed.
        std::printf("proftpd is not installed\n");
        return 0;
    }
    // QTemporaryDir makes its folder accessible to the owner only. The mode 0755 lets a server
    // process running as another user pass through it to the files.
    QTemporaryDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    const QString work = dir.filePath(QStringLiteral("ftp"));
    const QString folder = work + QStringLiteral("/home/big");
    QDir().mkpath(folder);
    // Files of many sizes and kinds (sparse), and a tenth folders.
    const char* const kinds[] = {".txt", ".pdf", ".csv", ".jpg", ".zip", ".xml", "", ".log"};
    for (int i = 0; i < entries; ++i) {
        // Multiplying by the prime 7919 scatters the numbers, so the entries are not created in
        // name order: with 10,000 entries, i = 1 gives 07919 and i = 2 gives 05838. Each number
        // comes up once as long as entries is not a multiple of 7919.
        const QString name = QStringLiteral("%1/entry-%2").arg(folder).arg((i * 7919) % entries, 5, 10, QLatin1Char('0'));
        if (i % 10 == 0) {
            QDir().mkpath(name);
            continue;
        }
        QFile f(name + QLatin1String(kinds[i % 8]));
        // resize() sets the length without writing data. The sizes grow by 977 bytes per step, so
        // i = 3 makes a file of 2,931 bytes, and wrap below 50,000,000.
        if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(i) * 977 % 50'000'000)) {
            std::printf("cannot write %s\n", qPrintable(f.fileName()));
            return 1;
        }
    }
    QProcess peer;
    const int port = StartBenchFtpPeer(peer, work);
    if (port == 0) {
        std::printf("proftpd did not start\n");
        return 1;
    }

    TTimedBrowser b;
    b.resize(800, 600);
    b.show();
    // A reference to the browser's own client: the settings below must be in place before
    // Connect() runs.
    TElSimpleFTPSClient& c = b.GetFtp();
    c.SetAddress(QStringLiteral("127.0.0.1"));
    c.Port = port;
    c.Username = QStringLiteral("cx");
    c.Password = QStringLiteral("secret");
    c.UseSSL = false;
    c.PassiveMode = true;
    b.SetFtpRemoteDir(QStringLiteral("/big"));
    TProbe probe;
    if (!WaitFinished(b.Ops(), QStringLiteral("Connect"), [&] { b.Connect(); })) {
        std::printf("could not connect\n");
        return 1;
    }
    // The model holds one row more than the folder has entries. Any other count means the times
    // would belong to a different amount of work, so the run stops here.
    if (b.ListView->Model()->rowCount() != entries + 1) {
        std::printf("listed %d rows, not %d\n", b.ListView->Model()->rowCount(), entries + 1);
        return 1;
    }
    // Drops what was recorded while connecting, so the figures come from the refreshes alone.
    b.Shown.clear();
    std::vector<double> listingStall, sortStall;
    std::vector<std::vector<double>> sorts(4);
    for (int r = 0; r < runs; ++r) {
        probe.Start();
        if (!WaitFinished(b.Ops(), QStringLiteral("Refresh"), [&] { b.Refresh(); })) {
            std::printf("refresh failed\n");
            return 1;
        }
        listingStall.push_back(probe.Stop());
        probe.Start();
        for (int col = 0; col < 4; ++col) {
            // Two clicks per column and run: seven runs give 14 samples for each column.
            for (int click = 0; click < 2; ++click) {  // this ordering, then its other direction
                QElapsedTimer t;
                t.start();
                b.ListView->ColumnClick(col);
                b.ListView->Details()->viewport()->repaint();
                sorts[size_t(col)].push_back(double(t.nsecsElapsed()) / 1e6);
                // The probe's timer can fire only while events are processed, so the time the sort
                // blocked the thread shows up as lateness here.
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            }
        }
        sortStall.push_back(probe.Stop());
    }
    const char* const names[] = {"name", "size", "date", "type"};
    std::printf("FTP browser, a folder of %d entries (%d runs)\n", entries, runs);
    std::printf("%-36s %10s %10s %8s\n", "", "median ms", "max ms", "goal");
    std::printf("%-36s %10.1f %10.1f %8s\n", "rows shown after the listing arrives", Median(b.Shown), Max(b.Shown), "300");
    for (int col = 0; col < 4; ++col)
        std::printf("re-sort by %-25s %10.1f %10.1f %8s\n", names[col], Median(sorts[size_t(col)]),
                    Max(sorts[size_t(col)]), "100");
    std::printf("%-36s %10.1f %10.1f %8s\n", "GUI stall while listing", Median(listingStall), Max(listingStall), "50");
    std::printf("%-36s %10.1f %10.1f %8s\n", "GUI stall while sorting", Median(sortStall), Max(sortStall), "50");
    b.Disconnect();
    // The server is asked to end and given ten seconds, so it is not still using the temporary
    // folder when that is removed.
    peer.terminate();
    peer.waitForFinished(10000);
    return 0;
}
