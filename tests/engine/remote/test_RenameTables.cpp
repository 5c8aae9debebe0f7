// The stored form of the rename tables: loaded or saved whole, never in part.
#include "Connector.h"
#include "RenameTables.h"

#include <gtest/gtest.h>

namespace {

// Turns each argument into one stored line, decoded as UTF-8, so an escape such as \x1b in a
// literal reaches the loader as a single control character.
TStringList Lines(std::initializer_list<const char*> lines)
{
    TStringList l;
    for (const char* s : lines) l.Add(QString::fromUtf8(s));
    return l;
}

// An item is quoted when saved only if it needs it: the first replacement holds a blank and is
// written in quotes, while the pattern beside it stays bare. An empty item becomes nothing between
// two commas, as in x,,CE, and has to load as an empty string, not be dropped and shift the
// options forward.
TEST(RenameTables, TwoRowsRoundTripWithQuotedBlankAndEmptyItem)
{
    TRegExTable t;
    t.Append(QStringLiteral("^(.*)\\.txt$"), QStringLiteral("%SFN copy.txt"), QStringLiteral("CER"));
    t.Append(QStringLiteral("x"), QString(), QStringLiteral("CE"));
    TStringList data;
    QString error;
    ASSERT_TRUE(SaveRenameTable(t, data, error)) << error.toStdString();
    ASSERT_EQ(data.Count(), 2);
    EXPECT_EQ(data[0], QStringLiteral("^(.*)\\.txt$,\"%SFN copy.txt\",CER"));
    EXPECT_EQ(data[1], QStringLiteral("x,,CE"));
    TRegExTable back;
    ASSERT_TRUE(LoadRenameTable(back, data, error)) << error.toStdString();
    ASSERT_EQ(back.Rows().size(), 2);
    EXPECT_EQ(back.Rows()[0].Replacement, QStringLiteral("%SFN copy.txt"));
    EXPECT_EQ(back.Rows()[0].Options, QStringLiteral("CER"));
    EXPECT_EQ(back.Rows()[1].Replacement, QString());
    EXPECT_EQ(back.Rows()[1].Options, QStringLiteral("CE"));
}

TEST(RenameTables, SplitFollowsTheStoredForm)
{
    struct { const char* In; QStringList Out; } cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {"a,,", {"a", "", ""}},
        {"\"say \"\"hi\"\"\",b,c", {"say \"hi\"", "b", "c"}},
        {"a b,c", {"a", "b", "c"}},  // an unquoted blank ends an item
        {"\"a,b\",c,d", {"a,b", "c", "d"}},
    };
    for (const auto& c : cases) {
        QStringList items;
        ASSERT_TRUE(SplitRenameLine(QString::fromUtf8(c.In), items)) << c.In;
        EXPECT_EQ(items, c.Out) << c.In;
    }
    // A quote that is opened and never closed is refused, not read as running to the end of the
    // line.
    QStringList items;
    EXPECT_FALSE(SplitRenameLine(QStringLiteral("\"open,b,c"), items));
}

TEST(RenameTables, BadLineFailsTheLoadAndLeavesNoPartOfTheTable)
{
    // Both inputs break on their second line, one with two items instead of three, the other with
    // an open quote. The "old" row shows that a failed load also empties what the table held
    // before, and the good first line must not survive either.
    for (const auto& data : {Lines({"a,b,CE", "only,two", "c,d,CE"}), Lines({"a,b,CE", "\"open,b,CE"})}) {
        TRegExTable t;
        t.Append(QStringLiteral("old"), QStringLiteral("row"));
        QString error;
        EXPECT_FALSE(LoadRenameTable(t, data, error));
        EXPECT_TRUE(error.contains(QStringLiteral("line 2"))) << error.toStdString();
        EXPECT_TRUE(t.Rows().isEmpty());
        EXPECT_FALSE(t.Active());
    }
}

TEST(RenameTables, BadLineIsLoggedEscapedAndFailsTheInitStep)
{
    struct TModule : TConnectorModule {
        void DoConnect() override {}
        bool DoDisconnect() override { return true; }
    } m;
    QStringList log;
    m.OnLog = [&](int, const QString& s) { log << s; };
    QString error;
    // The escape character must reach the log as the four characters \x1B, in a single entry, so a
    // stored line cannot drive the terminal that shows the log.
    EXPECT_FALSE(m.InitRenameTables(true, Lines({"a,b,CE", "bad\x1b[2J"}), false, {}, error));
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].contains(QStringLiteral("bad\\x1B[2J"))) << log[0].toStdString();
    EXPECT_FALSE(log[0].contains(QChar(0x1b)));
    // The same module loads again after the failure and ends with one row, so the failed attempt
    // left nothing behind.
    EXPECT_TRUE(m.InitRenameTables(true, Lines({"a,b,CE"}), false, {}, error)) << error.toStdString();
    EXPECT_EQ(m.cdsRegexFile.Rows().size(), 1);
    EXPECT_FALSE(m.cdsRegexDir.Active());
}

TEST(RenameTables, SavingAClosedTableLeavesTheData)
{
    // Saving a closed table succeeds without touching the data; clearing it first would lose the
    // stored line.
    TRegExTable t;
    t.SetActive(false);
    TStringList data = Lines({"kept,line,CE"});
    QString error;
    EXPECT_TRUE(SaveRenameTable(t, data, error));
    EXPECT_EQ(data.Count(), 1);
}

TEST(ConnectorModule, ConnectAndDisconnectNeverRaiseAndEscapeTheText)
{
    struct TModule : TConnectorModule {
        void DoConnect() override { throw std::runtime_error("  530 bad\r\nlogin\xff  "); }
        bool DoDisconnect() override { throw std::runtime_error("gone"); }
    } m;
    // The old text must be replaced by that of the exception: outer blanks are trimmed, CR and LF
    // become \x0D\x0A, and the byte 0xFF, which is not valid UTF-8, is shown as \xFF.
    QString r = QStringLiteral("old");
    EXPECT_FALSE(m.Connect(r));
    EXPECT_EQ(r, QStringLiteral("530 bad\\x0D\\x0Alogin\\xFF"));
    EXPECT_FALSE(m.Disconnect(r));
    EXPECT_EQ(r, QStringLiteral("gone"));
}

}  // namespace
