// The FTP and SFTP setups: the dialog filled and shown for a destination
// (goal at most 150 ms), and the FTP Connect test against proftpd on
// loopback up to "Request Path after Change Path" beside the bare client's
// login and change of folder (goal at most 1.2 times). Run:
// build/bench/editor/bench_remote_setups [--runs R] (offscreen unless
// QT_QPA_PLATFORM says otherwise; the Connect part needs proftpd).

#include "BenchFtpPeer.h"
#include "EditorPrompt.h"
#include "FtpSession.h"
#include "SetupTask.h"
#include "SftpModule.h"
#include "TfrmZuraDoAddFtp.h"
#include "TfrmZuraDoAddSFtp.h"
#include "UnitFTP.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/stat.h>

namespace {

// Takes wall times with its own loops and prints medians and maxima, first for the two dialogs and
// then for the FTP connection. ShowOnce builds a new dialog and module for each sample, and the
// Connect part drives a real dialog by clicking its button while Pump keeps the event loop
// turning. Pump polls without sleeping and has no time limit, so its condition must be one that
// comes true. The exit code is 0 when the server is not installed, since the dialog figures stand
// alone, and 1 when it does not start or the test does not connect.
void Pump(const std::function<bool()>& done)
{
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// Sorts its own copy. An even count gives the upper of the two middle values: 1, 2, 3, 4 gives 3,
// and the default 20 runs give the 11th smallest.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

template <class TDialog, class TModule>
double ShowOnce(bool destination)
{
    // Started before the dialog and module are constructed, so their construction counts; hiding
    // and destroying them does not.
    QElapsedTimer t;
    t.start();
    TDialog d;
    TModule m;
    m.Username = QStringLiteral("clerk");
    m.SetEncUserPassword(QStringLiteral("secret"));
    m.RegExFileData()->Add(QStringLiteral("^a,b,CE"));
    // The branch not taken is never instantiated, so each dialog type needs only its own one of
    // these two members.
    if constexpr (std::is_same_v<TDialog, TfrmZuraDoAddFtp>)
        d.aftDestination = destination;
    else
        d.asfDestination = destination;
    QString error;
    d.LoadFrom(m, error);
    d.FormShow();
    d.show();
    QCoreApplication::processEvents();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    d.hide();
    return ms;
}

}  // namespace

int main(int argc, char** argv)
{
    // Has to come before QApplication, which picks its platform plugin when constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int runs = 20;
    // At least one run, because the maximum below is read through max_element, which must not be
    // given an empty list. A value that is no number becomes 0 in atoi and so 1 here.
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], "--runs") == 0) runs = std::max(1, atoi(argv[i + 1]));

    std::printf("%-34s %10s %10s\n", "dialog filled and shown", "median ms", "max ms");
    for (int kind = 0; kind < 2; ++kind) {
        std::vector<double> v;
        for (int r = 0; r < runs; ++r)
            v.push_back(kind == 0 ? ShowOnce<TfrmZuraDoAddFtp, TdmFTP>(true) : ShowOnce<TfrmZuraDoAddSFtp, TDmSFTP>(true));
        std::printf("%-34s %10.1f %10.1f\n", kind == 0 ? "FTP destination" : "SFTP destination", Median(v),
                    *std::max_element(v.begin(), v.end()));
    }

    if (!QFileInfo(QStringLiteral("/usr/sbin/proftpd")).isExecutable()) {
        std::printf("proftpd is not installed: no Connect figures\n");
        return 0;
    }
    // QTemporaryDir makes its folder for the owner alone; the wider mode lets other accounts enter
    // it too.
    QTemporaryDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    const QString work = dir.filePath(QStringLiteral("ftp"));
    QDir().mkpath(work + QStringLiteral("/home/in"));
    QProcess peer;
    const int port = StartBenchFtpPeer(peer, work);
    if (port == 0) {
        std::printf("proftpd did not start\n");
        return 1;
    }
    std::vector<double> bare, test;
    // Both sides are measured in turn within each run, so a slow spell of the machine tends to
    // touch both and not just one.
    for (int r = 0; r < runs; ++r) {
        {
            QElapsedTimer t;
            t.start();
            TElSimpleFTPSClient c;
            c.SetAddress(QStringLiteral("127.0.0.1"));
            c.Port = port;
            c.Username = QStringLiteral("cx");
            c.Password = QStringLiteral("secret");
            c.UseSSL = false;
            c.PassiveMode = true;
            c.Open();
            c.Login();
            c.GetCurrentDir();
            // The same folder "in" that the dialog is given below, so both sides end in the same
            // place.
            const QString path = FTPRetrieveCurrentPath(QString(), false, c, QStringLiteral("in"));
            FTPChangePath(QString(), false, c, path);
            c.GetCurrentDir();
            bare.push_back(double(t.nsecsElapsed()) / 1e6);
            c.Close(true);
        }
        {
            TfrmZuraDoAddFtp d;
            d.edtFtpHost->setText(QStringLiteral("127.0.0.1"));
            d.edtFtpPort->setValue(port);
            d.edtFtpUsername->setText(QStringLiteral("cx"));
            d.edtFtpPassword->setText(QStringLiteral("secret"));
            d.edtFtpDirectory->setText(QStringLiteral("in"));
            // Started only now, so building the dialog and filling its fields is left out and the
            // sample runs from the click.
            QElapsedTimer t;
            t.start();
            d.btnConnect->click();
            // Both conditions are needed: the text can appear while the task is still running, and
            // before the task starts only the text is missing.
            Pump([&] { return !d.Task->Running() && d.mmInfo->toPlainText().contains(QLatin1String("after Change Path")); });
            test.push_back(double(t.nsecsElapsed()) / 1e6);
            if (!d.TestConnected()) {
                std::printf("the test did not connect: %s\n", qPrintable(d.mmInfo->toPlainText()));
                return 1;
            }
        }
    }
    const double b = Median(bare), s = Median(test);
    std::printf("\n%-34s %10s %10s\n", "FTP login and change of folder", "median ms", "max ms");
    std::printf("%-34s %10.2f %10.2f\n", "bare client", b, *std::max_element(bare.begin(), bare.end()));
    std::printf("%-34s %10.2f %10.2f\n", "setup's Connect test", s, *std::max_element(test.begin(), test.end()));
    // A bare median of 5.0 ms and a test median of 6.0 ms give 1.20, just within the goal. A bare
    // median of zero prints 0 instead of dividing by it.
    std::printf("ratio (goal at most 1.2): %.2f\n", b > 0 ? s / b : 0.0);
    // Waits up to ten seconds for the server to end before dir, which holds its files, is removed
    // on return.
    peer.terminate();
    peer.waitForFinished(10000);
    return 0;
}
