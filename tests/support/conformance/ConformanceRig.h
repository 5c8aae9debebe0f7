#pragma once

// The destination side's rig of the conformance cases: a rule whose
// destinations are of the kind, delivering local files of its own folder
// through the real destination stage.

#include "ConformanceKind.h"

#include "DestStage.h"
#include "Kinds.h"
#include "RuleObject.h"
#include "TestSupport.h"
#include "UnitTypesRuleOptions.h"
#include "support_Destinations.h"

#include <QDir>
#include <QFile>

#include <memory>

// A rule whose one destination is of the kind, delivering local files of
// its own folder.
class TDeliveryRig {
public:
    explicit TDeliveryRig(TConformanceKind& kind)
    {
        RuleEnv().TempFolder = Temp.File(QStringLiteral("tmp"));
        Src = Temp.File(QStringLiteral("src")) + QLatin1Char('/');
        QDir().mkpath(Src);
        Stage.SetWaitFunction([](TDmRule&, int) {});
        RegisterBuiltInKindBlocks(Stage);
        Rule = std::make_unique<TDmRule>(7);
        Rule->SetExtraLogger(&Log);
        TRuleOptions& o = *Rule->DmRuleOptions;
        o.SetSource(QStringLiteral("[WIN]") + Src);
        o.SetDisplayName(QStringLiteral("Conformance7"));
        Module = kind.AddDestination(*Rule);
    }
    void Local(const QString& name, const QByteArray& data) const
    {
        QFile f(Src + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(data), data.size());
    }
    // The local file's modification time.
    void LocalTime(const QString& name, const QDateTime& when) const
    {
        QFile f(Src + name);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    }
    bool HasLocal(const QString& name) const { return QFile::exists(Src + name); }
    bool Deliver(const QString& name, int function)
    {
        Rule->DmRuleOptions->SetDestRuleFunction(function);
        return Stage.DeliverToDestinations(*Rule, RequestForFile(Src, name, function));
    }

    TTempDir Temp;
    QString Src;
    TLogCollector Log;
    TDestStage Stage;
    std::unique_ptr<TDmRule> Rule;
    QObject* Module = nullptr;
};

