/*
 * Builds a rule whose destination side is the real stage with one folder module, and pushes files
 * through it without starting a source thread. The constructor prepares the folders, the stage,
 * the rule and the module; DeliverAll then turns each file found below Src into a TDeliveryRequest
 * and hands it to the stage on the calling thread. WriteBytes and TreeBytes work on raw byte
 * paths, so a test can fill Src and compare Dst even when names are not valid UTF-8. Paths become
 * QString only where a request or a helper needs one.
 */
#include "Kinds.h"
#include "support_FolderRule.h"

#include "DestStage.h"
#include "FileNameBytes.h"
#include "PathUtils.h"
#include "UnitTypesRuleOptions.h"
#include "WINPut.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TFolderRule::TFolderRule(int id, const QString& base)
{
    RuleEnv().TempFolder = Temp.File(QStringLiteral("tmp"));
    if (base.isEmpty()) {
        Src = Temp.File(QStringLiteral("src")) + QLatin1Char('/');
        Dst = Temp.File(QStringLiteral("dst")) + QLatin1Char('/');
    } else {
        // The id keeps several rules apart below one base: base "/t" with id 2 gives "/t/src2/"
        // and "/t/dst2/".
        Src = base + QStringLiteral("/src%1/").arg(id);
        Dst = base + QStringLiteral("/dst%1/").arg(id);
    }
    ForceDirectories(Src);
    ForceDirectories(Dst);
    Stage = std::make_unique<TDestStage>();
    RegisterBuiltInKindBlocks(*Stage);
    // Replaces the stage's waiting with a no-op, so a delivery that waits does not slow the test
    // down.
    Stage->SetWaitFunction([](TDmRule&, int) {});
    Rule = std::make_unique<TDmRule>(id);
    Rule->SetExtraLogger(&Log);
    TRuleOptions& options = *Rule->DmRuleOptions;
    options.SetSource(QStringLiteral("[WIN]") + Src);
    options.SetDisplayName(QStringLiteral("Names%1").arg(id));
    options.SetDestRuleFunction(1);
    auto* module = new TDmWINPut;
    module->SetPath(Dst);
    options.Destinations()->AddObject(QStringLiteral("ID1[WIN]") + Dst, module);
}

TFolderRule::~TFolderRule()
{
    // Members are destroyed in reverse order, Rule first. Detaching the logger here keeps lines
    // logged during that teardown out of Log.
    Rule->SetExtraLogger(nullptr);
}

TDmWINPut& TFolderRule::Destination() const
{
    return *dynamic_cast<TDmWINPut*>(Rule->DmRuleOptions->Destinations()->Objects(0));
}

int TFolderRule::DeliverAll()
{
    const QByteArray src = NameToBytes(Src);
    int failed = 0;
    // TreeBytes returns a finished map, so the loop runs over a snapshot in byte order and is not
    // disturbed by files that a delivery adds or removes.
    for (const auto& [rel, data] : TreeBytes(src)) {
        struct stat st {};
        // A file that cannot be examined ends the run with -1, leaving the remaining files
        // undelivered; this differs from a failed delivery, which is counted while the loop goes
        // on.
        if (::stat((src + rel).constData(), &st) != 0) return -1;
        // For "a/b.txt" slash is 1, giving the folder part "a/" and the name "b.txt". Without a
        // slash it is -1, so the folder part is empty and the name is all of rel.
        const qsizetype slash = rel.lastIndexOf('/');
        TDeliveryRequest r;
        r.StepText = Rule->DisplayName() + QStringLiteral(" [DST] ");
        r.ReadPath = Src;
        r.ReadSubPath = NameFromBytes(src + rel.left(slash + 1));
        r.FileName = NameFromBytes(rel.mid(slash + 1));
        r.MTime =
            QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
        r.MTimeUTC = r.MTime.toUTC();
        // The access time keeps whole seconds, while the modification time above keeps
        // milliseconds.
        r.ATime = QDateTime::fromMSecsSinceEpoch(qint64(st.st_atim.tv_sec) * 1000);
        r.FileSize = st.st_size;
        r.OutputName = r.FileName;
        r.FileFunction = Rule->DmRuleOptions->DestRuleFunction();
        if (!Stage->DeliverToDestinations(*Rule, r)) ++failed;
    }
    return failed;
}

bool WriteBytes(const QByteArray& path, const QByteArray& data)
{
    if (!ForceDirectories(NameFromBytes(path.left(path.lastIndexOf('/'))))) return false;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, data.constData(), size_t(data.size())) == data.size();
    // close runs whether or not the write succeeded, and its own failure counts too. A short write
    // has already made ok false.
    return ::close(fd) == 0 && ok;
}

namespace {

// Recursive step of TreeBytes. root ends in "/" and rel is empty or ends in "/", so plain joining
// gives the path; rel "a/" and name "b" are stored under "a/b". A folder that cannot be opened
// adds nothing, and an empty folder leaves no entry.
void Walk(const QByteArray& root, const QByteArray& rel, std::map<QByteArray, QByteArray>& out)
{
    DIR* dir = ::opendir((root + rel).constData());
    if (!dir) return;
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..") continue;
        const QByteArray path = root + rel + name;
        struct stat st;
        // lstat does not follow links, so a link to a folder is not descended into and cannot
        // cause a loop. It is stored as an entry of its own.
        if (::lstat(path.constData(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            Walk(root, rel + name + '/', out);
            continue;
        }
        QByteArray data;
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        char buffer[65536];
        // The fd test sits in the loop condition, so a file that cannot be opened still gets an
        // entry, with empty data.
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) data.append(buffer, n);
        if (fd >= 0) ::close(fd);
        out[rel + name] = data;
    }
    ::closedir(dir);
}

}  // namespace

std::map<QByteArray, QByteArray> TreeBytes(const QByteArray& folder)
{
    std::map<QByteArray, QByteArray> out;
    Walk(folder.endsWith('/') ? folder : folder + '/', QByteArray(), out);
    return out;
}
