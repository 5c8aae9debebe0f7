// Texts from any local client are bounded: nesting, size and the number of
// members or items fail with a reason instead of exhausting stack or memory.

#include "IPCMessages.h"
#include "JSON.h"
#include "UnitTypesRuleOptions.h"

#include <gtest/gtest.h>

namespace {

QString Nested(int depth)
{
    return QString(depth, u'[') + QString(depth, u']');
}

TEST(JSONBounds, Nesting)
{
    // 32 levels read (the outer object is one); 33 fail with the reason.
    TIPCRuleAction action;
    QString error;
    ASSERT_TRUE(ReadObjectFromJSON(&action, QStringLiteral("{\"RuleIDS\":%1}").arg(Nested(31)), &error))
        << error.toStdString();
    EXPECT_EQ(action.RuleIDS(), Nested(31));
    EXPECT_FALSE(ReadObjectFromJSON(&action, QStringLiteral("{\"RuleIDS\":%1}").arg(Nested(32)), &error));
    EXPECT_TRUE(error.contains(QLatin1String("deeper than 32"))) << error.toStdString();

    // Far deeper texts, which would overflow the stack of a reader without a
    // limit, end the same way.
    for (const QString& open : {QStringLiteral("["), QStringLiteral("{\"a\":"), QStringLiteral("{a=")}) {
        QString text;
        for (int i = 0; i < 200000; ++i) text += open;
        EXPECT_FALSE(ReadObjectFromJSON(&action, text, &error));
        EXPECT_TRUE(error.contains(QLatin1String("deeper than 32"))) << error.toStdString();
    }
    EXPECT_EQ(action.RuleIDS(), Nested(31));
}

TEST(JSONBounds, Length)
{
    const QString text = QStringLiteral("{\"ActionID\":2}");
    TIPCRuleAction action;
    QString error;
    EXPECT_TRUE(ReadObjectFromJSON(&action, text, &error, text.size()));
    action.SetActionID(0);
    EXPECT_FALSE(ReadObjectFromJSON(&action, text, &error, text.size() - 1));
    EXPECT_TRUE(error.contains(QLatin1String("longer than the limit"))) << error.toStdString();
    EXPECT_EQ(action.ActionID(), 0);
}

TEST(JSONBounds, MembersAndItems)
{
    auto array = [](int n) {
        QString s = QStringLiteral("{\"Information\":[");
        for (int i = 0; i < n; ++i) s += i ? QLatin1String(",0") : QLatin1String("0");
        return s + QLatin1String("]}");
    };
    auto object = [](int n) {
        QString s = QStringLiteral("{");
        for (int i = 0; i < n; ++i) s += QStringLiteral("%1\"m%2\":1").arg(i ? QStringLiteral(",") : QString()).arg(i);
        return s + QLatin1String(",\"Active\":1}");
    };
    TRuleOptions options;
    QString error;
    ASSERT_TRUE(ReadObjectFromJSON(&options, array(KJSONMaxItems), &error)) << error.toStdString();
    EXPECT_EQ(options.Information()->Count(), KJSONMaxItems);
    EXPECT_FALSE(ReadObjectFromJSON(&options, array(KJSONMaxItems + 1), &error));
    EXPECT_TRUE(error.contains(QLatin1String("more than 100000 items"))) << error.toStdString();

    ASSERT_TRUE(ReadObjectFromJSON(&options, object(KJSONMaxItems - 1), &error)) << error.toStdString();
    EXPECT_TRUE(options.Active());
    options.SetActive(false);
    EXPECT_FALSE(ReadObjectFromJSON(&options, object(KJSONMaxItems), &error));
    EXPECT_TRUE(error.contains(QLatin1String("more than 100000 members"))) << error.toStdString();
    EXPECT_FALSE(options.Active());
}

}  // namespace
