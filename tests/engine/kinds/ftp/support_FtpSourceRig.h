/*
 * Ties a rule to an FTP server on loopback, so that a test can put files into the server's home,
 * run one source cycle and see where each file ended. The constructor sets the process-wide parts
 * (module registry, temp folder) first, then gives the rule its logger, procedures and stage as
 * plain pointers into the rig. Tests adjust rule options and the stage's hooks before RunCycle,
 * which blocks until the source thread ends or the wait runs out. The log locks on reading, while
 * Stage.Delivered is a bare list, to be read between cycles.
 */
#pragma once

// The FTP source cycle's test rig: a rule with an FTP source against a real
// server on loopback, a destination stage that copies each registered file
// (and can be told to fail), and the rule's log lines.

#include "SourceFTP.h"

#include "FileNameBytes.h"
#include "PeerScript.h"
#include "RuleObject.h"
#include "TestSupport.h"
#include "UnitFTP.h"
#include "UnitFilters.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include <unistd.h>

class TLines : public IRuleLogger {
public:
    void RuleLog(int, int, const QString& tag, const QString& text) override
    {
        std::lock_guard lock(FLock);
        FLines << tag + QLatin1Char(' ') + text;
    }
    // Looks within one entry at a time, so part may span the tag and the text but not two entries;
    // the two numbers given to RuleLog are not kept.
    bool Has(const QString& part) const
    {
        std::lock_guard lock(FLock);
        for (const QString& l : FLines)
            if (l.contains(part)) return true;
        return false;
    }
    QString Text() const
    {
        std::lock_guard lock(FLock);
        return FLines.join(QLatin1Char('\n'));
    }

private:
    mutable std::mutex FLock;
    QStringList FLines;
};

// Copies each file to Folder under its name and removes the source of a
// move; names in FailNames fail (their source stays).
class TCopyStage : public IDestinationStage {
public:
    bool DeliverToDestinations(TDmRule& rule, const TDeliveryRequest& r) override
    {
        // Runs before the FailNames check and outside the lock, so a hook can still add this very
        // file to the failing names.
        if (OnDeliver) OnDeliver(rule, r);
        if (FailNames.count(r.FileName)) return false;
        const QString source = r.ReadSubPath + r.FileName;
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly)) return false;
        QFile out(Folder + QLatin1Char('/') + r.FileName);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(in.readAll()) < 0)
            return false;
        // Closed before the unlink below, so buffered bytes are written out before a move gives up
        // its source.
        out.close();
        // A source that cannot be removed fails the delivery, although its copy already lies in
        // Folder; the name is then not added to Delivered.
        if (r.FileFunction == 0 && ::unlink(NameToBytes(source).constData()) != 0) return false;
        std::lock_guard lock(FLock);
        Delivered << r.FileName;
        return true;
    }
    QString Folder;
    std::set<QString> FailNames;
    std::function<void(TDmRule&, const TDeliveryRequest&)> OnDeliver;
    std::mutex FLock;
    QStringList Delivered;
};

class FtpSourceRig {
public:
    explicit FtpSourceRig(const QString& script = QStringLiteral("proftpd_peer.py"),
                          const QStringList& args = {})
        : Server(script, args)
    {
        RegisterFtpSource();
        TRuleModuleRegistry& registry = TRuleModuleRegistry::Global();
        // The registry outlives a rig, and one test may build several, so a second rig must accept
        // what the first registered.
        registry.RegisterIfMissing(QStringLiteral("TFileFilter"),
                                   [](TDmRule&) -> QObject* { return new TFileFilter; });
        registry.RegisterIfMissing(QStringLiteral("TDmDirFilter"),
                                   [](TDmRule&) -> QObject* { return new TDmDirFilter; });
        RuleEnv().TempFolder = Temp.File(QStringLiteral("tmp"));
        Stage.Folder = Temp.File(QStringLiteral("dst"));
        QDir().mkpath(Stage.Folder);
        Home = Server.Work() + QStringLiteral("/home");
        Rule = std::make_unique<TDmRule>(7);
        Rule->SetExtraLogger(&Log);
        Procedures.Register(QStringLiteral("[FTP]"),
                            TSourceProcedures::Global().Find(QStringLiteral("[FTP]")));
        Rule->SetSourceProcedures(&Procedures);
        Rule->SetDestinationStage(&Stage);
        TRuleOptions& o = *Rule->DmRuleOptions;
        o.SetSource(QStringLiteral("[FTP]127.0.0.1"));
        o.SetDisplayName(QStringLiteral("Ftp7"));
        o.SetDestRuleFunction(0);
        o.SetActive(true);
        Rule->CreateFileFilter(true);
        Rule->CreateDirFilter(true);
        Rule->CreateSourceModule(QStringLiteral("DmFTPGet"), true);
        Rule->UpdateInclExclMasks();
        // Module() dereferences the slot unchecked, so it is usable only once CreateSourceModule
        // has filled DmFTPGet.
        TdmFTP& m = Module();
        m.Port = Server.Port();
        m.Username = QStringLiteral("cx");
        m.SetEncUserPassword(QStringLiteral("secret"));
        m.Directory = QStringLiteral("/");
        m.SetStayConnected(true);
        m.DirectionId = 1;
        m.ConnectTimeout = 15000;
        m.TransferTimeOut = 15000;
        m.OnLog = [this](int level, const QString& t) { Log.RuleLog(0, level, QStringLiteral("[FTP]"), t); };
        QString error;
        m.ConfigureClient(error);
        Rule->RuleInitialised = true;
    }
    ~FtpSourceRig()
    {
        // Threads stop and the rule goes while Log, Procedures and Stage, which it points to, are
        // still alive.
        Rule->StopThreads();
        Rule.reset();
    }
    TdmFTP& Module() const { return *qobject_cast<TdmFTP*>(Rule->Slot(QStringLiteral("DmFTPGet"))); }
    bool RunCycle()
    {
        // False means either that the thread did not start or that it was still running after 60
        // seconds.
        if (!Rule->StartSourceThread()) return false;
        return Rule->SourceThread.WaitFor(std::chrono::seconds(60));
    }
    // A file on the server, owned by the server's user so it may remove it.
    void Put(const QString& name, const QByteArray& data) const
    {
        const QString path = Home + QLatin1Char('/') + name;
        QFile f(path);
        // A failed assertion leaves only Put; the calling test runs on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
        f.close();
        ::chown(QFile::encodeName(path).constData(), 65534, 65534);
    }
    bool OnServer(const QString& name) const { return QFile::exists(Home + QLatin1Char('/') + name); }
    QString DownloadFolder() const
    {
        // Ends in a slash, so callers append the bare file name.
        return RuleEnv().TempFolder + QLatin1Char('/') + RuleEnv().BaseName + Rule->RuleExt +
               QLatin1Char('/');
    }

    TTempDir Temp;
    TPeerScript Server;
    QString Home;
    TLines Log;
    TSourceProcedures Procedures;
    TCopyStage Stage;
    std::unique_ptr<TDmRule> Rule;
};
