// Strings, lists and text files.
#include "ScriptApiText.h"
#include "support_ScriptApi.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class ScriptApiStrings : public ::testing::TestWithParam<TApiCase> {};

}  // namespace

TEST_P(ScriptApiStrings, Script)
{
    // The rows need no folder, so none is passed and the expected text is compared as it stands. A
    // row that gets a list in l frees it itself.
    const TApiCase& c = GetParam();
    TApiOutcome o = RunApi(QStringLiteral("var l: TStringList; i: Integer;\nbegin\n") + QString::fromUtf8(c.Script) +
                           QStringLiteral("\nend."));
    ASSERT_TRUE(o.Ran) << o.Error.toStdString();
    EXPECT_EQ(o.Out.toStdString(), std::string(c.Expected));
}

// Edge cases worth knowing: UIntToStr(-1) wraps to 2^32-1. MidStr takes a start of 0 as 1, while
// PosEx answers 0 for a start of 0, a start past the end or an empty search text. psStringReplace
// does not search its own insertions again, so 'aaa' becomes six letters and the call ends. When
// splitting, an inner empty field counts ('a;;b' gives 3), a trailing delimiter adds nothing
// ('a;b;' gives 2), an empty text gives one empty entry, and an empty delimiter leaves the text
// whole.
INSTANTIATE_TEST_SUITE_P(
    Rows, ScriptApiStrings,
    ::testing::Values(
        TApiCase{"UIntToStr", "Print(UIntToStr(0)); Print(UIntToStr(4294967295)); Print(UIntToStr(-1));",
                 "0;4294967295;4294967295;"},
        TApiCase{"LeftRightMidClamp",
                 "Print(LeftStr('abcdef', 2)); Print(LeftStr('abc', 10)); Print(LeftStr('abc', -1) + '|');"
                 "Print(RightStr('abcdef', 2)); Print(RightStr('abc', 10)); Print(RightStr('abc', 0) + '|');"
                 "Print(MidStr('abcdef', 2, 3)); Print(MidStr('abcdef', 0, 2)); Print(MidStr('abcdef', 5, 100));"
                 "Print(MidStr('abc', 4, 1) + '|'); Print(MidStr('abc', 2, -5) + '|');",
                 "ab;abc;|;ef;abc;|;bcd;ab;ef;|;|;"},
        TApiCase{"PosEx",
                 "Print(IntToStr(PosEx('b', 'abcabc', 1))); Print(IntToStr(PosEx('b', 'abcabc', 3)));"
                 "Print(IntToStr(PosEx('x', 'abc', 1))); Print(IntToStr(PosEx('a', 'abc', 0)));"
                 "Print(IntToStr(PosEx('c', 'abc', 4))); Print(IntToStr(PosEx('', 'abc', 1)));"
                 "Print(IntToStr(PosEx('c', 'abc', 3)));",
                 "2;5;0;0;0;0;3;"},
        TApiCase{"StringReplaceIgnoresCase",
                 "Print(psStringReplace('Foo fOO bar', 'foo', 'x')); Print(psStringReplace('abc', '', 'x'));"
                 "Print(psStringReplace('aaa', 'a', 'aa'));",
                 "x x bar;abc;aaaaaa;"},
        TApiCase{"DelimitedTextAsList",
                 "l := psDelimitedTextAsList(';', 'a;;b'); Print(IntToStr(l.Count) + ':' + l.CommaText); l.Free;"
                 "l := psDelimitedTextAsList(', ', 'x, y'); Print(IntToStr(l.Count) + ':' + l[0] + '|' + l[1]); l.Free;"
                 "l := psDelimitedTextAsList(';', ''); Print(IntToStr(l.Count) + ':' + l[0] + '|'); l.Free;"
                 "l := psDelimitedTextAsList(';', 'a;b;'); Print(IntToStr(l.Count)); l.Free;"
                 "l := psDelimitedTextAsList('', 'a;b'); Print(IntToStr(l.Count) + ':' + l[0]); l.Free;",
                 "3:a,,b;2:x|y;1:|;2;1:a;b;"},
        TApiCase{"ValidFilename", "Print(psGetValidFilename(' a\"*/:<>?\\|b.txt '));", "ab.txt;"}),
    [](const ::testing::TestParamInfo<TApiCase>& i) { return std::string(i.param.Name); });

namespace {

// Puts the mark FF FE before the text's 16-bit units, two bytes each. The units are copied in the
// machine's own byte order, so the bytes agree with the mark on a little-endian machine.
QByteArray Utf16LE(const QString& s)
{
    return QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
}

// Returns whether the script ran, so that the caller's ASSERT_TRUE can end the test; an ASSERT
// cannot be used in a function that returns a value. Callers interested only in the files leave
// out at null.
bool RunIn(const QString& statements, const TTempDir& dir, QString* out = nullptr)
{
    TApiOutcome o = RunApi("begin\n" + statements + "\nend.", nullptr, dir.Path());
    EXPECT_TRUE(o.Ran) << o.Error.toStdString();
    if (out) *out = o.Out;
    return o.Ran;
}

}  // namespace

TEST(ScriptApiTextFiles, AppendKeepsTheOutputsEncodingAndAddsOneEntry)
{
    TTempDir dir;
    // The blanks in front and the empty line at the end show what the third argument does: True
    // trims the entry to "new entry", False keeps it whole.
    dir.Write("in.txt", "  new entry\n\n");
    dir.Write("out8.txt", "first\nsecond\n");
    dir.Write("out16.txt", Utf16LE(QStringLiteral("eins\r\nzwei\r\n")));
    QString out;
    ASSERT_TRUE(RunIn("Print(B(psAppendTxtFile('%D%/in.txt', '%D%/out8.txt', True)));"
                    "Print(B(psAppendTxtFile('%D%/in.txt', '%D%/out16.txt', False)));"
                    "Print(B(psAppendTxtFile('%D%/in.txt', '%D%/fresh.txt', True)));"
                    "Print(B(psAppendTxtFile('%D%/none.txt', '%D%/fresh2.txt', True)));"
                    "Print(B(FileExists('%D%/fresh2.txt')));",
                    dir, &out));
    // The fourth call has no input file: it fails and must not create its output either, hence the
    // last F.
    EXPECT_EQ(out, "T;T;T;F;F;");
    EXPECT_EQ(ReadAll(dir.File("out8.txt")), "first\nsecond\nnew entry\n");
    // The file stays UTF-16 with one mark at its start, but its CRLF line ends come back as LF.
    // The untrimmed entry brings two line ends of its own and gets one more, which makes three.
    EXPECT_EQ(ReadAll(dir.File("out16.txt")), Utf16LE(QStringLiteral("eins\nzwei\n  new entry\n\n\n")));
    EXPECT_EQ(ReadAll(dir.File("fresh.txt")), "new entry\n");
}

TEST(ScriptApiTextFiles, BytesThatAreNotUtf8FailAndChangeNothing)
{
    TTempDir dir;
    dir.Write("bad.txt", "caf\xE9\n");  // a CP1252 byte: not UTF-8
    dir.Write("out.txt", "keep\n");
    // FF FE stands in the second line, not at the start, so it is no UTF-16 mark but two bytes
    // that UTF-8 does not allow.
    dir.Write("badout.txt", "ok\n\xFF\xFE\n");
    // Sound input, so the second call can fail only because of the output file's old content.
    dir.Write("good.txt", "fine");
    QString out;
    ASSERT_TRUE(RunIn("Print(B(psAppendTxtFile('%D%/bad.txt', '%D%/out.txt', False)));"
                    "Print(B(psAppendTxtFile('%D%/good.txt', '%D%/badout.txt', False)));"
                    "Print(B(psChangeTxtEncoding('%D%/bad.txt', '%D%/conv.txt', 2)));"
                    "Print(B(FileExists('%D%/conv.txt')));",
                    dir, &out));
    EXPECT_EQ(out, "F;F;F;F;");
    EXPECT_EQ(ReadAll(dir.File("out.txt")), "keep\n");
    EXPECT_EQ(ReadAll(dir.File("badout.txt")), "ok\n\xFF\xFE\n");
}

TEST(ScriptApiTextFiles, ChangeEncodingTable)
{
    TTempDir dir;
    // A hex escape in C++ runs on as long as hex digits follow. It ends here because a blank and
    // an "s" are none; a letter from a to f in that place would be swallowed.
    dir.Write("src.txt", "\xEF\xBB\xBF  K\xC3\xA4se  \nx\n");  // UTF-8 with a mark
    dir.Write("ascii.txt", "  plain  \nline\n");
    // Encoding is the number handed to the call and also names the output file, which keeps the
    // results of the rows apart.
    struct Row {
        int Encoding;
        const char* Source;
        QByteArray Expected;
    };
    const QString k = QStringLiteral("  K\u00e4se  \nx\n");
    // Big-endian by hand: after the mark FE FF each unit is written high byte first, so the umlaut
    // U+00E4 becomes 00 E4.
    QByteArray be("\xFE\xFF");
    for (QChar ch : k) be.append(char(ch.unicode() >> 8)).append(char(ch.unicode() & 0xFF));
    // Row 1 is UTF-7: the 16 bits of U+00E4, padded to 18, split into 000000 001110 010000, in
    // Base64 A, O, Q, written +AOQ-. Rows 7 and 8 trim each line, not just the text as a whole:
    // the blanks before the first line end are gone too. Rows 8 and 9 both write UTF-8 without a
    // mark, and only 8 trims.
    const Row rows[] = {
        {0, "src.txt", QByteArray("\xEF\xBB\xBF") + k.toUtf8()},
        {1, "src.txt", QByteArray("  K+AOQ-se  \nx\n")},
        {2, "src.txt", Utf16LE(k)},
        {4, "src.txt", be},
        {5, "ascii.txt", QByteArray("  plain  \nline\n")},
        {7, "ascii.txt", QByteArray("plain\nline\n")},
        {8, "src.txt", QByteArray("K\xC3\xA4se\nx\n")},
        {9, "src.txt", k.toUtf8()},
    };
    for (const Row& r : rows) {
        QString out;
        // arg() fills both places of %2 and leaves %D% alone, as no digit follows its percent
        // sign.
        ASSERT_TRUE(RunIn(QStringLiteral("Print(B(psChangeTxtEncoding('%D%/%1', '%D%/out%2.txt', %2)));")
                            .arg(QLatin1String(r.Source))
                            .arg(r.Encoding),
                        dir, &out));
        EXPECT_EQ(out, "T;") << r.Encoding;
        EXPECT_EQ(ReadAll(dir.File(QStringLiteral("out%1.txt").arg(r.Encoding))), r.Expected) << r.Encoding;
    }
    // ASCII cannot hold the umlaut: the call fails rather than writing "?".
    QString out;
    ASSERT_TRUE(RunIn("Print(B(psChangeTxtEncoding('%D%/src.txt', '%D%/lossy.txt', 5)));"
                    "Print(B(FileExists('%D%/lossy.txt')));"
                    "Print(B(psChangeTxtEncoding('%D%/none.txt', '%D%/x.txt', 0)));",
                    dir, &out));
    // The second F shows that the failed conversion left no output file; the third comes from a
    // source that does not exist.
    EXPECT_EQ(out, "F;F;F;");
}

TEST(ScriptApiTextFiles, TheOldFileIsReplacedWholeNeverRewrittenInPlace)
{
    TTempDir dir;
    dir.Write("in.txt", "added");
    const QString outFile = dir.Write("out.txt", "old line\n");
    ::chmod(QFile::encodeName(outFile).constData(), 0640);
    // A second name of the old file sees what a reader of it would see while
    // the new one is written: it must keep the old text to the end.
    ASSERT_EQ(::link(QFile::encodeName(outFile).constData(), QFile::encodeName(dir.File("seen.txt")).constData()), 0);
    // The second call reads and writes the same file, so its source must be read completely before
    // the new file takes over the name.
    ASSERT_TRUE(RunIn("psAppendTxtFile('%D%/in.txt', '%D%/out.txt', False);"
                    "psChangeTxtEncoding('%D%/out.txt', '%D%/out.txt', 0);",
                    dir));
    // Both names began as one file on disk. Writing in place would show through seen.txt;
    // replacing moves only the name out.txt to a new file.
    EXPECT_EQ(ReadAll(dir.File("seen.txt")), "old line\n");
    EXPECT_EQ(ReadAll(outFile), "\xEF\xBB\xBFold line\nadded\n");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(outFile).constData(), &st), 0);
    // The replacement is a new file, so the old permissions have to be carried over to it. The
    // mask drops the file type bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // No temporary file stays behind.
    QString out;
    ASSERT_TRUE(RunIn("Print(IntToStr(psCountFiles('%D%', '*', False)));", dir, &out));
    // in.txt, out.txt and seen.txt. The mask * also counts names that start with a dot, so a
    // hidden leftover would raise the number.
    EXPECT_EQ(out, "3;");
}
