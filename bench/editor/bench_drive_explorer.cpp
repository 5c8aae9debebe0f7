// The Drive setup's folder browser filling a folder of 5,000 sub-folders
// from the fake Drive service (tests/peers/drive_peer.py, every page of
// 100), against the connector's bare listing of the same folder: the
// median wall time of each (goal: the browser at most 1.5 times the bare
// listing) and the lateness of a 10 ms GUI timer while the browser lists
// (goal: the window stays responsive). Run:
// build/bench/editor/bench_drive_explorer [--folders N --runs R]
// (offscreen unless QT_QPA_PLATFORM says otherwise).

#include "DmDrive.h"
#include "EditorPrompt.h"
#include "HttpClient.h"
#include "TfrmDriveExplorer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// As the event loop of the window does: sleeps until something arrives
// (a busy loop would take the worker's processor).
void Pump(const std::function<bool()>& done)
{
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    HttpGlobalInit();
    int folders = 5000, runs = 5;
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--folders") == 0) folders = atoi(argv[i + 1]);
        if (qstrcmp(argv[i], "--runs") == 0) runs = atoi(argv[i + 1]);
    }
    QTemporaryDir work;
    QProcess peer;
    peer.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(CX_PEERS_DIR "/drive_peer.py"), work.path(), QStringLiteral("--page-size"),
                QStringLiteral("100")});
    QString url;
    for (int i = 0; i < 300 && url.isEmpty(); ++i) {
        peer.waitForReadyRead(100);
        const QString out = QString::fromUtf8(peer.readAllStandardOutput());
        const int at = int(out.indexOf(QStringLiteral("url=")));
        if (at >= 0) url = out.mid(at + 4).section(QLatin1Char(' '), 0, 0).trimmed();
    }
    if (url.isEmpty()) {
        fprintf(stderr, "the fake Drive service did not start\n");
        return 1;
    }
    {
        THttpSession ctl;
        for (int i = 0; i < folders; ++i) {
            THttpRequest r;
            r.Method = "POST";
            r.Url = (url + QStringLiteral("/_ctl/folder")).toStdString();
            r.Headers = {"Content-Type: application/json"};
            r.Body = QJsonDocument(QJsonObject{{QStringLiteral("path"), QStringLiteral("Folder %1").arg(i, 5, 10, QLatin1Char('0'))}})
                         .toJson(QJsonDocument::Compact)
                         .toStdString();
            ctl.Perform(r);
        }
    }
    auto client = std::make_shared<TDmDrive>();
    client->RootURL = url + QStringLiteral("/drive/v3");
    client->UseSSL = false;
    client->SetEncClientID(QStringLiteral("cx-client.apps.example"));
    client->SetEncClientSecret(QStringLiteral("cx-client-secret"));
    client->SetEncRefreshToken(QStringLiteral("1//cx-refresh-token"));
    QString why;
    if (!client->Connect(why)) {
        fprintf(stderr, "connect: %s\n", qPrintable(why));
        return 1;
    }
    std::vector<double> bare, browser;
    qint64 worstLate = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer t;
        t.start();
        std::vector<TDriveItem> items;
        if (!client->ListFoldersDrive(QStringLiteral("root"), items, why) || int(items.size()) != folders) {
            fprintf(stderr, "bare listing: %s (%d)\n", qPrintable(why), int(items.size()));
            return 1;
        }
        bare.push_back(double(t.nsecsElapsed()) / 1e6);

        TfrmDriveExplorer explorer(client);
        explorer.show();
        QElapsedTimer tick;
        tick.start();
        qint64 last = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            const qint64 now = tick.elapsed();
            worstLate = std::max(worstLate, now - last - 10);
            last = now;
        });
        t.restart();
        timer.start(10);
        explorer.Begin(QString());
        Pump([&] { return explorer.Listings() == 1; });
        browser.push_back(double(t.nsecsElapsed()) / 1e6);
        timer.stop();
        if (explorer.lvwDriveExplorer->count() != folders + 1) {
            fprintf(stderr, "the browser shows %d items\n", explorer.lvwDriveExplorer->count());
            return 1;
        }
    }
    const double b = Median(bare), e = Median(browser);
    printf("folders %d, pages of 100, runs %d\n", folders, runs);
    printf("bare listing   %.1f ms (median)\n", b);
    printf("browser filled %.1f ms (median), %.2f x the bare listing (goal <= 1.5)\n", e, b > 0 ? e / b : 0);
    printf("GUI timer at most %lld ms late while listing\n", static_cast<long long>(worstLate));
    peer.terminate();
    peer.waitForFinished(3000);
    return 0;
}
