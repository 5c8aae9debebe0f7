// How the SQL source turns its settings into the delimiter and quote
// character, and records into lines that a CSV reader gives back intact.
#include "SourceSQL.h"

#include "StringList.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>

namespace {

// A "#" with digits names a character code, so "#59" gives ";". Other text gives its first
// character, after a leading "#" if there is one: "#x" gives "x" and "|more" gives "|". "#" and
// "##" are accepted but give an empty string.
TEST(SqlRecChar, SettingsGiveTheirCharacter)
{
    struct Case {
        const char* Setting;
        QString Expected;
        bool Ok;
    } cases[] = {
        {",", QStringLiteral(","), true},
        {";", QStringLiteral(";"), true},
        {"#9", QStringLiteral("\t"), true},
        {"#59", QStringLiteral(";"), true},
        {"#", QString(), true},
        {"##", QString(), true},
        {"", QString(), true},
        {" ", QStringLiteral(" "), true},
        {"   ", QStringLiteral(" "), true},
        {"# ", QStringLiteral(" "), true},
        {"#x", QStringLiteral("x"), true},
        {"|more", QStringLiteral("|"), true},
        {"#8364", QStringLiteral("\u20ac"), true},
        {"#0", QString(), false},
        {"#55296", QString(), false},  // a lone surrogate is no character
    };
    for (const Case& c : cases) {
        // Starts as a value no case expects, so a call that leaves the output untouched fails,
        // even for the refused codes, which must clear it.
        QString got = QStringLiteral("unset");
        EXPECT_EQ(RecCharFromSetting(QString::fromUtf8(c.Setting), got), c.Ok) << c.Setting;
        EXPECT_EQ(got, c.Expected) << c.Setting;
    }
}

// The delimiter follows every item, the last one too. With no quote character set, only items
// holding the delimiter, a double quote or a line break are wrapped, in double quotes. A quote
// inside a wrapped item is doubled: it's becomes 'it''s'.
TEST(SqlDelimitedText, ValuesAreQuotedAndEscapedAsNeeded)
{
    // A default QChar is U+0000, which stands here for no delimiter or no quote character.
    const QChar none;
    struct Case {
        QChar Delimiter, Quote;
        QStringList Items;
        QString Expected;
    } cases[] = {
        {u',', u'"', {"1", "abc"}, R"("1","abc",)"},
        {u',', u'"', {"say \"hi\"", ""}, R"("say ""hi""","",)"},
        {u',', none, {"1", "a,b", "x"}, R"(1,"a,b",x,)"},
        {u',', none, {"he said \"no\""}, R"("he said ""no""",)"},
        {u',', none, {"two\r\nlines"}, "\"two\r\nlines\","},
        {u'\t', none, {"a", "b\tc"}, "a\t\"b\tc\"\t"},
        {none, none, {"a", "b"}, "ab"},
        {none, u'\'', {"it's", "x"}, "'it''s''x'"},
        {u';', u'\'', {"a;b", "c"}, "'a;b';'c';"},
    };
    for (const Case& c : cases) {
        TStringList list;
        list.SetDelimiter(c.Delimiter);
        list.SetQuoteChar(c.Quote);
        for (const QString& i : c.Items) list.Add(i);
        EXPECT_EQ(StringsToDelimitedText(list), c.Expected) << c.Expected.toStdString();
    }
}

// Lines with the default form read back with Python's csv as the values
// written (and the empty field the trailing delimiter leaves).
TEST(SqlDelimitedText, CsvReaderGetsTheValuesBack)
{
    const QStringList values = {QStringLiteral("plain"), QStringLiteral("a,b"), QStringLiteral("q\"uo\"te"),
                                QStringLiteral("line\r\nbreak"), QStringLiteral("lf\nonly"), QString(),
                                QStringLiteral("Grüße \u20ac")};
    // The expected rows do not depend on the quote setting, so both forms must parse to the same
    // values.
    for (const char* quote : {"\"", ""}) {
        TDelimitedForm form;
        form.Delimiter = ",";
        form.Quote = quote;
        std::string line;
        for (int row = 0; row < 2; ++row) {
            for (const QString& v : values) {
                const QByteArray b = v.toUtf8();
                // The length is in UTF-8 bytes, not characters: the last value has 7 characters
                // but 11 bytes.
                AppendDelimitedField(line, b.constData(), b.size(), form);
            }
            line += "\r\n";
        }
        const QByteArray data(line.data(), qsizetype(line.size()));
        TTempDir dir;
        const QString file = dir.Write(QStringLiteral("out.csv"), data);
        QProcess py;
        // newline='' stops Python from translating line ends, so the CR LF inside a quoted value
        // reaches the csv reader unchanged.
        py.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv,json,sys\n"
                                 "rows=list(csv.reader(open(sys.argv[1],newline='',encoding='utf-8')))\n"
                                 "print(json.dumps(rows))"),
                  file});
        // False if python3 cannot start or runs past 60 seconds.
        ASSERT_TRUE(py.waitForFinished(60000));
        const QByteArray out = py.readAllStandardOutput();
        QStringList expected = values;
        expected.append(QString());
        QByteArray want = "[";
        for (int row = 0; row < 2; ++row) {
            // The separators copy the json.dumps default of a comma and a space, as the comparison
            // is byte for byte.
            want += row ? ", [" : "[";
            for (int i = 0; i < expected.size(); ++i) {
                QString e = expected[i];
                // Backslashes go first, or those added by the later replacements would be doubled.
                e.replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(QLatin1String("\""), QLatin1String("\\\""));
                e.replace(QLatin1String("\r"), QLatin1String("\\r")).replace(QLatin1String("\n"), QLatin1String("\\n"));
                e.replace(QStringLiteral("ü"), QLatin1String("\\u00fc")).replace(QStringLiteral("ß"), QLatin1String("\\u00df"));
                e.replace(QStringLiteral("\u20ac"), QLatin1String("\\u20ac"));
                want += (i ? ", \"" : "\"") + e.toUtf8() + "\"";
            }
            want += "]";
        }
        want += "]";
        EXPECT_EQ(out.trimmed(), want) << "quote '" << quote << "': " << data.toStdString();
    }
}

}  // namespace
