#include "RuleObject.h"
#include "UnitFilters.h"
#include "UnitFiltersDir.h"
#include "UnitTypesSmall.h"

#include <gtest/gtest.h>

#include <QPointer>

namespace {

// Every rule has its delete-retry settings from its creation on, and the
// filters are made by the factories themselves, with or without a subsystem
// that registered them.
TEST(RuleFactories, DeleteSettingsAndFiltersNeedNoRegistration)
{
    TRuleModuleRegistry::Global().Unregister(QStringLiteral("TFileFilter"));
    TRuleModuleRegistry::Global().Unregister(QStringLiteral("TDmDirFilter"));
    QPointer<QObject> deleteSettings, fileFilter, dirFilter;
    {
        TDmRule rule(3);
        auto* del = rule.SlotAs<TDmDelete>(QStringLiteral("DmDelete"));
        ASSERT_NE(del, nullptr);
        EXPECT_EQ(del->Retries(), 0);
        EXPECT_EQ(del->RetriesTime(), 0);
        deleteSettings = del;

        EXPECT_TRUE(rule.CreateFileFilter(true));
        EXPECT_TRUE(rule.CreateDirFilter(true));
        fileFilter = rule.SlotAs<TFileFilter>(QStringLiteral("DmFF"));
        dirFilter = rule.SlotAs<TDmDirFilter>(QStringLiteral("DmDF"));
        ASSERT_TRUE(fileFilter);
        ASSERT_TRUE(dirFilter);
        EXPECT_TRUE(rule.CreateDirFilter(false));
        EXPECT_FALSE(dirFilter);
        EXPECT_EQ(rule.Slot(QStringLiteral("DmDF")), nullptr);
    }
    EXPECT_FALSE(deleteSettings);
    EXPECT_FALSE(fileFilter);
}

}  // namespace
