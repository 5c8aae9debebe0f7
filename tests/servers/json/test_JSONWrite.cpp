// Writing objects as JSON: the exact wire form of each message, value forms,
// and that the text is standard JSON another reader takes.

#include "FileNameBytes.h"
#include "IPCMessages.h"
#include "JSON.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"
#include "support_JSONTypes.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Compares the text produced by the JSON writer and its helpers with literal strings, so a change
// in member order, escaping, number form or date form fails here. Most tests are tables: a row
// holds an input and the exact text wanted, and SCOPED_TRACE names the row in a failure. The tests
// share no state. The last one hands the text to Qt's parser instead of relying on literals alone.
TEST(JSONWrite, FreshMessagesWriteEveryDefault)
{
    struct Case {
        std::unique_ptr<QObject> Message;
        const char* Expected;
    };
    Case cases[] = {
        {std::make_unique<TIPCAppInfo>(), R"({"AppName":"","AppExePath":"","AppSrvVersion":0,"Hostname":""})"},
        {std::make_unique<TIPCRuleInfo>(), R"({"DisplayName":"","GroupName":"","RuleID":0})"},
        {std::make_unique<TIPCRuleStatus>(), R"({"RuleID":0,"RuleStatus":0})"},
        {std::make_unique<TIPCRuleStatusExt>(),
         R"({"Active":0,"SRCInfo":"","DSTInfo":"","SRCProc":0,"DSTProc":0,"FilesCounter":0,"HoldState":0,"UseErrorCheck":0})"},
        {std::make_unique<TIPCRuleLog>(), R"({"RuleID":0,"RuleLog":""})"},
        {std::make_unique<TIPCRuleReport>(), R"({"HTMLReport":""})"},
        {std::make_unique<TIPCRuleAction>(), R"({"ActionID":0,"RuleIDS":""})"},
        {std::make_unique<TIPCRuleInformation>(), R"({"Information":""})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Message->metaObject()->className());
        EXPECT_EQ(WriteObjectAsJSON(c.Message.get()), QLatin1String(c.Expected));
    }
}

TEST(JSONWrite, ActionAndBooleans)
{
    TIPCRuleAction action;
    action.SetActionID(2);
    action.SetRuleIDS(QStringLiteral("5;7"));
    EXPECT_EQ(WriteObjectAsJSON(&action), QLatin1String(R"({"ActionID":2,"RuleIDS":"5;7"})"));
    // With true as the second argument the class name comes first, ahead of the object's own
    // members.
    EXPECT_EQ(WriteObjectAsJSON(&action, true),
              QLatin1String(R"({"ClassName":"TIPCRuleAction","ActionID":2,"RuleIDS":"5;7"})"));

    TIPCRuleStatusExt ext;
    ext.SetHoldState(true);
    // The largest unsigned 32-bit value: passing through a signed int would print -1. The next
    // value needs 64 bits.
    ext.SetFilesCounter(4294967295u);
    ext.SetSRCProc(-9000000000);
    const QString text = WriteObjectAsJSON(&ext);
    // The searched text ends in a comma so that a longer number such as 10 can't match; this works
    // because another member follows each of the three.
    EXPECT_TRUE(text.contains(QLatin1String("\"HoldState\":1,"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("\"FilesCounter\":4294967295,")));
    EXPECT_TRUE(text.contains(QLatin1String("\"SRCProc\":-9000000000,")));
}

TEST(JSONWrite, Strings)
{
    struct Case {
        QString Value;
        const char* Expected;
    };
    // Expected includes the outer quotes, and in the raw strings a backslash is a real character
    // of the output. The byte 0xE9 comes back as U+DCE9, which is 0xDC00 + 0xE9.
    const Case cases[] = {
        {QStringLiteral("plain/path with blanks"), R"("plain/path with blanks")"},  // "/" stays
        {QStringLiteral("a\tb\nc\rd\be\ff"), R"("a\tb\nc\rd\be\ff")"},
        {QString(QChar(1)) + QChar(0x1F), R"("\u0001\u001F")"},
        {QStringLiteral("q\"b\\"), R"("q\"b\\")"},
        {QString::fromUtf16(u"\u00e9\u20ac\U0001F600"), "\"\u00e9\u20ac\U0001F600\""},  // non-ASCII unchanged
        // Lone surrogates (bytes of names that are not UTF-8) are escaped, so
        // the text stays valid UTF-8; a pair is written as it is.
        {NameFromBytes(QByteArray("caf\xE9.txt")), R"("caf\uDCE9.txt")"},
        {QString(QChar(0xD800)) + QLatin1Char('x'), R"("\uD800x")"},
        {QLatin1String("x") + QChar(0xDFFF), R"("x\uDFFF")"},
        {QString(), R"("")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Expected);
        EXPECT_EQ(QuoteJSONString(c.Value), QString::fromUtf8(c.Expected));
    }
}

TEST(JSONWrite, StringListsObjectsAndByteArrays)
{
    TRuleOptions options;
    EXPECT_TRUE(WriteObjectAsJSON(&options).contains(QLatin1String("\"Information\":[],")));
    options.Information()->Add(QStringLiteral("tab\there"));
    options.Information()->Add(QStringLiteral("second"));
    EXPECT_TRUE(WriteObjectAsJSON(&options).contains(QLatin1String(R"("Information":["tab\there","second"],)")));

    TJSONTestKinds kinds;
    kinds.SetColour(TJSONTestKinds::clBlue);
    kinds.SetOptions(TJSONTestKinds::opA | TJSONTestKinds::opC);
    kinds.SetRatio(0.25);
    kinds.SetStamp(45356.5);
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end. The four bytes appear below as U+FFF0 followed by their Base64 text AAEC/w==.
    kinds.SetBytes(QByteArray("\x00\x01\x02\xff", 4));
    kinds.Sub()->SetCount(2);
    kinds.Lines()->Add(QStringLiteral("l"));
    EXPECT_EQ(WriteObjectAsJSON(&kinds),
              QString::fromUtf8("{\"Colour\":5,\"Options\":9,\"Ratio\":0.25,\"Stamp\":\"2024-03-05T12:00:00\","
                                "\"Bytes\":\"\uFFF0AAEC/w==\",\"Sub\":{\"Count\":2,\"Text\":\"\"},\"NoSub\":null,"
                                "\"Lines\":[\"l\"],\"Fixed\":7}"));
    kinds.SetBytes(QByteArray());
    EXPECT_TRUE(WriteObjectAsJSON(&kinds).contains(QLatin1String("\"Bytes\":\"\",")));

    EXPECT_EQ(WriteObjectAsJSON(nullptr), QLatin1String("null"));
    TPersistent bare;
    EXPECT_EQ(WriteObjectAsJSON(&bare), QLatin1String("null"));  // no published property
}

TEST(JSONWrite, ADateTimeOutOfRangeFailsTheWriting)
{
    TJSONTestKinds kinds;
    kinds.SetStamp(1e300);
    QString error;
    // A value that can't be written discards the whole text, not just its own member. An empty
    // result is distinct from a null object, which gives "null".
    EXPECT_TRUE(WriteObjectAsJSON(&kinds, false, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

TEST(JSONWrite, FloatForm)
{
    struct Case {
        double Value;
        const char* Expected;
    };
    // Plain decimals reach down to 0.00001 and up to 15 integer digits; past these the exponent
    // form is used, without plus sign or padding. The 16-digit 1234567890123456 is rounded to 15
    // digits, giving 1.23456789012346E15.
    const Case cases[] = {
        {0, "0"},
        {1.5, "1.5"},
        {-2, "-2"},
        {0.1 + 0.2, "0.3"},  // 15 significant digits
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {0.000001, "1E-6"},
        {-1.5e-7, "-1.5E-7"},
        {123456789012345.0, "123456789012345"},
        {1234567890123456.0, "1.23456789012346E15"},
        {1e20, "1E20"},
        {1.7976931348623157e308, "1.79769313486232E308"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Expected);
        EXPECT_EQ(FormatJSONFloat(c.Value), QLatin1String(c.Expected));
    }
}

TEST(JSONWrite, Iso8601)
{
    struct Case {
        double Value;
        const char* Expected;
    };
    // The whole part counts days from 1899-12-30 and the fraction is the time of day. For a
    // negative value the fraction still runs forward: -1.25 is day -1, 1899-12-29, plus a quarter
    // of a day, 06:00. Zero has neither part and gives an empty string.
    const Case cases[] = {
        {0, ""},
        {45356, "2024-03-05"},                 // midnight: the date alone
        {0.5, "T12:00:00"},                    // no day: the time alone
        {45356.75, "2024-03-05T18:00:00"},
        {45356 + 59.9 / 86400, "2024-03-05T00:00:59"},  // fractions of a second dropped
        {-1.25, "1899-12-29T06:00:00"},
        {-693593, "0001-01-01"},
        {2958465, "9999-12-31"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Expected);
        EXPECT_EQ(FormatIso8601DateTime(c.Value), QLatin1String(c.Expected));
    }
    // One day past the last row of the table. The direct call throws, whereas WriteObjectAsJSON
    // reports through its error argument.
    EXPECT_THROW(FormatIso8601DateTime(2958466), EConvertError);
}

TEST(JSONWrite, ValuesAndDocuments)
{
    TJSONVariantData doc;
    doc.AddNameValue(QStringLiteral("a"), TJSONVariant(1));
    doc.AddNameValue(QStringLiteral("a"), TJSONVariant(true));  // duplicates kept, in order
    TJSONVariantData inner;
    inner.AddValue(TJSONVariant::Null());
    inner.AddValue(TJSONVariant(QStringLiteral("x")));
    inner.AddValue(TJSONVariant(2.5));
    inner.AddValue(TJSONVariant::FromDateTime(0.5));
    inner.AddValue(TJSONVariant());
    doc.AddNameValue(QStringLiteral("b"), TJSONVariant(inner));
    // A document to which nothing was added is written as null, while the two below, just as
    // empty, keep the brackets their Init text gave them.
    doc.AddNameValue(QStringLiteral("c"), TJSONVariant(TJSONVariantData()));
    EXPECT_EQ(doc.ToJSON(), QLatin1String(R"({"a":1,"a":true,"b":[null,"x",2.5,"T12:00:00",null],"c":null})"));
    TJSONVariantData object;
    object.Init(QStringLiteral("{}"));
    EXPECT_EQ(object.ToJSON(), QLatin1String("{}"));
    TJSONVariantData array;
    array.Init(QStringLiteral("[]"));
    EXPECT_EQ(array.ToJSON(), QLatin1String("[]"));
}

TEST(JSONWrite, TheTextIsStandardJSON)
{
    // Another reader (Qt's) takes what we write, members in our order.
    TIPCRuleStatusExt ext;
    ext.SetSRCInfo(NameFromBytes(QByteArray("[WIN] /in/\xff\xfe.bin \"q\" \\ \x01")));
    ext.SetDSTInfo(QString::fromUtf16(u"\u00e9\U0001F600\t"));
    ext.SetActive(true);
    const QString text = WriteObjectAsJSON(&ext);
    const QByteArray utf8 = text.toUtf8();
    // toUtf8 would replace a lone surrogate and the round trip would then differ, so equality
    // shows that the bytes 0xFF and 0xFE were escaped in ASCII.
    EXPECT_EQ(QString::fromUtf8(utf8), text);  // nothing UTF-8 could not carry
    QJsonParseError err;
    const QJsonDocument qt = QJsonDocument::fromJson(utf8, &err);
    ASSERT_EQ(err.error, QJsonParseError::NoError) << err.errorString().toStdString();
    EXPECT_EQ(qt.object().value(QLatin1String("DSTInfo")).toString(), ext.DSTInfo());
    // toInt gives 0 for a JSON true, so this also shows that the boolean was written as the number
    // 1.
    EXPECT_EQ(qt.object().value(QLatin1String("Active")).toInt(), 1);
}

}  // namespace
