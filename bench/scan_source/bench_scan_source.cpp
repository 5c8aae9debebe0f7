// The folder source over a large tree, against find(1) on the same tree:
//   find -type f                 names only (no stat per file)
//   find -type f -printf %s %T@  one stat per file, as a source needs
//   search                       the folder search alone, every file accepted
//   source procedure             the folder source cycle alone on this thread:
//                                search, pipeline and registration
//   cycle                        a whole rule cycle: search, filter pipeline,
//                                registration and hand-over to a destination
//                                thread whose stage accepts without copying
// Usage: bench_scan_source [files=100000] [folder (kept; made when missing)]
// Times are the best of three warm runs.

#include "FileSearch.h"
#include "RuleInterfaces.h"
#include "RuleObject.h"
#include "SourceFolder.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"
#include "WINGet.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace {

class TNullStage : public IDestinationStage {
public:
    bool DeliverToDestinations(TDmRule&, const TDeliveryRequest&) override
    {
        ++Calls;
        return true;
    }
    std::atomic<int> Calls{0};
};

void MakeTree(const QString& root, int files)
{
    const QByteArray block(4096, 'x');
    const int perFolder = 1000;
    int made = 0;
    for (int d = 0; made < files; ++d) {
        const QString folder = QStringLiteral("%1/d%2").arg(root).arg(d, 4, 10, QLatin1Char('0'));
        QDir().mkpath(folder);
        for (int i = 0; i < perFolder && made < files; ++i, ++made) {
            const QByteArray path = QFile::encodeName(QStringLiteral("%1/file%2.dat").arg(folder).arg(i));
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                if (::write(fd, block.constData(), size_t(block.size())) < 0) std::perror("write");
                ::close(fd);
            }
        }
    }
}

double Best(const std::function<void()>& run)
{
    double best = 1e99;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        run();
        best = std::min(best, t.nsecsElapsed() / 1e9);
    }
    return best;
}

double RunFind(const QString& root, const QStringList& extra)
{
    return Best([&] {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(QStringLiteral("find"),
                QStringList{root, QStringLiteral("-type"), QStringLiteral("f")} + extra);
        p.waitForFinished(-1);
    });
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    QTemporaryDir temp;
    const QString root = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temp.path() + QStringLiteral("/tree");
    if (!QDir(root).exists()) {
        std::printf("making %d files of 4 KiB in %s\n", files, qPrintable(root));
        MakeTree(root, files);
    }

    const double findNames = RunFind(root, {});
    const double findStat = RunFind(root, {QStringLiteral("-printf"), QStringLiteral("%s %T@\\n")});

    int seen = 0;
    const double search = Best([&] {
        TJvSearchFiles s;
        s.RootDirectory = root;
        s.Options = soOwnerData | soSearchFiles;
        s.OnCheck = [](TJvSearchFiles&, bool& r) { r = true; };
        s.Search();
        seen = s.TotalFiles;
    });

    RegisterFolderSources();
    TRuleModuleRegistry& registry = TRuleModuleRegistry::Global();
    registry.Register(QStringLiteral("TFileFilter"), [](TDmRule&) -> QObject* { return new TFileFilter; });
    registry.Register(QStringLiteral("TDmDirFilter"), [](TDmRule&) -> QObject* { return new TDmDirFilter; });
    TNullStage stage;
    TDmRule rule(1);
    rule.SetDestinationStage(&stage);
    rule.DmRuleOptions->SetSource(QStringLiteral("[WIN]") + root + QLatin1Char('/'));
    rule.DmRuleOptions->SetDestRuleFunction(1);
    rule.DmRuleOptions->SetActive(true);
    rule.CreateFileFilter(true);
    rule.CreateDirFilter(true);
    rule.CreateSourceModule(QStringLiteral("DmWINGet"), true);
    qobject_cast<TDmDirFilter*>(rule.Slot(QStringLiteral("DmDF")))->SetIncSub(true);
    qobject_cast<TDmWINGet*>(rule.Slot(QStringLiteral("DmWINGet")))->SetPath(root + QLatin1Char('/'));
    // The source procedure alone: the destination thread is not started.
    const double source = Best([&] { CyclusWINGet(rule); });
    int registered = 0;
    {
        TLockedList list(rule.RuleSrcFiles);
        registered = list->Count();
    }
    rule.RuleInitialised = true;
    const double cycle = Best([&] {
        stage.Calls = 0;
        if (!rule.StartSourceThread()) return;
        while (!rule.SourceThread.WaitFor(std::chrono::milliseconds(200))) {
        }
    });

    std::printf("files found: search %d, delivered per cycle %d\n", seen, stage.Calls.load());
    std::printf("find -type f            %8.3f s\n", findNames);
    std::printf("find -type f -printf    %8.3f s\n", findStat);
    std::printf("search                  %8.3f s  (%.2f x find -printf, %.2f x find)\n", search,
                search / findStat, search / findNames);
    std::printf("source procedure        %8.3f s  (%.2f x find -printf, %.2f x find; %d registered)\n", source,
                source / findStat, source / findNames, registered);
    std::printf("cycle                   %8.3f s  (%.2f x find -printf, %.2f x find)\n", cycle,
                cycle / findStat, cycle / findNames);
    return 0;
}
