// Reading JSON text onto objects: the accepted superset, conversions, range
// checks and that a failed reading changes nothing.

#include "IPCMessages.h"
#include "JSON.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"
#include "support_JSONTypes.h"

#include <gtest/gtest.h>

namespace {

struct ActionCase {
    const char16_t* Text;
    bool Ok;
    int ActionID;          // expected after reading (9 and "keep" are the preset)
    const char16_t* RuleIDS;
};

// Every row starts from ActionID 9, RuleIDS "keep"; a failing row must leave both.
const ActionCase KActionCases[] = {
    {u"{\"ActionID\":2,\"RuleIDS\":\"5;7\"}", true, 2, u"5;7"},
    {u"{\"actionid\":3}", true, 3, u"keep"},                    // names ignore case
    {u"{\"Other\":[1,{\"x\":2}],\"ActionID\":4}", true, 4, u"keep"},  // unknown members skipped
    {u"{ActionID:5}", true, 5, u"keep"},                        // unquoted name and ":"
    {u"{ActionID=6,$x=1,_y:2}", true, 6, u"keep"},              // unquoted name and "="
    {u"{\"ActionID\"=6}", false, 9, u"keep"},                   // a quoted name needs ":"
    {u"{ActionID :6}", false, 9, u"keep"},                      // an unquoted name ends directly
    {u"{1a:6}", false, 9, u"keep"},
    {u"{\"ActionID\":1,}", false, 9, u"keep"},                  // trailing comma in an object
    {u"{\"ActionID\":1,\"RuleIDS\":\"x\",\"Other\":[1,]}", false, 9, u"keep"},  // ... and in an array
    {u"{\"ActionID\":7} and then some text", true, 7, u"keep"},  // text after the value ignored
    {u"  \t\r\n{ \"ActionID\" : 8 }", true, 8, u"keep"},
    {u"null", true, 9, u"keep"},                                // an object without members
    {u"{}", true, 9, u"keep"},
    {u"", false, 9, u"keep"},
    {u"42", false, 9, u"keep"},
    {u"\"text\"", false, 9, u"keep"},
    {u"[1,2]", false, 9, u"keep"},                              // an array is no message
    {u"{\"ActionID\":1", false, 9, u"keep"},                    // unterminated
    {u"{\"ActionID\":007}", true, 7, u"keep"},                  // leading zeros
    {u"{\"ActionID\":-0}", true, 0, u"keep"},
    {u"{\"ActionID\":+1}", false, 9, u"keep"},                  // "+" starts no number
    {u"{\"ActionID\":1e}", false, 9, u"keep"},
    {u"{\"ActionID\":2.6}", true, 3, u"keep"},                  // floats round to the nearest
    {u"{\"ActionID\":2.5}", true, 2, u"keep"},                  // ... ties to even
    {u"{\"ActionID\":\"12\"}", true, 12, u"keep"},
    {u"{\"ActionID\":true}", true, 1, u"keep"},
    {u"{\"ActionID\":True}", false, 9, u"keep"},                // the words are case-sensitive
    {u"{\"ActionID\":tru}", false, 9, u"keep"},
    {u"{\"ActionID\":1,\"ActionID\":2}", true, 2, u"keep"},     // duplicates applied in order
    {u"{\"RuleIDS\":null}", true, 9, u""},                      // null clears a string
    {u"{\"RuleIDS\":12}", true, 9, u"12"},
    {u"{\"RuleIDS\":1.5}", true, 9, u"1.5"},
    {u"{\"RuleIDS\":[1,\"a\"]}", true, 9, u"[1,\"a\"]"},         // a document as its text
    {u"{\"RuleIDS\":\"a\\/b\\\"c\\\\d\\x\"}", true, 9, u"a/b\"c\\dx"},  // any escaped character stands for itself
    {u"{\"RuleIDS\":\"\\b\\t\\n\\f\\r\"}", true, 9, u"\b\t\n\f\r"},
    {u"{\"RuleIDS\":\"\\u0041\\u00e9\\u20AC\"}", true, 9, u"A\u00e9\u20ac"},
    {u"{\"RuleIDS\":\"\\ud83d\\ude00\"}", true, 9, u"\U0001F600"},
    {u"{\"RuleIDS\":\"raw\ttab\"}", true, 9, u"raw\ttab"},
    // A malformed or NUL escape fails the value (it must not cut a path short).
    {u"{\"RuleIDS\":\"/data/in\\u12\"}", false, 9, u"keep"},
    {u"{\"RuleIDS\":\"/data/in\\u12G4/x\"}", false, 9, u"keep"},
    {u"{\"RuleIDS\":\"/data/in\\u0000/x\"}", false, 9, u"keep"},
    {u"{\"RuleIDS\":\"abc\\", false, 9, u"keep"},
    // Out of range or not convertible: a conversion error, nothing assigned.
    {u"{\"RuleIDS\":\"new\",\"ActionID\":4294967298}", false, 9, u"keep"},
    {u"{\"RuleIDS\":\"new\",\"ActionID\":-2147483649}", false, 9, u"keep"},
    {u"{\"ActionID\":2147483647}", true, 2147483647, u"keep"},
    {u"{\"ActionID\":-2147483648}", true, -2147483647 - 1, u"keep"},
    {u"{\"RuleIDS\":\"new\",\"ActionID\":1e300}", false, 9, u"keep"},
    {u"{\"RuleIDS\":\"new\",\"ActionID\":\"abc\"}", false, 9, u"keep"},
    {u"{\"RuleIDS\":\"new\",\"ActionID\":null}", false, 9, u"keep"},
    {u"{\"RuleIDS\":\"new\",\"ActionID\":{}}", false, 9, u"keep"},
    {u"{\"ActionID\":1e999}", false, 9, u"keep"},               // beyond a double: no number
};

TEST(JSONRead, ActionTable)
{
    for (const ActionCase& c : KActionCases) {
        const QString text = QString::fromUtf16(c.Text);
        SCOPED_TRACE(text.toStdString());
        TIPCRuleAction action;
        action.SetActionID(9);
        action.SetRuleIDS(QStringLiteral("keep"));
        QString error;
        EXPECT_EQ(ReadObjectFromJSON(&action, text, &error), c.Ok) << error.toStdString();
        EXPECT_EQ(action.ActionID(), c.ActionID);
        EXPECT_EQ(action.RuleIDS(), QString::fromUtf16(c.RuleIDS));
        if (!c.Ok) {
            EXPECT_FALSE(error.isEmpty());
        }
    }
}

TEST(JSONRead, ConversionErrorsSayWhatAndWhere)
{
    TIPCRuleInfo info;
    QString error;
    EXPECT_FALSE(ReadObjectFromJSON(&info, QStringLiteral("{\"RuleID\":\"letters\"}"), &error));
    EXPECT_TRUE(error.startsWith(QLatin1String("RuleID:"))) << error.toStdString();

    TIPCRuleAction action;
    EXPECT_FALSE(ReadObjectFromJSON(&action, QStringLiteral("{\"ActionID\":4294967298}"), &error));
    EXPECT_TRUE(error.contains(QLatin1String("4294967298")) && error.contains(QLatin1String("range")))
        << error.toStdString();

    EXPECT_FALSE(ReadObjectFromJSON(nullptr, QStringLiteral("{}"), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(JSONRead, BooleansCardinalsAndInt64s)
{
    struct Case {
        const char* Member;
        bool Ok;
        const char* Property;
        QVariant Expected;  // after reading; defaults when the row fails
    };
    const Case cases[] = {
        {"\"Active\":1", true, "Active", true},
        {"\"Active\":0", true, "Active", false},
        {"\"Active\":5", true, "Active", true},   // any other number is true
        {"\"Active\":true", true, "Active", true},
        {"\"Active\":\"true\"", true, "Active", true},
        {"\"Active\":\"yes\"", false, "Active", false},
        {"\"Active\":null", false, "Active", false},
        {"\"FilesCounter\":4294967295", true, "FilesCounter", 4294967295u},
        {"\"FilesCounter\":4294967296", false, "FilesCounter", 0u},
        {"\"FilesCounter\":-1", false, "FilesCounter", 0u},
        {"\"SRCProc\":9223372036854775807", true, "SRCProc", Q_INT64_C(9223372036854775807)},
        {"\"SRCProc\":-9223372036854775808", true, "SRCProc", qint64(std::numeric_limits<qint64>::min())},
        {"\"SRCProc\":9223372036854775808", false, "SRCProc", qint64(0)},  // a float beyond 64 bits
        {"\"SRCProc\":-1e19", false, "SRCProc", qint64(0)},
        {"\"SRCProc\":99.5", true, "SRCProc", qint64(100)},
    };
    for (const Case& c : cases) {
        const QString text = QStringLiteral("{%1}").arg(QLatin1String(c.Member));
        SCOPED_TRACE(text.toStdString());
        TIPCRuleStatusExt ext;
        EXPECT_EQ(ReadObjectFromJSON(&ext, text), c.Ok);
        EXPECT_EQ(Published::Get(&ext, QLatin1String(c.Property)), c.Expected);
    }
}

TEST(JSONRead, DateTimes)
{
    struct Case {
        const char* Value;
        bool Ok;
        double Expected;
    };
    const Case cases[] = {
        {"\"\"", true, 0},                          // the empty text is 0
        {"\"2024-03-05\"", true, 45356},
        {"\"2024/03/05\"", true, 45356},
        {"\"2024-03-05T12:00:00\"", true, 45356.5},
        {"\"2024-03-05 06:00:00\"", true, 45356.25},
        {"\"T12:00:00\"", true, 0.5},
        {"\"1899-12-29T06:00:00\"", true, -1.25},    // before day 0 the fraction still counts forward
        {"\"2024-03/05\"", true, 0},                 // any other shape gives 0
        {"\"2024-13-01\"", true, 0},
        {"\"2024-03-05T24:00:00\"", true, 0},
        {"\"5 March 2024\"", true, 0},
        {"\"2024-02-30\"", false, 7},                // a day the month lacks
        {"\"0000-01-01\"", false, 7},
        {"45356.5", true, 45356.5},                  // a number is taken as it is
        {"1e7", false, 7},                           // beyond the year 9999
        {"null", false, 7},
    };
    for (const Case& c : cases) {
        const QString text = QStringLiteral("{\"InclDateOlderAbs\":%1}").arg(QLatin1String(c.Value));
        SCOPED_TRACE(text.toStdString());
        TFileFilter filter;
        filter.SetInclDateOlderAbs(7);
        QString error;
        EXPECT_EQ(ReadObjectFromJSON(&filter, text, &error), c.Ok) << error.toStdString();
        EXPECT_DOUBLE_EQ(filter.InclDateOlderAbs(), c.Expected);
    }
}

TEST(JSONRead, StringListsAndSubObjects)
{
    TRuleOptions options;
    options.Information()->Add(QStringLiteral("old"));
    options.Destinations()->Add(QStringLiteral("[WIN]/out/"));

    // An array replaces the lines, each element as text; null leaves the list.
    ASSERT_TRUE(ReadObjectFromJSON(
        &options, QStringLiteral("{\"Information\":[\"a b\",2,null,true,[1]],\"Destinations\":null}")));
    EXPECT_EQ(options.Information()->ToQStringList(),
              (QStringList{QStringLiteral("a b"), QStringLiteral("2"), QString(), QStringLiteral("True"),
                           QStringLiteral("[1]")}));
    EXPECT_EQ(options.Destinations()->ToQStringList(), QStringList{QStringLiteral("[WIN]/out/")});

    // A value that is no document for an object-typed property is an error,
    // and it leaves what came before untouched.
    QString error;
    EXPECT_FALSE(ReadObjectFromJSON(&options, QStringLiteral("{\"Active\":1,\"Destinations\":\"x\"}"), &error));
    EXPECT_TRUE(error.startsWith(QLatin1String("JSONVariantData.Data("))) << error.toStdString();
    EXPECT_FALSE(options.Active());

    TJSONTestKinds kinds;
    kinds.Sub()->SetCount(3);
    ASSERT_TRUE(ReadObjectFromJSON(
        &kinds, QStringLiteral("{\"Sub\":{\"text\":\"t\"},\"NoSub\":{\"Count\":1},\"Fixed\":1,\"Lines\":{\"a\":1}}")));
    EXPECT_EQ(kinds.Sub()->Count(), 3);
    EXPECT_EQ(kinds.Sub()->Text(), QStringLiteral("t"));
    EXPECT_TRUE(kinds.Lines()->IsEmpty());
    ASSERT_TRUE(ReadObjectFromJSON(&kinds, QStringLiteral("{\"Sub\":null}")));
    EXPECT_EQ(kinds.Sub()->Text(), QStringLiteral("t"));
    EXPECT_FALSE(ReadObjectFromJSON(&kinds, QStringLiteral("{\"Sub\":5}")));
}

TEST(JSONRead, EnumerationsAndSetsTakeOnlyTheirValues)
{
    struct Case {
        const char* Text;
        bool Ok;
        int Colour;
        int Options;
    };
    const Case cases[] = {
        {"{\"Colour\":5}", true, 5, 0},
        {"{\"Colour\":2}", false, 0, 0},  // no value of the enumeration
        {"{\"Colour\":-1}", false, 0, 0},
        {"{\"Options\":11}", true, 0, 11},
        {"{\"Options\":4}", false, 0, 0},  // a flag the set does not have
        {"{\"Options\":0}", true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        TJSONTestKinds kinds;
        EXPECT_EQ(ReadObjectFromJSON(&kinds, QLatin1String(c.Text)), c.Ok);
        EXPECT_EQ(int(kinds.Colour()), c.Colour);
        EXPECT_EQ(int(kinds.Options()), c.Options);
    }
}

TEST(JSONRead, FailedReadingLeavesTheObjectAsItWas)
{
    // Every member but the last converts; the last fails, so none may land,
    // also not in a sub-object or a string list read before it.
    TFileFilter filter;
    filter.SetInclName(QStringLiteral("*.txt"));
    filter.TypeExtensionsLst()->Add(QStringLiteral("pdf"));
    TFileFilter before;
    before.Assign(filter);
    EXPECT_FALSE(ReadObjectFromJSON(
        &filter, QStringLiteral("{\"InclName\":\"*.csv\",\"UseStabilize\":1,\"TypeExtensionsLst\":[\"doc\"],"
                                "\"InclDateOlderAbs\":\"2024-03-05\",\"InclSizeLargerMB\":\"big\"}")));
    QString diff;
    EXPECT_TRUE(Published::Equal(&filter, &before, &diff)) << diff.toStdString();

    TJSONTestKinds kinds;
    EXPECT_FALSE(ReadObjectFromJSON(&kinds, QStringLiteral("{\"Sub\":{\"Count\":4},\"Colour\":3}")));
    EXPECT_EQ(kinds.Sub()->Count(), 0);
}

TEST(JSONRead, DestinationModulesSurviveAReadingWithoutDestinations)
{
    // The destination list owns the rule's worker modules: a body that does
    // not name Destinations must not touch them.
    struct Module : TObject {
        bool* Freed;
        explicit Module(bool* freed) : Freed(freed) {}
        ~Module() override { *Freed = true; }
    };
    bool freed = false;
    TRuleOptions options;
    options.Destinations()->AddObject(QStringLiteral("[WIN]/out/"), new Module(&freed));
    ASSERT_TRUE(ReadObjectFromJSON(&options, QStringLiteral("{\"Active\":1,\"Information\":[\"i\"]}")));
    EXPECT_FALSE(freed);
    EXPECT_NE(options.Destinations()->Objects(0), nullptr);
    EXPECT_TRUE(options.Active());
}

TEST(JSONRead, ByteArrays)
{
    struct Case {
        QString Value;  // JSON value of Bytes
        QByteArray Expected;
    };
    const QString m(QChar(0xFFF0));
    const Case cases[] = {
        {QLatin1Char('"') + m + QLatin1String("AAEC/w==\""), QByteArray("\x00\x01\x02\xff", 4)},
        {QLatin1Char('"') + m + QLatin1String("\""), QByteArray()},
        {QStringLiteral("\"AAEC\""), QByteArray()},        // no marker: emptied
        {QLatin1Char('"') + m + QLatin1String("AAE\""), QByteArray()},  // length not a multiple of 4
        {QStringLiteral("null"), QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value.toStdString());
        TJSONTestKinds kinds;
        kinds.SetBytes("old");
        ASSERT_TRUE(ReadObjectFromJSON(&kinds, QStringLiteral("{\"Bytes\":%1}").arg(c.Value)));
        EXPECT_EQ(kinds.Bytes(), c.Expected);
    }
}

}  // namespace
