// Documents, the parser's kinds and the small value forms.

#include "JSON.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Each row is read by its own parser, so no position carries over between rows. Comparing the text
// of the value as well as the kind shows how the reader normalises a number: 00012 comes back as
// 12 and -1.5e3 as -1500.
TEST(JSONDocument, ParserKinds)
{
    struct Case {
        const char16_t* Text;
        TJSONParserKind Kind;
        const char16_t* Value;  // FormatJSONValue of what was read
    };
    // The two long integers mark the edge of 64 bits. The lowest value is still kInteger, while
    // 9223372036854775808, one above the highest, turns into kFloat and comes back with 15
    // significant digits. Letters and signs belong to a number's characters, so 1-2 fails as a
    // whole instead of ending after the 1, but the bracket in 12] ends it.
    const Case cases[] = {
        {u"null", kNull, u"null"},
        {u" false", kFalse, u"false"},
        {u"true", kTrue, u"true"},
        {u"\"s\"", kString, u"\"s\""},
        {u"00012", kInteger, u"12"},
        {u"-9223372036854775808", kInteger, u"-9223372036854775808"},
        {u"9223372036854775808", kFloat, u"9.22337203685478E18"},
        {u"-1.5e3", kFloat, u"-1500"},
        {u"1.", kFloat, u"1"},
        {u"2E-2", kFloat, u"0.02"},
        {u"12]", kInteger, u"12"},  // the number ends where its characters end
        {u"{}", kObject, u"{}"},
        {u"[ ]", kArray, u"[]"},
        {u"+1", kNone, u""},
        {u"-", kNone, u""},
        {u"1-2", kNone, u""},
        {u"1.2.3", kNone, u""},
        {u".5", kNone, u""},
        {u"nul", kNone, u""},
        {u"Null", kNone, u""},
        {u"\"open", kNone, u""},
        {u"", kNone, u""},
        {u"'s'", kNone, u""},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf16(c.Text);
        SCOPED_TRACE(text.toStdString());
        TJSONParser parser;
        parser.Init(text);
        TJSONVariant value;
        const TJSONParserKind kind = parser.GetNextJSON(value);
        EXPECT_EQ(kind, c.Kind);
        // A text that gives kNone has no value to compare; the empty Value in those rows is never
        // looked at.
        if (kind != kNone) {
            EXPECT_EQ(FormatJSONValue(value), QString::fromUtf16(c.Value));
        }
    }
}

TEST(JSONDocument, ParserPieces)
{
    TJSONParser parser;
    parser.Init(QStringLiteral("  \"actionID\" : 5"));
    // The calls move one shared position, so their order matters. This one skips the leading
    // blanks, matches the quoted name without regard to case and also takes the blank and the
    // colon, which is why the next call finds the 5 at once.
    EXPECT_TRUE(parser.CheckNextIdent(QStringLiteral("ActionID")));
    EXPECT_TRUE(parser.CheckNextNonWhiteChar(u'5'));
    // The end of the text reads as character 0, not as an error.
    EXPECT_EQ(parser.GetNextChar(), 0);

    struct Case {
        const char* Text;
        bool Ok;
        const char* Name;
    };
    // An unquoted name may begin with a letter, "_" or "$", but "$" is refused later on and a
    // digit is refused at the start. The ":" or "=" must follow directly, so a blank before it or
    // the end of the text fails the name.
    const Case names[] = {{"$a1:", true, "$a1"}, {"_b=", true, "_b"}, {"a$:", false, ""},
                          {"1a:", false, ""},    {"a :", false, ""}, {"abc", false, ""}};
    for (const Case& c : names) {
        SCOPED_TRACE(c.Text);
        parser.Init(QLatin1String(c.Text));
        QString name;
        EXPECT_EQ(parser.GetNextAlphaPropName(name), c.Ok);
        if (c.Ok) {
            EXPECT_EQ(name, QLatin1String(c.Name));
        }
    }
}

TEST(JSONDocument, InitAndFromJSON)
{
    TJSONVariantData doc;
    // Init takes null as an object without members, while a plain value such as 5 leaves the
    // document undefined, and an undefined document is written as null.
    doc.Init(QStringLiteral("null"));
    EXPECT_EQ(doc.VKind(), jvObject);
    EXPECT_EQ(doc.VCount(), 0);
    doc.Init(QStringLiteral("5"));
    EXPECT_EQ(doc.VKind(), jvUndefined);
    EXPECT_EQ(doc.ToJSON(), QLatin1String("null"));
    doc.Init(QStringLiteral("[1,{\"a\":2}] tail"));
    EXPECT_EQ(doc.VKind(), jvArray);
    EXPECT_EQ(doc.VCount(), 2);
    EXPECT_EQ(doc.ToJSON(), QLatin1String(R"([1,{"a":2}])"));
    // FromJSON is stricter than Init here: null is no document for it, so callers cannot swap the
    // two.
    EXPECT_FALSE(doc.FromJSON(QStringLiteral("null")));
    // Reading keeps duplicates as separate members, hence the count of 3. SetValue, in contrast,
    // replaces a member that has the same name.
    EXPECT_TRUE(doc.FromJSON(QStringLiteral("{\"a\":1,\"a\":2,\"A\":3}")));
    EXPECT_EQ(doc.VCount(), 3);
    EXPECT_EQ(doc.NameIndex(QStringLiteral("a")), 0);  // exact name, first of duplicates
    EXPECT_EQ(doc.NameIndex(QStringLiteral("A")), 2);
    EXPECT_EQ(doc.NameIndex(QStringLiteral("b")), -1);

    // InitFrom drops the object read before and makes the document an array.
    doc.InitFrom({TJSONVariant(1), TJSONVariant(QStringLiteral("x"))});
    EXPECT_EQ(doc.ToJSON(), QLatin1String(R"([1,"x"])"));
    EXPECT_EQ(JSONVariantKind(TJSONVariant(doc)), jvArray);
    EXPECT_EQ(JSONVariantCount(TJSONVariant(doc)), 2);
    // Asking a plain value for its kind or count is allowed and throws nothing.
    EXPECT_EQ(JSONVariantKind(TJSONVariant(3)), jvUndefined);
    EXPECT_EQ(JSONVariantCount(TJSONVariant(3)), 0);
    EXPECT_EQ(doc.ToNewObject(), nullptr);  // nothing is registered for creation by name
}

TEST(JSONDocument, Errors)
{
    // Returns the text of the EJSONException that f throws, or an empty text if it throws nothing,
    // so a missing exception fails the comparison.
    auto message = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const EJSONException& e) {
            return e.Message();
        }
        return QString();
    };
    TJSONVariantData array;
    // The first add settles the kind of an undefined document: AddValue makes it an array,
    // AddNameValue an object. The other kind of add then throws.
    array.AddValue(TJSONVariant(1));
    EXPECT_EQ(message([&] { array.AddNameValue(QStringLiteral("n"), TJSONVariant(1)); }),
              QLatin1String("AddNameValue(n) over array"));
    TJSONVariantData object;
    object.AddNameValue(QStringLiteral("n"), TJSONVariant(1));
    EXPECT_EQ(message([&] { object.AddValue(TJSONVariant(1)); }), QLatin1String("AddValue() over object"));
    TJSONVariant scalar(QStringLiteral("s"));
    EXPECT_EQ(message([&] { scalar.SetValue(QStringLiteral("n"), TJSONVariant(1)); }),
              QLatin1String("Unexpected Value[] access"));
    // Without the extra parentheses this line would declare a function instead of a variable.
    TJSONVariant doc((TJSONVariantData()));
    EXPECT_EQ(message([&] { doc.SetValue(QString(), TJSONVariant(1)); }), QLatin1String("Unexpected Value['']"));
    EXPECT_EQ(message([&] { scalar.Data(); }), QStringLiteral("JSONVariantData.Data(%1<>JSONVariant)").arg(varString));
    EXPECT_EQ(message([&] { TJSONVariant::Null().Data(); }), QLatin1String("JSONVariantData.Data(1<>JSONVariant)"));
}

TEST(JSONDocument, MembersByNameAndPath)
{
    TJSONVariant doc((TJSONVariantData()));
    doc.SetValue(QStringLiteral("a"), TJSONVariant(1));
    doc.SetValue(QStringLiteral("b"), TJSONVariant(2));
    doc.SetValue(QStringLiteral("a"), TJSONVariant(3));  // replaces
    EXPECT_EQ(doc.ToString(), QLatin1String(R"({"a":3,"b":2})"));
    EXPECT_EQ(doc.Value(QStringLiteral("b")).AsInt64(), 2);
    // A missing name reads as Null and does not throw.
    EXPECT_TRUE(doc.Value(QStringLiteral("x")).IsNull());

    TJSONVariantData& d = doc.Data();
    d.SetPath(QStringLiteral("b.c.d"), TJSONVariant(true));  // b was no document: replaced
    d.SetPath(QStringLiteral("b.e"), TJSONVariant(QStringLiteral("x")));
    EXPECT_EQ(doc.ToString(), QLatin1String(R"({"a":3,"b":{"c":{"d":true},"e":"x"}})"));
    // On a path that already exists EnsureData creates nothing; it returns the same document that
    // the two Data calls reach.
    EXPECT_EQ(d.EnsureData(QStringLiteral("b.c")), d.Data(QStringLiteral("b"))->Data(QStringLiteral("c")));
    // nullptr means either that the member is no document or that there is none of that name; Data
    // does not tell the two apart.
    EXPECT_EQ(d.Data(QStringLiteral("a")), nullptr);
    EXPECT_EQ(d.Data(QStringLiteral("none")), nullptr);
}

TEST(JSONDocument, ItemsStayValidWhileTheArrayGrows)
{
    // What AddItem and Data hand out must not move when later adds grow the
    // array's storage.
    TJSONVariantData array;
    TJSONVariantData* first = array.AddItem();
    for (int i = 0; i < 1000; ++i) array.AddItem()->AddNameValue(QStringLiteral("i"), TJSONVariant(i));
    // The pointer was taken before the 1000 adds. If growing moved the items, this would write to
    // freed storage.
    first->AddNameValue(QStringLiteral("first"), TJSONVariant(true));
    EXPECT_EQ(array.Value(0).ToString(), QLatin1String(R"({"first":true})"));
    EXPECT_EQ(array.VCount(), 1001);

    TJSONVariantData object;
    object.AddNameValue(QStringLiteral("sub"), TJSONVariant(TJSONVariantData()));
    TJSONVariantData* sub = object.Data(QStringLiteral("sub"));
    for (int i = 0; i < 1000; ++i) object.AddNameValue(QStringLiteral("m%1").arg(i), TJSONVariant(i));
    // sub was added as an undefined document, so this first AddValue turns it into an array.
    sub->AddValue(TJSONVariant(7));
    EXPECT_EQ(object.Value(QStringLiteral("sub")).ToString(), QLatin1String("[7]"));

    // Copies are deep: changing the copy leaves the original.
    TJSONVariant copy(object);
    copy.Data().Data(QStringLiteral("sub"))->AddValue(TJSONVariant(8));
    EXPECT_EQ(object.Value(QStringLiteral("sub")).ToString(), QLatin1String("[7]"));
    // Assigning a value its own member keeps it whole.
    TJSONVariant self(object);
    self = self.Value(QStringLiteral("sub"));
    EXPECT_EQ(self.ToString(), QLatin1String("[7]"));
}

TEST(JSONDocument, ParseIso8601)
{
    // The result counts days from 1899-12-30, with the time as a fraction of a day. 2024-03-01 is
    // day 45352, so 5 March is 45356.
    EXPECT_DOUBLE_EQ(ParseIso8601DateTime(QStringLiteral("2024-03-05")), 45356);
    EXPECT_DOUBLE_EQ(ParseIso8601DateTime(QStringLiteral("0001-01-01")), -693593);
    EXPECT_DOUBLE_EQ(ParseIso8601DateTime(QStringLiteral("9999-12-31T23:59:59")),
                     2958465 + 86399.0 / 86400);
    EXPECT_DOUBLE_EQ(ParseIso8601DateTime(QStringLiteral("T00:00:01")), 1.0 / 86400);
    // A wrong shape or a time out of range gives 0, which is also the value of day 0 itself. A
    // well-formed date whose day the month lacks throws instead, as 2023-02-29 does below.
    EXPECT_EQ(ParseIso8601DateTime(QStringLiteral("2024-03-05T12:00")), 0);
    EXPECT_EQ(ParseIso8601DateTime(QStringLiteral("2024-03-05X12:00:00")), 0);
    EXPECT_EQ(ParseIso8601DateTime(QStringLiteral("2024-03-05T12:60:00")), 0);
    EXPECT_EQ(ParseIso8601DateTime(QStringLiteral("T1:00:000")), 0);
    EXPECT_THROW(ParseIso8601DateTime(QStringLiteral("2023-02-29")), EConvertError);
    EXPECT_DOUBLE_EQ(ParseIso8601DateTime(QStringLiteral("2024-02-29")), 45351);
}

TEST(JSONDocument, Base64)
{
    // This character in front marks a text as Base64; without it even valid Base64 is refused.
    const QString m(QChar(0xFFF0));
    struct Case {
        QString Text;
        bool Ok;
        QByteArray Bytes;
    };
    // Four characters carry three bytes: QUJD is ABC, QUI= holds two bytes and QQ== one. QQ=A
    // fails because a character follows the padding.
    const Case cases[] = {
        {m, true, QByteArray()},
        {m + QLatin1String("QUJD"), true, QByteArray("ABC")},
        {m + QLatin1String("QUI="), true, QByteArray("AB")},
        {m + QLatin1String("QQ=="), true, QByteArray("A")},
        {QStringLiteral("QUJD"), false, QByteArray()},       // no marker
        {m + QLatin1String("QUJ"), false, QByteArray()},      // not a multiple of 4
        {m + QLatin1String("QU*D"), false, QByteArray()},     // a character outside the alphabet
        {m + QLatin1String("QQ=A"), false, QByteArray()},
        {m + QLatin1String("QUJ") + QChar(0x00E9), false, QByteArray()},
        {QString(), false, QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        // Starting from junk shows that a successful decoding replaces the old content, also when
        // the result is empty, as for the marker alone.
        QByteArray bytes("junk");
        EXPECT_EQ(DecodeJSONBase64(c.Text, bytes), c.Ok);
        if (c.Ok) {
            EXPECT_EQ(bytes, c.Bytes);
        }
    }
    // Every byte value occurs once. 256 bytes are 85 groups of three and one byte more, so the
    // padded last group is covered too.
    const QByteArray all = [] {
        QByteArray b;
        for (int i = 0; i < 256; ++i) b += char(i);
        return b;
    }();
    QByteArray back;
    ASSERT_TRUE(DecodeJSONBase64(EncodeJSONBase64(all), back));
    EXPECT_EQ(back, all);
    // No bytes give the empty text, without even the marker.
    EXPECT_EQ(EncodeJSONBase64(QByteArray()), QString());
}

}  // namespace
