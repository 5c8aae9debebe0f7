// The shared source and destination cases for the folder kind: the store
// is a local folder of the test's own, read by the folder source and
// written by the folder destination.

#include "ConformanceKind.h"
#include "RuleObject.h"
#include "TestSupport.h"
#include "UnitTypesRuleOptions.h"
#include "WINGet.h"
#include "WINPut.h"
#include "support_SourceRig.h"

#include <QDir>

namespace {

// Runs the shared cases on a plain local folder, with no server to start or log in to. Start makes
// the store below a temporary folder, and the source and destination modules are then both pointed
// at it. Start must come first, since both build their paths from StoreRoot.
class TFolderKind : public TFolderStoreKind {
public:
    QString Start() override
    {
        StoreRoot = FTemp.File(QStringLiteral("store"));
        // mkpath also succeeds when the folder already exists.
        return QDir().mkpath(StoreRoot) ? QString() : QStringLiteral("cannot make ") + StoreRoot;
    }
    unsigned Features() const override { return cfMove | cfSubFolders | cfExistingFile | cfPrefix | cfPrefixAnyCase | cfFolderFilter; }

    void MakeSource(TSourceRig& rig, int function) override
    {
        SourceRule(rig, QStringLiteral("[WIN]"), QStringLiteral("[WIN]") + StoreRoot + QLatin1Char('/'),
                   function);
        // The same path, closing slash included, goes into the rule's source text and the module.
        rig.WIN().SetPath(StoreRoot + QLatin1Char('/'));
        SourceRuleDone(rig);
    }
    QObject* AddDestination(TDmRule& rule) override
    {
        auto* m = new TDmWINPut;
        m->SetPath(StoreRoot + QLatin1Char('/'));
        m->SubDir = false;
        rule.DmRuleOptions->Destinations()->AddObject(
            QStringLiteral("ID1[WIN]") + StoreRoot + QLatin1Char('/'), m);
        return m;
    }
    void SetExistingFile(QObject* module, int id) override
    {
        qobject_cast<TDmWINPut*>(module)->SetFailIfExistId(id);
    }
    // Does nothing, in step with TempNameOf returning the name unchanged and Features leaving out
    // cfTempName.
    void SetTempName(QObject*, bool) override {}
    QString TempNameOf(const QString& name) const override { return name; }

private:
    TTempDir FTemp;
};

}  // namespace

// Joins Conformance but not RemoteDelivery, which the SFTP and WebDAV kinds also run.
INSTANTIATE_TEST_SUITE_P(Folder, Conformance,
                         ::testing::Values(TConformanceParam{"Local",
                                                             [] { return std::make_unique<TFolderKind>(); }}),
                         ConformanceParamName);
