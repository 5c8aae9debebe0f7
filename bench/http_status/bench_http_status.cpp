// Hosts the status server with 50 rules, each with a 100-line run-time log
// and the global web user "admin" / "pw", on a free loopback port (the
// per-address cap raised to 16, see below). Prints
// "PORT <n>" and serves until its standard input ends.

#include "DmHTTPSrv.h"
#include "GlobalProgram.h"
#include "LogRunTime.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    SetProgramBaseName(QStringLiteral("CorventaX"));
    for (int id = 1; id <= 50; ++id) {
        auto* rule = new TDmRule(id);
        rule->DmRuleOptions->SetDisplayName(QStringLiteral("Bench rule %1 <incoming> & \"archive\"").arg(id));
        rule->DmRuleOptions->SetActive(id % 7 != 0);
        rule->CreateDmHTTPUser(true);
        rule->CreateRunTimeLogger(true);
        if (auto* user = rule->SlotAs<TDmHTTPUser>(QStringLiteral("DmHTTPUser"))) user->SetEnaHold(true);
        if (auto* log = rule->SlotAs<TRunTimeLogger>(QStringLiteral("RunTimeLogger")))
            for (int i = 0; i < 100; ++i)
                log->AddLine(QStringLiteral("[WIN] Moving file /srv/in/batch-%1/report-%2.csv to /srv/out/ok (12345 bytes)")
                                 .arg(id)
                                 .arg(i));
        TRuleList::Global().Add(rule);
    }
    TDmHTTPSrv server;
    server.SetPort(0);
    server.SetUsername(QStringLiteral("admin"));
    server.SetEncUserPassword(QStringLiteral("pw"));
    // ab runs exactly 8 clients from one address: a connection it has seen
    // end may still be counted for a moment, so its next one would meet the
    // per-address cap of 8. The cap does not change the work per request.
    THttpLimits limits = server.Limits();
    limits.PerAddress = 16;
    server.SetLimits(limits);
    if (!server.InitServer() || !server.OpenServer()) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    std::printf("PORT %u\n", unsigned(server.ListeningPort()));
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    server.CloseServer();
    TRuleList::Global().Clear();
    return 0;
}
