// Service control through systemctl and the service program, against the
// stand-in systemctl and pkexec (state files, recorded calls, delays and
// refusals).
#include "ServiceControl.h"
#include "ServiceStandIn.h"
#include "TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kUnit = QStringLiteral("CorventaX.service");

struct TRig {
    TServiceStandIn StandIn;
    TServiceControlOptions Options;
    TRig()
    {
        Options.BaseName = QStringLiteral("CorventaX");
        Options.ProgramFile = StandIn.Temp.Write(QStringLiteral("bin/CorventaXSrv"), "#!/bin/sh\nexit 0\n");
        ::chmod(QFile::encodeName(Options.ProgramFile).constData(), 0755);
        // The effective user creates the script, so the ownership check passes for root and for an
        // ordinary user alike.
        Options.ProgramOwner = ::geteuid();
        Options.TrustedRoot = StandIn.Temp.Path();
        // Short enough for several polls within the delays used below: a start delay of 400 ms
        // spans about eight.
        Options.PollIntervalMs = 50;
    }
};

TServiceQuery Query(TServiceControl& c)
{
    // The optional tells "no answer yet" from an answer that equals a default TServiceQuery.
    std::optional<TServiceQuery> got;
    c.QueryState([&](const TServiceQuery& q) { got = q; });
    EXPECT_TRUE(WaitFor([&] { return got.has_value(); }, std::chrono::seconds(30)));
    // After a missing answer the test is already marked as failed. The default value lets it go on
    // without reading an empty optional.
    return got.value_or(TServiceQuery{});
}

// Takes the operation as a member pointer, so that Start, Stop, Install and Uninstall share one
// way of waiting for the launch to finish.
TServiceLaunch Launch(TServiceControl& c, void (TServiceControl::*op)(TServiceControl::TLaunchDone))
{
    std::optional<TServiceLaunch> got;
    (c.*op)([&](const TServiceLaunch& l) { got = l; });
    EXPECT_TRUE(WaitFor([&] { return got.has_value(); }, std::chrono::seconds(30)));
    return got.value_or(TServiceLaunch{});
}

// There are two limits: timeoutMs belongs to the control and leads to a callback with reached
// false, while the 30 seconds only guard against no callback at all. timeoutMs therefore has to
// stay well below 30000.
std::pair<TServiceQuery, bool> Wait(TServiceControl& c, TServiceState target, int timeoutMs)
{
    std::optional<std::pair<TServiceQuery, bool>> got;
    c.WaitForState({target}, timeoutMs, [&](const TServiceQuery& q, bool reached) { got = {q, reached}; });
    EXPECT_TRUE(WaitFor([&] { return got.has_value(); }, std::chrono::seconds(30)));
    return got.value_or(std::pair<TServiceQuery, bool>{});
}

}  // namespace

TEST(ServiceControl, SystemdStatesMapToTheSetupsStates)
{
    // known is the expected return value, state the expected result. "not-found" is a known answer
    // whose state is Unknown, while an empty or unfamiliar active state makes the mapping itself
    // fail.
    struct Case {
        const char* load;
        const char* active;
        bool known;
        TServiceState state;
    } cases[] = {
        {"not-found", "inactive", true, TServiceState::Unknown},
        {"loaded", "inactive", true, TServiceState::Stopped},
        {"loaded", "failed", true, TServiceState::Stopped},
        {"loaded", "activating", true, TServiceState::StartPending},
        {"loaded", "active", true, TServiceState::Running},
        {"loaded", "deactivating", true, TServiceState::StopPending},
        {"loaded", "", false, TServiceState::Unknown},
        {"loaded", "maintenance", false, TServiceState::Unknown},
    };
    for (const Case& c : cases) {
        TServiceState s = TServiceState::Unknown;
        EXPECT_EQ(
            TServiceControl::StateFromSystemd(QString::fromLatin1(c.load), QString::fromLatin1(c.active), s),
            c.known)
            << c.load << "/" << c.active;
        // After a failed mapping the state is not compared, since only the return value counts
        // then.
        if (c.known) EXPECT_EQ(s, c.state) << c.load << "/" << c.active;
    }
}

TEST(ServiceControl, UnitNamesOutsideTheirCharactersAreRefused)
{
    for (const char* good : {"CorventaX.service", "corventa_x-2@a.service"})
        EXPECT_TRUE(TServiceControl::ValidUnitName(QString::fromLatin1(good))) << good;
    // The bad names cover an empty name, a space, shell characters, path parts, a leading dash
    // that a command could take for an option, and a letter outside ASCII. That last one is why
    // fromUtf8 is used here.
    for (const char* bad : {"", "a b.service", "x;reboot.service", "../x.service", "-H.service", "a/b",
                            "a$(id).service", "\xc3\xbc.service"})
        EXPECT_FALSE(TServiceControl::ValidUnitName(QString::fromUtf8(bad))) << bad;

    // Nothing is launched or queried for a bad name.
    TRig rig;
    rig.Options.BaseName = QStringLiteral("x;reboot");
    TServiceControl c(rig.Options);
    const TServiceLaunch l = Launch(c, &TServiceControl::Start);
    EXPECT_FALSE(l.Started);
    EXPECT_TRUE(l.Output.contains(QStringLiteral("not allowed")));
    EXPECT_FALSE(Query(c).Ok);
    // An empty call list shows that both the launch and the query were refused before any command
    // ran.
    EXPECT_TRUE(rig.StandIn.Calls().isEmpty());
}

TEST(ServiceControl, OnlyAProgramNobodyElseMayChangeIsRunElevated)
{
    TRig rig;
    const QString program = rig.Options.ProgramFile;
    const QString bin = QFileInfo(program).absolutePath();
    const QByteArray p = QFile::encodeName(program), b = QFile::encodeName(bin);
    // spoil changes either the copied options or the modes on disk. says is a part of the expected
    // message, and null means that the program must be accepted. The sticky folder is refused too:
    // the sticky bit keeps others from removing foreign entries, not from adding their own.
    struct Case {
        const char* what;
        std::function<void(TServiceControlOptions&)> spoil;
        const char* says;
    } cases[] = {
        {"sound", [](TServiceControlOptions&) {}, nullptr},
        {"missing", [](TServiceControlOptions& o) { o.ProgramFile += QStringLiteral(".gone"); },
         "does not exist"},
        {"not executable", [&](TServiceControlOptions&) { ::chmod(p.constData(), 0644); },
         "not an executable"},
        {"world-writable file", [&](TServiceControlOptions&) { ::chmod(p.constData(), 0757); },
         "other users"},
        {"group-writable file", [&](TServiceControlOptions&) { ::chmod(p.constData(), 0775); },
         "other users"},
        {"writable folder", [&](TServiceControlOptions&) { ::chmod(b.constData(), 0777); }, "folder"},
        {"sticky world folder", [&](TServiceControlOptions&) { ::chmod(b.constData(), 01777); }, "folder"},
        {"other owner", [](TServiceControlOptions& o) { o.ProgramOwner = ::geteuid() + 1; },
         "does not belong"},
    };
    for (const Case& c : cases) {
        ::chmod(p.constData(), 0755);
        ::chmod(b.constData(), 0755);
        // Each case starts from restored modes and a fresh copy of the options, so one case's
        // damage cannot cause the next one's refusal.
        TServiceControlOptions o = rig.Options;
        c.spoil(o);
        TServiceControl control(o);
        QString error;
        EXPECT_EQ(control.CheckProgram(error), c.says == nullptr) << c.what << ": " << error.toStdString();
        if (c.says)
            EXPECT_TRUE(error.contains(QString::fromLatin1(c.says))) << c.what << ": " << error.toStdString();
    }
    ::chmod(b.constData(), 0755);
    // A link to the program is judged by the file it leads to.
    const QString link = rig.StandIn.Temp.File(QStringLiteral("bin/link"));
    ASSERT_TRUE(QFile::link(program, link));
    ::chmod(p.constData(), 0777);
    TServiceControlOptions o = rig.Options;
    o.ProgramFile = link;
    QString error;
    EXPECT_FALSE(TServiceControl(o).CheckProgram(error));
}

TEST(ServiceControl, AFailedQueryNeverReadsAsAState)
{
    TRig rig;
    TServiceControl c(rig.Options);
    TServiceQuery q = Query(c);
    ASSERT_TRUE(q.Ok) << q.Error.toStdString();
    // The query itself worked, so Ok is true although the state is Unknown. A failed query below
    // differs in Ok, not just in the state.
    EXPECT_EQ(q.State, TServiceState::Unknown);  // not installed

    rig.StandIn.Installed(kUnit, "active");
    q = Query(c);
    ASSERT_TRUE(q.Ok);
    EXPECT_EQ(q.State, TServiceState::Running);

    rig.StandIn.Set(QStringLiteral("query-fail"));
    q = Query(c);
    EXPECT_FALSE(q.Ok);
    EXPECT_TRUE(q.Error.contains(QStringLiteral("Failed to connect to bus"))) << q.Error.toStdString();
    const QStringList calls = rig.StandIn.Calls();
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.last(),
              QStringLiteral("systemctl show -p LoadState,ActiveState --value CorventaX.service"));
}

TEST(ServiceControl, StartAndStopRunElevatedAndAreAwaitedByPolling)
{
    TRig rig;
    rig.Options.Elevate = true;
    rig.StandIn.Installed(kUnit);
    // The delay holds the unit in its pending state after the command has returned, which lets the
    // query right after the launch see StartPending.
    rig.StandIn.Set(QStringLiteral("start-delay"), "400");
    rig.StandIn.Set(QStringLiteral("stop-delay"), "300");
    TServiceControl c(rig.Options);

    TServiceLaunch l = Launch(c, &TServiceControl::Start);
    EXPECT_TRUE(l.Ok()) << l.Output.toStdString();
    EXPECT_EQ(Query(c).State, TServiceState::StartPending);
    auto [q, reached] = Wait(c, TServiceState::Running, 10000);
    EXPECT_TRUE(reached);
    EXPECT_EQ(q.State, TServiceState::Running);

    l = Launch(c, &TServiceControl::Stop);
    EXPECT_TRUE(l.Ok());
    // q and reached are names for the parts of the pair above, so std::tie can assign to them
    // again.
    std::tie(q, reached) = Wait(c, TServiceState::Stopped, 10000);
    EXPECT_TRUE(reached);

    // The unit goes as one argument, behind pkexec and the full path of systemctl.
    const QString tool = TServiceStandIn::Dir() + QStringLiteral("/systemctl");
    EXPECT_TRUE(
        rig.StandIn.Calls().contains(QStringLiteral("pkexec ") + tool + QStringLiteral(" start ") + kUnit));
    EXPECT_TRUE(
        rig.StandIn.Calls().contains(QStringLiteral("pkexec ") + tool + QStringLiteral(" stop ") + kUnit));
}

TEST(ServiceControl, RefusalsAndTimeOutsAreReportedAsSuch)
{
    TRig rig;
    rig.Options.Elevate = true;
    rig.StandIn.Installed(kUnit);
    TServiceControl c(rig.Options);

    rig.StandIn.Set(QStringLiteral("refuse-pkexec"));
    TServiceLaunch l = Launch(c, &TServiceControl::Start);
    // pkexec itself ran, so the launch counts as started. The refusal shows in exit code 127,
    // which pkexec uses for a missing authorization.
    EXPECT_TRUE(l.Started);
    EXPECT_EQ(l.ExitCode, 127);
    EXPECT_TRUE(l.Output.contains(QStringLiteral("Not authorized")));
    EXPECT_EQ(rig.StandIn.Active(kUnit), QStringLiteral("inactive"));
    rig.StandIn.Clear(QStringLiteral("refuse-pkexec"));

    // This time pkexec lets the call through and systemctl refuses it, so systemctl's own code 4
    // has to arrive unchanged.
    rig.StandIn.Set(QStringLiteral("refuse-start"));
    l = Launch(c, &TServiceControl::Start);
    EXPECT_EQ(l.ExitCode, 4);
    EXPECT_TRUE(l.Output.contains(QStringLiteral("Access denied")));
    rig.StandIn.Clear(QStringLiteral("refuse-start"));

    // A state that does not come within the time-out is not taken as reached.
    rig.StandIn.Set(QStringLiteral("start-delay"), "5000");
    ASSERT_TRUE(Launch(c, &TServiceControl::Start).Ok());
    // The start command succeeds at once, but the unit needs 5000 ms and the wait allows 600. The
    // last state seen is still handed over, with reached false.
    auto [q, reached] = Wait(c, TServiceState::Running, 600);
    EXPECT_FALSE(reached);
    EXPECT_EQ(q.State, TServiceState::StartPending);

    // A launch that hangs is ended at the launch limit.
    rig.Options.LaunchLimitMs = 300;
    // A new control is built because c was made from the options before the limit was changed.
    TServiceControl hasty(rig.Options);
    // The hang switches hold up the command itself, unlike the delay switches, which hold up only
    // the state. Here 5000 ms run against a limit of 300.
    rig.StandIn.Set(QStringLiteral("hang-stop"), "5000");
    l = Launch(hasty, &TServiceControl::Stop);
    EXPECT_TRUE(l.TimedOut);
    EXPECT_FALSE(l.Ok());
}

TEST(ServiceControl, OneChangeAtATime)
{
    TRig rig;
    rig.StandIn.Installed(kUnit);
    // Keeps the start command running for half a second, so that Stop certainly comes while the
    // control is busy.
    rig.StandIn.Set(QStringLiteral("hang-start"), "500");
    TServiceControl c(rig.Options);
    std::optional<TServiceLaunch> first, second;
    c.Start([&](const TServiceLaunch& l) { first = l; });
    EXPECT_TRUE(c.Busy());
    c.Stop([&](const TServiceLaunch& l) { second = l; });
    // The refusal is delivered inside Stop, before it returns, so there is no waiting here.
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->Started);
    ASSERT_TRUE(WaitFor([&] { return first.has_value(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(first->Ok());
    EXPECT_FALSE(c.Busy());
}

TEST(ServiceControl, InstallRunsTheProgramWithItsSwitchesAndUnitFolder)
{
    TRig rig;
    rig.Options.Elevate = true;
    rig.Options.UnitDir = rig.StandIn.Units();
    TServiceControl c(rig.Options);
    EXPECT_TRUE(Launch(c, &TServiceControl::Install).Ok());
    EXPECT_TRUE(Launch(c, &TServiceControl::Uninstall).Ok());
    const QString program = QFileInfo(rig.Options.ProgramFile).absoluteFilePath();
    // The whole list is compared, so the order is checked and any further call would fail the
    // test. Both operations run the service program itself behind pkexec, not systemctl.
    EXPECT_EQ(
        rig.StandIn.Calls(),
        QStringList({QStringLiteral("pkexec %1 /install /unitdir=%2").arg(program, rig.StandIn.Units()),
                     QStringLiteral("pkexec %1 /uninstall /unitdir=%2").arg(program, rig.StandIn.Units())}));
}

TEST(ServiceControl, SystemdIsThereOnlyWithItsRunFolder)
{
    TRig rig;
    rig.Options.SystemdMarker = rig.StandIn.Temp.File(QStringLiteral("run-systemd-system"));
    // The marker is only a path so far; mkpath below creates the folder, and the same options then
    // give the other answer.
    EXPECT_FALSE(TServiceControl(rig.Options).SystemdAvailable());
    QDir().mkpath(rig.Options.SystemdMarker);
    EXPECT_TRUE(TServiceControl(rig.Options).SystemdAvailable());
}
