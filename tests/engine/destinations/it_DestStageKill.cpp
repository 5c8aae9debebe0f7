// A move to two folder destinations killed (SIGKILL) at many points: every
// file must survive somewhere with its whole content, and a restart must
// finish the job.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <map>
#include <random>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DestStage.h"
#include "Kinds.h"
#include "RuleObject.h"
#include "TestSupport.h"
#include "UnitTypesRuleOptions.h"
#include "WINPut.h"
#include "support_Destinations.h"

namespace {

constexpr int kFiles = 16;
constexpr int kRounds = 20;

QByteArray Content(std::mt19937& gen, int index)
{
    std::uniform_int_distribution<int> sizeDist(0, 192 * 1024);
    const int size = index == 0 ? 0 : sizeDist(gen);
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) data[i] = char(gen() & 0xFF);
    return data;
}

TDeliveryRequest RequestFor(const QString& src, const QString& name)
{
    TDeliveryRequest r = RequestForFile(src, name, 0);
    r.StepText = QStringLiteral("Kill [DST] ");
    return r;
}

// Moves every file of src to d1 and d2 through the stage; reports each
// finished file on fd (when >= 0). Returns how many failed.
int MoveAll(const QString& src, const QString& d1, const QString& d2, int fd)
{
    TDmRule rule(11);
    rule.DmRuleOptions->SetDisplayName(QStringLiteral("Kill"));
    rule.DmRuleOptions->SetSource(QStringLiteral("[WIN]") + src);
    rule.DmRuleOptions->SetDestRuleFunction(0);
    for (const QString& d : {d1, d2}) {
        auto* module = new TDmWINPut;
        module->SetPath(d);
        rule.DmRuleOptions->Destinations()->AddObject(
            QStringLiteral("ID%1[WIN]").arg(rule.DmRuleOptions->Destinations()->Count() + 1) + d, module);
    }
    TDestStage stage;
    RegisterBuiltInKindBlocks(stage);
    stage.SetWaitFunction([](TDmRule&, int) {});
    int failed = 0;
    const QStringList names = QDir(src).entryList(QDir::Files, QDir::Name);
    for (const QString& name : names) {
        if (!stage.DeliverToDestinations(rule, RequestFor(src, name))) ++failed;
        if (fd >= 0) {
            const char c = 'x';
            if (::write(fd, &c, 1) != 1) return -1;
        }
    }
    return failed;
}

QStringList VisibleFiles(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);  // hidden temporary names excluded
}

QStringList HiddenFiles(const QString& folder)
{
    QStringList out;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name))
        if (name.startsWith(QLatin1Char('.'))) out << name;
    return out;
}

TEST(DestStageKill, MoveToTwoFoldersSurvivesSigkillAnywhere)
{
    std::mt19937 gen(20261215);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int killedMidway = 0;
    for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < deadline; ++round) {
        SCOPED_TRACE(round);
        TTempDir tmp;
        const QString src = tmp.Path() + "/src/", d1 = tmp.Path() + "/d1/", d2 = tmp.Path() + "/d2/";
        for (const QString& d : {src, d1, d2}) QDir().mkpath(d);
        std::map<QString, QByteArray> expected;
        for (int i = 0; i < kFiles; ++i) {
            const QString name = QStringLiteral("f%1.bin").arg(i, 2, 10, QLatin1Char('0'));
            expected[name] = Content(gen, i);
            tmp.Write("src/" + name, expected[name]);
        }

        int pipeFd[2];
        ASSERT_EQ(::pipe(pipeFd), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFd[0]);
            const int failed = MoveAll(src, d1, d2, pipeFd[1]);
            ::_exit(failed == 0 ? 0 : 3);
        }
        ::close(pipeFd[1]);
        // Kill after a random number of finished files plus a random delay,
        // so the kill lands inside copies, renames and source removals.
        const int after = std::uniform_int_distribution<int>(0, kFiles - 1)(gen);
        for (int seen = 0; seen < after;) {
            char c;
            const ssize_t n = ::read(pipeFd[0], &c, 1);
            if (n <= 0) break;
            ++seen;
        }
        ::usleep(useconds_t(std::uniform_int_distribution<int>(0, 4000)(gen)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(pipeFd[0]);
        if (WIFSIGNALED(status)) ++killedMidway;

        // Right after the kill: every file whole somewhere; a final name
        // never holds a partial copy.
        for (const auto& [name, data] : expected) {
            SCOPED_TRACE(name.toStdString());
            bool whole = false;
            for (const QString& d : {src, d1, d2}) {
                if (!QFile::exists(d + name)) continue;
                const QByteArray got = ReadAll(d + name);
                if (d != src) EXPECT_EQ(got.size(), data.size()) << "partial copy under the final name";
                whole = whole || got == data;
            }
            EXPECT_TRUE(whole) << "lost";
        }

        // Restart: the rest is moved and nothing is lost.
        EXPECT_EQ(MoveAll(src, d1, d2, -1), 0);
        EXPECT_TRUE(VisibleFiles(src).isEmpty());
        // The killed copy's temporary file went with the delivery that redid it.
        EXPECT_EQ(HiddenFiles(d1), QStringList());
        EXPECT_EQ(HiddenFiles(d2), QStringList());
        for (const auto& [name, data] : expected) {
            EXPECT_EQ(ReadAll(d1 + name), data) << name.toStdString();
            EXPECT_EQ(ReadAll(d2 + name), data) << name.toStdString();
        }
    }
    EXPECT_GT(killedMidway, 0);
}

}  // namespace
