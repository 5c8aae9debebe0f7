// The script scanner: tokens, their kinds and the range carried between
// lines, and the highlighter drawing them into a document.
#include "SynDWSSyn.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {

using K = TSynDWSSyn;

// Uses the kind as an index, so the names must stay in the order of TTokenKind. A kind inserted
// into the enum without a name here would shift the names behind it.
QString KindName(TSynDWSSyn::TTokenKind kind)
{
    static const char* const names[] = {"asm",     "comment", "ident", "key",   "null", "number", "space",
                                        "string",  "symbol",  "other", "float", "hex",  "direc",  "char"};
    return QString::fromLatin1(names[kind]);
}

// "kind:text" of every token but blanks, line by line, the range carried on.
QStringList Scan(const QStringList& lines, int* endRange = nullptr)
{
    TSynDWSSyn syn;
    QStringList out;
    // -1 is also the state Qt reports for a text block that has none yet, so the first line starts
    // as it would in a document.
    int range = -1;
    for (const QString& line : lines) {
        // Hands the scanner what the line before left open, such as a comment or a property
        // declaration. Each line is otherwise scanned on its own.
        syn.SetRange(range);
        syn.SetLine(line);
        int guard = 0;
        // The first Next() moves to the first token, so an empty line gives none and only passes
        // its range on.
        for (syn.Next(); !syn.GetEol(); syn.Next()) {
            EXPECT_GT(syn.TokenLen(), 0) << line.toStdString();
            EXPECT_LE(syn.TokenPos() + syn.TokenLen(), line.size());
            // Each token takes at least one character, so a line can't have more tokens than
            // characters. A scanner that stands still is reported here instead of hanging the test
            // run.
            if (++guard > line.size() + 1) {
                ADD_FAILURE() << "no progress in " << line.toStdString();
                break;
            }
            if (syn.TokenKind() != K::tkSpace) out << KindName(syn.TokenKind()) + QLatin1Char(':') + syn.Token();
        }
        // Read only after the whole line was scanned, because the state at its end is what counts
        // for the next one.
        range = syn.Range();
    }
    if (endRange) *endRange = range;
    return out;
}

// Name becomes part of the test's name, so it may hold only letters, digits and underscores and
// must differ from the other cases.
struct TScanCase {
    const char* Name;
    QStringList Lines;
    QStringList Tokens;
};

class ScanTable : public ::testing::TestWithParam<TScanCase> {};

TEST_P(ScanTable, TokensAndKinds)
{
    EXPECT_EQ(Scan(GetParam().Lines), GetParam().Tokens);
}

// Built from a QChar, because a plain C string would end at the NUL and come out empty.
const QString kNul = QString(QChar(0));
// Takes two UTF-16 units, D835 and DC9C. The scanner has to join them before it asks whether this
// is a letter, or the identifier would break in the middle.
const QString kAstral = QString::fromUcs4(U"\U0001D49C");  // MATHEMATICAL SCRIPT CAPITAL A, a letter
const QString kAstralSymbol = QString::fromUcs4(U"\U0001F600");  // an emoji, not a letter

// Each row gives lines and the tokens expected from them. Some rules to keep: "&" turns the key
// word after it into a name, "read" is a key word only inside a property, and "1..9" must not take
// the first dot into the number. A sign belongs to a number only after the exponent, so 1.5e-3 is
// one token and 1-2 three. A text in single quotes ends with its line, while double quotes and #'
// go on into the next. Each kind of comment is closed only by its own end mark.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanTable,
    ::testing::Values(
        TScanCase{"AmpersandKeyword", {"&begin Begin"}, {"symbol:&", "ident:begin", "key:Begin"}},
        TScanCase{"PropertyRead",
                  {"property X: Integer read FX write FX;", "read := 1;"},
                  {"key:property", "ident:X", "symbol::", "ident:Integer", "key:read", "ident:FX", "key:write",
                   "ident:FX", "symbol:;", "ident:read", "symbol::=", "number:1", "symbol:;"}},
        TScanCase{"PropertyKeywordAcrossComment",
                  {"property P: T { note", "} read FP;"},
                  {"key:property", "ident:P", "symbol::", "ident:T", "comment:{ note", "comment:}", "key:read",
                   "ident:FP", "symbol:;"}},
        TScanCase{"Range", {"1..9"}, {"number:1", "symbol:..", "number:9"}},
        TScanCase{"Float", {"x:=1.5e-3+2"}, {"ident:x", "symbol::=", "float:1.5e-3", "symbol:+", "number:2"}},
        TScanCase{"SignOnlyAfterExponent", {"1-2"}, {"number:1", "symbol:-", "number:2"}},
        TScanCase{"BraceCommentAcrossLines",
                  {"a { open", "still begin", "} b"},
                  {"ident:a", "comment:{ open", "comment:still begin", "comment:}", "ident:b"}},
        TScanCase{"AsmBlock",
                  {"asm mov eax, 5 (* c *) { d } end; x"},
                  {"key:asm", "asm:mov", "asm:eax", "asm:,", "asm:5", "comment:(* c *)", "comment:{ d }", "key:end",
                   "symbol:;", "ident:x"}},
        TScanCase{"AsmCommentAcrossLines",
                  {"asm (* a", "b *) nop", "end"},
                  {"key:asm", "comment:(* a", "comment:b *)", "asm:nop", "key:end"}},
        TScanCase{"Directive", {"{$I inc} {x}"}, {"direc:{$I inc}", "comment:{x}"}},
        TScanCase{"SlashComments",
                  {"a // rest *)", "/* one", "*) still */ b"},
                  {"ident:a", "comment:// rest *)", "comment:/* one", "comment:*) still */", "ident:b"}},
        TScanCase{"AnsiCommentNotClosedBySlash",
                  {"(* a */ b", "c *) d"},
                  {"comment:(* a */ b", "comment:c *)", "ident:d"}},
        TScanCase{"Strings",
                  {"'it''s' 'open", "x"},
                  {"string:'it''s'", "string:'open", "ident:x"}},
        TScanCase{"DoubleQuotedAcrossLines",
                  {"s := \"a \"\" b", "c\" ;"},
                  {"ident:s", "symbol::=", "string:\"a \"\" b", "string:c\"", "symbol:;"}},
        TScanCase{"CharCodes", {"#13#$0A #'multi", "line' $FF"},
                  {"char:#13", "char:#$0A", "string:#'multi", "string:line'", "hex:$FF"}},
        TScanCase{"Symbols",
                  {"a<=b<>c>=d:=e@@f(.g.)|"},
                  {"ident:a", "symbol:<=", "ident:b", "symbol:<>", "ident:c", "symbol:>=", "ident:d", "symbol::=",
                   "ident:e", "symbol:@@", "ident:f", "symbol:(.", "ident:g", "symbol:.", "symbol:)", "other:|"}},
        TScanCase{"Del", {QString(QChar(127)) + "x"}, {QStringLiteral("other:") + QChar(127), "ident:x"}},
        TScanCase{"NulInsideLine", {"a" + kNul + "b"}, {"ident:a", "ident:b"}},
        TScanCase{"NulInsideComment", {"{ a" + kNul + "b }"}, {"comment:{ a" + kNul + "b }"}},
        TScanCase{"NonAsciiIdentifier", {"Größe := 1"}, {"ident:Größe", "symbol::=", "number:1"}},
        TScanCase{"AstralLetterIdentifier",
                  {"x" + kAstral + "y " + kAstralSymbol},
                  {"ident:x" + kAstral + "y", "other:" + kAstralSymbol}},
        TScanCase{"LoneSurrogate",
                  {QStringLiteral("a") + QChar(0xD800) + "b"},
                  {"ident:a", QStringLiteral("other:") + QChar(0xD800), "ident:b"}},
        TScanCase{"LongSIsNoKeyword",
                  {QString::fromUtf8("\u017Fhl shl SHL"), QString::fromUtf8("brea\u212A")},
                  {QString::fromUtf8("ident:\u017Fhl"), "key:shl", "key:SHL", QString::fromUtf8("ident:brea\u212A")}},
        TScanCase{"CaretAndFriends",
                  {"p^!%?[\\]`~}"},
                  {"ident:p", "symbol:^", "symbol:!", "symbol:%", "symbol:?", "symbol:[", "symbol:\\", "symbol:]",
                   "symbol:`", "symbol:~", "symbol:}"}}),
    [](const ::testing::TestParamInfo<TScanCase>& info) { return std::string(info.param.Name); });

TEST(SynDWSSyn, EveryKeywordInAnyAsciiCaseAndNoOther)
{
    const QStringList words = QStringLiteral(
        "abstract and array as asm begin break case cdecl class const constructor contains continue deprecated "
        "destructor div do downto else end ensure except exit export exports external final finalization finally "
        "for forward function helper if implementation implements implies in inherited initialization inline "
        "interface is lambda lazy library message method mod new nil not object of old on operator or overload "
        "override pascal partial private procedure program property protected public published raise record "
        "register reintroduce repeat require resourcestring sar sealed set shl shr static step then to try type "
        "unit until uses var virtual while xor")
                                  .split(QLatin1Char(' '));
    // Guards the list itself: a word lost while editing it would otherwise go untested without
    // notice.
    ASSERT_EQ(words.size(), 95);
    for (const QString& w : words) {
        EXPECT_TRUE(TSynDWSSyn::IsKeyword(w)) << w.toStdString();
        EXPECT_TRUE(TSynDWSSyn::IsKeyword(w.toUpper())) << w.toStdString();
        EXPECT_FALSE(TSynDWSSyn::IsKeyword(w + QLatin1Char('x'))) << w.toStdString();
        // Replaces the last letter by U+212A, the Kelvin sign, which Unicode lower-cases to "k".
        // "break" would then still match if the comparison used Unicode rules instead of ASCII
        // ones.
        EXPECT_FALSE(TSynDWSSyn::IsKeyword(w.left(w.size() - 1) + QChar(0x212A))) << w.toStdString();
    }
    // These words count only inside a property declaration, which the second argument stands for.
    // Elsewhere they are ordinary names.
    for (const char* p : {"default", "index", "read", "stored", "write"}) {
        EXPECT_FALSE(TSynDWSSyn::IsKeyword(QString::fromLatin1(p)));
        EXPECT_TRUE(TSynDWSSyn::IsKeyword(QString::fromLatin1(p).toUpper(), true));
    }
    // Begins with "write", so it would be caught if only the start of a word were compared.
    EXPECT_FALSE(TSynDWSSyn::IsKeyword(QStringLiteral("writeln")));
}

TEST(SynDWSSyn, HashOfLongWordsStaysInTheTable)
{
    // Long words overflow the product: the slot must still be in range.
    QString word;
    // Tests each length from 1 to 200 with characters from 0xFFFF down to 0xFF38, so that the hash
    // meets large values at many lengths. A result of 389 or more would point past the table.
    for (int i = 0; i < 200; ++i) {
        word += QChar(ushort(0xFFFF - i));
        EXPECT_LT(TSynDWSSyn::HashKey(word.constData(), int(word.size())), 389u);
    }
    EXPECT_FALSE(TSynDWSSyn::IsKeyword(word));
}

// Qt keeps one int for each text block, so that number has to carry both the open comment and the
// fact that a property declaration is going on.
TEST(SynDWSSyn, RangeSurvivesTheBlockState)
{
    int range = 0;
    Scan({"property X: T { c"}, &range);
    TSynDWSSyn syn;
    // A new scanner gets nothing but the number. It must know from this alone that it stands in a
    // brace comment and inside a property.
    syn.SetRange(range);
    EXPECT_EQ(syn.RangeState(), K::rsBor);
    EXPECT_TRUE(syn.InProperty());
    Scan({"x /* c"}, &range);
    EXPECT_EQ(Scan({"x /* c", "*) */ y"}), (QStringList{"ident:x", "comment:/* c", "comment:*) */", "ident:y"}));
    syn.SetRange(-1);
    EXPECT_EQ(syn.RangeState(), K::rsUnknown);
    // A number that fits no known state falls back to rsUnknown, as -1 does, instead of being
    // taken for a range.
    syn.SetRange(0x7fff);
    EXPECT_EQ(syn.RangeState(), K::rsUnknown);
}

TEST(SynDWSSyn, TextWithLineEndsGoesOnInsideTheConstruct)
{
    const QString text = QStringLiteral("{ a\r\nb } c\nd");
    // The line ends inside the text split the comment into two tokens but don't close it, so "b }"
    // is still a comment. They don't show in the list themselves, because Scan leaves out blanks.
    EXPECT_EQ(Scan({text}), (QStringList{"comment:{ a", "comment:b }", "ident:c", "ident:d"}));
}

TEST(SynDWSSyn, AttributesAndNames)
{
    TSynDWSSyn syn;
    EXPECT_EQ(syn.KeyAttri.fontWeight(), QFont::Bold);
    EXPECT_EQ(syn.CommentAttri.foreground().color(), QColor(0, 128, 0));
    EXPECT_TRUE(syn.CommentAttri.fontItalic());
    EXPECT_EQ(syn.AsmAttri.foreground().color(), QColor(128, 0, 0));
    EXPECT_EQ(syn.StringAttri.foreground().color(), QColor(0, 0, 255));
    EXPECT_EQ(syn.Attribute(K::tkUnknown).foreground().color(), QColor(0, 0, 128));
    EXPECT_EQ(syn.DirecAttri.foreground().color(), QColor(0, 128, 128));
    // The plain name has no blank and the friendly one does, so the two must not be exchanged.
    EXPECT_EQ(TSynDWSSyn::AttributeName(K::tkKey), QStringLiteral("ReservedWord"));
    EXPECT_EQ(TSynDWSSyn::AttributeFriendlyName(K::tkKey), QStringLiteral("Reserved Word"));
    EXPECT_EQ(TSynDWSSyn::AttributeName(K::tkDirec), QStringLiteral("Preprocessor"));
    EXPECT_EQ(TSynDWSSyn::LanguageName(), QStringLiteral("ObjectPascal"));
}

// The format the highlighter gave the character at column col of line.
QTextCharFormat FormatAt(QTextDocument& doc, int line, int col)
{
    const QTextBlock block = doc.findBlockByNumber(line);
    for (const QTextLayout::FormatRange& r : block.layout()->formats())
        if (col >= r.start && col < r.start + r.length) return r.format;
    // Without a matching range this is a default format, neither bold nor italic, so the checks
    // for key words and comments fail as they should on uncoloured text.
    return QTextCharFormat();
}

TEST(SynDWSHighlighter, OpeningBraceRecoloursTheFollowingLinesAndClosingItRestoresThem)
{
    QPlainTextEdit edit;
    TSynDWSSyn syn;
    // The document owns the highlighter as its parent, so there is no delete here.
    auto* hl = new TSynDWSHighlighter(syn, edit.document());
    edit.setPlainText(QStringLiteral("begin\n  x := 1;\nend."));
    // Colours the document at once, so the first check doesn't depend on a later turn of the event
    // loop.
    hl->rehighlight();
    QTextDocument& doc = *edit.document();
    EXPECT_EQ(FormatAt(doc, 2, 0).fontWeight(), QFont::Bold);
    QTextCursor c(doc.findBlockByNumber(0));
    c.insertText(QStringLiteral("{"));
    EXPECT_TRUE(FormatAt(doc, 2, 0).fontItalic());
    EXPECT_TRUE(FormatAt(doc, 1, 7).fontItalic());
    c.insertText(QStringLiteral("}"));
    EXPECT_EQ(FormatAt(doc, 2, 0).fontWeight(), QFont::Bold);
    // Column 7 of "  x := 1;" is the digit 1, which gets the number colour back after having been
    // part of the comment.
    EXPECT_EQ(FormatAt(doc, 1, 7).foreground().color(), QColor(0, 0, 255));
}

}  // namespace
