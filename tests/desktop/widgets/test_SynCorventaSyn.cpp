// The run-time log highlighter: its scanner token by token, and the colours
// a real document gets line by line.

#include "SynCorventaSyn.h"

#include <gtest/gtest.h>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <vector>

namespace {

// Kind and text are compared together, so a test fails on a wrong split as well as on a wrong
// class.
struct TTok {
    TtkTokenKind Kind;
    QString Text;
    bool operator==(const TTok& o) const { return Kind == o.Kind && Text == o.Text; }
};

// GoogleTest finds this by argument lookup and uses it to print tokens in failure messages.
void PrintTo(const TTok& t, std::ostream* os)
{
    *os << int(t.Kind) << ":'" << t.Text.toStdString() << "'";
}

// Tokens of one line from a range; the range after it in range.
std::vector<TTok> Scan(const QString& line, int& range)
{
    TSynCorventaSyn hl;
    // The range stands for the state at the end of the line before; a scan that starts with
    // rsBraceComment begins inside an open tag.
    hl.SetRange(range);
    hl.SetLine(line);
    std::vector<TTok> out;
    // A scanner that stops advancing would loop here for good. The limit grows with the line: 5
    // characters allow 10 * (5 + 2) = 70 steps.
    int guard = 0;
    while (!hl.GetEol()) {
        const qsizetype before = hl.GetTokenPos();
        // The token is stored before the end is tested again, so a line's last entry is the empty
        // tkNull token at its end.
        hl.Next();
        out.push_back({hl.GetTokenKind(), hl.GetToken()});
        EXPECT_LE(before, hl.GetTokenPos());
        if (++guard > 10 * (line.size() + 2)) {
            ADD_FAILURE() << "the scan does not end";
            break;
        }
    }
    range = hl.GetRange();
    return out;
}

// For lines that stand alone: starts outside a tag and drops the range left at the end.
std::vector<TTok> Scan(const QString& line)
{
    int range = rsUnKnown;
    return Scan(line, range);
}

}  // namespace

// Words match as a whole. Underscores and digits belong to a word, so "_moved" and "moved2" are
// plain identifiers, as are "errors" and "copy".
TEST(SynCorventaSyn, KeywordsByTheirBucketsWithoutRegardToCase)
{
    struct TCase {
        const char* Word;
        TtkTokenKind Kind;
    } cases[] = {{"copied", tkKey},   {"Moved", tkKey},       {"DELETED", tkKey},     {"Error", tkErrors},
                 {"ERROR", tkErrors}, {"error", tkErrors},    {"exception", tkErrors}, {"errors", tkIdentifier},
                 {"copy", tkIdentifier}, {"_moved", tkIdentifier}, {"moved2", tkIdentifier}};
    for (const TCase& c : cases) {
        const auto tokens = Scan(QString::fromLatin1(c.Word));
        ASSERT_EQ(tokens.size(), 2u) << c.Word;  // the word, then the line's end
        EXPECT_EQ(tokens[0].Kind, c.Kind) << c.Word;
        EXPECT_EQ(tokens[1].Kind, tkNull);
    }
}

TEST(SynCorventaSyn, HashIsUnsignedSoLongWordsPickAValidBucket)
{
    // 40 letters overflow 32 bits many times over: signed arithmetic would
    // be undefined and could give a negative bucket.
    const QString longWord(40, QLatin1Char('z'));
    // The expected value is built with the same step, h * 33 + letter, in an unsigned type that
    // wraps modulo 2^32.
    std::uint32_t h = 0;
    for (int i = 0; i < 40; ++i) h = h * 33u + 'z';
    EXPECT_EQ(TSynCorventaSyn::KeyHash(longWord), h);
    // The hash folds case: "copied" gives 4010183860, which leaves 0 modulo 5, while a raw capital
    // C would leave 4.
    EXPECT_EQ(TSynCorventaSyn::KeyHash(QStringLiteral("Copied")) % 5u, 0u);
    EXPECT_EQ(TSynCorventaSyn::KeyHash(QStringLiteral("exception")) % 5u, 3u);
    // The two codes above ASCII end the word, so the first token is the 40 letters alone.
    const auto tokens = Scan(longWord + QStringLiteral("\xff\xfe"));
    ASSERT_GE(tokens.size(), 1u);
    EXPECT_EQ(tokens[0], (TTok{tkIdentifier, longWord}));
}

// Digits and colons come out one character at a time, the opening bracket is a token apart from
// the rest of its tag, and a quoted path stays whole with its quotes and its space.
TEST(SynCorventaSyn, ALogLineSplitsIntoTagWordsAndQuotedPath)
{
    const auto tokens = Scan(QStringLiteral("12:00:01 [FTPGET] File copied to \"/srv/in box/a.txt\""));
    const std::vector<TTok> expected = {
        {tkUnknown, "1"}, {tkUnknown, "2"}, {tkUnknown, ":"}, {tkUnknown, "0"}, {tkUnknown, "0"},
        {tkUnknown, ":"}, {tkUnknown, "0"}, {tkUnknown, "1"}, {tkSpace, " "}, {tkComment, "["},
        {tkComment, "FTPGET]"}, {tkSpace, " "}, {tkIdentifier, "File"}, {tkSpace, " "}, {tkKey, "copied"},
        {tkSpace, " "}, {tkIdentifier, "to"}, {tkSpace, " "}, {tkString, "\"/srv/in box/a.txt\""}, {tkNull, ""}};
    EXPECT_EQ(tokens, expected);
}

TEST(SynCorventaSyn, EveryTokenAdvancesAlsoOnNulAndControlCodes)
{
    // A NUL inside the text, line-break characters and a lone high code.
    const QString line = QStringLiteral("a") + QChar(0) + QStringLiteral("b\r\nc\x01\x02 [x") + QChar(0) +
                         QStringLiteral("]") + QChar(0x2603);
    int range = rsUnKnown;
    const auto tokens = Scan(line, range);
    qsizetype covered = 0;
    for (const TTok& t : tokens) covered += t.Text.size();
    EXPECT_EQ(covered, line.size()) << "the tokens cover the line exactly";
    // A NUL inside the text also has the kind tkNull, so that kind alone does not mean the end of
    // the line; the loop in Scan goes by GetEol.
    EXPECT_EQ(tokens[1].Kind, tkNull);
    EXPECT_EQ(tokens[3], (TTok{tkSpace, "\r\n"}));
    EXPECT_EQ(range, rsUnKnown);
}

// The same range variable is passed from line to line, as a document passes its state from block
// to block.
TEST(SynCorventaSyn, OpenTagGoesOnInTheNextLinesAndOpenQuoteDoesNot)
{
    int range = rsUnKnown;
    auto first = Scan(QStringLiteral("start [SFTP tag"), range);
    EXPECT_EQ(range, rsBraceComment);
    EXPECT_EQ(first.back().Kind, tkNull);
    auto second = Scan(QStringLiteral("still tag"), range);
    EXPECT_EQ(second[0], (TTok{tkComment, "still tag"}));
    EXPECT_EQ(range, rsBraceComment);
    auto third = Scan(QStringLiteral("end] error"), range);
    EXPECT_EQ(third[0], (TTok{tkComment, "end]"}));
    EXPECT_EQ(third[2], (TTok{tkErrors, "error"}));
    EXPECT_EQ(range, rsUnKnown);

    // An open quote takes the rest of its line, the word error included, but leaves the range at
    // rsUnKnown, so the next line is scanned afresh.
    range = rsUnKnown;
    auto quoted = Scan(QStringLiteral("say \"open error"), range);
    EXPECT_EQ(quoted[2], (TTok{tkString, "\"open error"}));
    EXPECT_EQ(range, rsUnKnown);
    EXPECT_EQ(Scan(QStringLiteral("error"), range)[0].Kind, tkErrors);
}

TEST(SynCorventaSyn, DigitFirstWordAndAttributes)
{
    // A digit cannot begin a word, though it may go on with one as in "moved2"; so "2nd" splits
    // after the digit.
    const auto tokens = Scan(QStringLiteral("2nd"));
    EXPECT_EQ(tokens[0], (TTok{tkUnknown, "2"}));
    EXPECT_EQ(tokens[1], (TTok{tkIdentifier, "nd"}));
    TSynCorventaSyn hl;
    // The attributes are compared by address: the call returns the highlighter's own members, and
    // nullptr for the indexes 5 and -1.
    EXPECT_EQ(hl.GetDefaultAttribute(0), &hl.fCommentAttri);
    EXPECT_EQ(hl.GetDefaultAttribute(2), &hl.fKeyAttri);
    EXPECT_EQ(hl.GetDefaultAttribute(4), &hl.fSpaceAttri);
    EXPECT_EQ(hl.GetDefaultAttribute(5), nullptr);
    EXPECT_EQ(hl.GetDefaultAttribute(-1), nullptr);
    EXPECT_EQ(hl.fCommentAttri.Foreground, QColor(0, 0, 128));
    EXPECT_TRUE(hl.fErrorsAttri.Bold);
    EXPECT_EQ(hl.fKeyAttri.StorageName, "ReservedWord");
    EXPECT_EQ(hl.fKeyAttri.Name, "Reserved Word");
    EXPECT_EQ(TSynCorventaSyn::GetKeyWords(), "Copied,Deleted,Error,Exception,Moved");
}

namespace {

// QSyntaxHighlighter puts its colours into the block's layout and not into the text's own
// character formats, so they are read there. A range covers start up to, but not including, start
// + length; outside the ranges the result is an invalid colour.
QColor ColourAt(const QTextBlock& block, int pos)
{
    for (const QTextLayout::FormatRange& r : block.layout()->formats())
        if (pos >= r.start && pos < r.start + r.length) return r.format.foreground().color();
    return QColor();
}

}  // namespace

TEST(SynCorventaSyn, ADocumentIsColouredAndTheTagStateCarriesAcrossBlocks)
{
    QPlainTextEdit view;
    view.setReadOnly(true);
    new TSynCorventaSyn(view.document());
    view.setPlainText(QStringLiteral("[SFTPGET open\nstill\nclosed] Moved \"x\"\nplain Exception"));
    QTextDocument* doc = view.document();
    EXPECT_EQ(ColourAt(doc->findBlockByNumber(0), 0), QColor(0, 0, 128));
    EXPECT_EQ(ColourAt(doc->findBlockByNumber(1), 2), QColor(0, 0, 128)) << "the tag goes on";
    const QTextBlock third = doc->findBlockByNumber(2);
    // In this line position 3 lies in the tag, 9 in Moved (8 to 12) and 15 is the x between its
    // quotes.
    EXPECT_EQ(ColourAt(third, 3), QColor(0, 0, 128));
    EXPECT_EQ(ColourAt(third, 9), QColor(0, 128, 0));
    EXPECT_EQ(ColourAt(third, 15), QColor(0, 0, 255));
    const QTextBlock fourth = doc->findBlockByNumber(3);
    EXPECT_FALSE(ColourAt(fourth, 0).isValid()) << "plain words keep the view's colour";
    EXPECT_EQ(ColourAt(fourth, 7), QColor(255, 0, 0));
    // The block state is the scanner's range at the line's end; Qt hands it to the next block,
    // which is how the tag in block 0 reaches block 2.
    EXPECT_EQ(third.userState(), rsUnKnown);
    EXPECT_EQ(doc->findBlockByNumber(0).userState(), rsBraceComment);
}
