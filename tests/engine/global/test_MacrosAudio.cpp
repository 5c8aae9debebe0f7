/*
 * Checks that the %M codes read song data from MP3 tags and that a content type becomes a readable
 * genre. Helpers build tags byte by byte, the fixture writes them into a temporary folder, and one
 * token at a time is expanded. A value set to empty and a value left untouched are different
 * outcomes and are kept apart throughout. One test goes through the destination and folder
 * expanders, which take the tags from the source file on disk.
 */
#include "GlobalMacros.h"
#include "GlobalMacrosAudio.h"
#include "RtlTypes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <QFile>

namespace {

// A few silent MPEG-1 layer III frames, so the files look like audio.
QByteArray Audio()
{
    // An unpadded frame at 128 kbit/s and 44.1 kHz has 144 * 128000 / 44100 bytes, rounded down to
    // 417. With another length the next header would not sit where a reader expects it.
    QByteArray frame(417, '\0');
    frame[0] = char(0xFF);
    frame[1] = char(0xFB);
    frame[2] = char(0x90);
    return frame.repeated(3);
}

// Sync-safe numbers carry seven bits per byte, so a size byte never reaches 0xFF. In four bytes
// 300 becomes 00 00 02 2C sync-safe and 00 00 01 2C plain.
QByteArray BigEndian(quint32 v, int bytes, bool syncSafe)
{
    QByteArray r;
    for (int i = bytes - 1; i >= 0; --i) r += char(syncSafe ? (v >> (7 * i)) & 0x7F : (v >> (8 * i)) & 0xFF);
    return r;
}

// An ID3v2.2 or 2.3 tag written byte by byte (the library writes 2.3 and 2.4 only,
// and rewrites content types on the way).
QByteArray HandTag(int version, const QList<std::pair<QByteArray, QByteArray>>& frames)
{
    QByteArray body;
    for (const auto& [id, text] : frames) {
        // The encoding byte counts as frame data: the 7 characters of "A/B: C?" give size 8.
        const QByteArray data = '\0' + text;  // ISO-8859-1
        if (version == 2)
            body += id + BigEndian(data.size(), 3, false) + data;
        else
            body += id + BigEndian(data.size(), 4, false) + QByteArray(2, '\0') + data;
    }
    return QByteArray("ID3") + char(version) + '\0' + '\0' + BigEndian(body.size(), 4, true) + body;
}

// The block must be 128 bytes (3 + 30 + 30 + 30 + 4 + 30 + 1) and must end the file, because
// readers look for it at a fixed distance from the end. A nonzero track shortens the comment to 28
// bytes and uses the two freed bytes for a zero and the number, which marks ID3v1.1.
QByteArray V1Tag(const char* title, const char* comment, int track, int genre)
{
    QByteArray t("TAG");
    auto field = [&](const QByteArray& s, int len) { t += s.left(len).leftJustified(len, '\0'); };
    field(title, 30);
    field("Artist1", 30);
    field("Album1", 30);
    field("1987", 4);
    field(comment, track ? 28 : 30);
    if (track) t += '\0' + QByteArray(1, char(track));
    t += char(genre);
    return t;
}

class MacroAudio : public ::testing::Test {
protected:
    // Starts from a marker text, so a caller can tell an untouched value from one set to empty.
    QString Tag(const QString& token, const QString& name)
    {
        QString value = "unchanged";
        ExpandMP3TagMacro(token, name, Dir.Path(), value);
        return value;
    }
    TTempDir Dir;
};

}  // namespace

TEST_F(MacroAudio, Id3v23Frames)
{
    Dir.Write("song.MP3", HandTag(3, {{"TIT2", "A/B: C?"},
                                      {"TALB", "Album"},
                                      {"TPE1", "Lead/Second"},
                                      {"TCOM", "Composer"},
                                      {"TYER", "1999"},
                                      {"TCON", "(4)(RX)"},
                                      {"TRCK", "3/12"}}) +
                              Audio());
    // "/", ":" and "?" become one blank apiece, which is why two blanks follow the B. A range or a
    // lower-case code empties the value, while a code of another family leaves it alone.
    const std::pair<const char*, const char*> cases[] = {
        {"%MST", "A B  C "}, {"%MAT", "Album"},       {"%MLA", "Lead Second"}, {"%MAC", "Composer"},
        {"%MYR", "1999"},    {"%MSG", "Disco Remix"}, {"%MTN", "3 12"},        {"%MST:1-3:", ""},
        {"%mst", ""},        {"%SFN", "unchanged"},
    };
    for (const auto& [token, expected] : cases) EXPECT_EQ(Tag(token, "song.MP3"), expected) << token;
}

TEST_F(MacroAudio, Id3v22UsesThreeLetterFrames)
{
    Dir.Write("old.mp3", HandTag(2, {{"TT2", "Old Title"}, {"TCO", "(17)Rock"}, {"TRK", "5"}}) + Audio());
    EXPECT_EQ(Tag("%MST", "old.mp3"), "Old Title");
    EXPECT_EQ(Tag("%MSG", "old.mp3"), "Rock");
    EXPECT_EQ(Tag("%MTN", "old.mp3"), "5");
    EXPECT_EQ(Tag("%MYR", "old.mp3"), "0");  // missing year of a 2.2 tag
    EXPECT_EQ(Tag("%MAT", "old.mp3"), "");
}

TEST_F(MacroAudio, Id3v24WrittenByTheLibrary)
{
    const QString path = Dir.Write("new.mp3", Audio());
    {
        // The inner scope closes the file before the macros read it.
        TagLib::MPEG::File f(QFile::encodeName(path).constData(), false);
        TagLib::ID3v2::Tag* tag = f.ID3v2Tag(true);
        tag->setTitle(TagLib::String("Grüße \"live\" *", TagLib::String::UTF8));
        // The tag takes ownership of a frame in addFrame and deletes it, so it is not freed here.
        auto* date = new TagLib::ID3v2::TextIdentificationFrame("TDRC", TagLib::String::UTF8);
        date->setText("2001-05-12");
        tag->addFrame(date);
        auto* artists = new TagLib::ID3v2::TextIdentificationFrame("TPE1", TagLib::String::UTF16);
        artists->setText(TagLib::StringList().append("First").append("Second"));
        tag->addFrame(artists);
        tag->setGenre("Jazz");
        ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4));
    }
    EXPECT_EQ(Tag("%MST", "new.mp3"), QString::fromUtf8("Grüße  live   "));
    EXPECT_EQ(Tag("%MYR", "new.mp3"), "2001");
    EXPECT_EQ(Tag("%MLA", "new.mp3"), "First");
    EXPECT_EQ(Tag("%MSG", "new.mp3"), "Jazz");
    EXPECT_EQ(Tag("%MTN", "new.mp3"), "");
}

TEST_F(MacroAudio, Id3v1AndId3v11)
{
    Dir.Write("v11.mp3", Audio() + V1Tag("T\xe9l\xe9", "Remark", 7, 17));
    EXPECT_EQ(Tag("%MST", "v11.mp3"), QString::fromUtf8("Télé"));  // system code page text
    EXPECT_EQ(Tag("%MTN", "v11.mp3"), "7");
    EXPECT_EQ(Tag("%MAC", "v11.mp3"), "Remark");
    EXPECT_EQ(Tag("%MYR", "v11.mp3"), "1987");
    EXPECT_EQ(Tag("%MSG", "v11.mp3"), "Rock");
    EXPECT_EQ(Tag("%MLA", "v11.mp3"), "Artist1");
    // The 30 characters fill the field, leaving no zero byte that could announce a track number.
    // Genre 255 means none.
    Dir.Write("v10.mp3", Audio() + V1Tag("T", "A comment of thirty characters", 0, 255));
    EXPECT_EQ(Tag("%MAC", "v10.mp3"), "A comment of thirty characters");
    EXPECT_EQ(Tag("%MTN", "v10.mp3"), "");
    EXPECT_EQ(Tag("%MSG", "v10.mp3"), "");
}

TEST_F(MacroAudio, UntaggedDamagedAndMissingFiles)
{
    Dir.Write("plain.mp3", Audio());
    for (const char* t : {"%MST", "%MAT", "%MLA", "%MAC", "%MYR", "%MSG", "%MTN"})
        EXPECT_EQ(Tag(t, "plain.mp3"), "") << t;
    Dir.Write("tiny.mp3", "ID");
    EXPECT_EQ(Tag("%MST", "tiny.mp3"), "");
    // A header that promises more than the file holds.
    Dir.Write("cut.mp3", QByteArray::fromHex("4944330300007f7f7f7f") + "TIT2" +
                             QByteArray::fromHex("000000200000") + "abc");
    // The tag claims 268435455 bytes and its title frame 32, with three present. The title is
    // empty, not partial, and nothing is thrown.
    EXPECT_EQ(Tag("%MST", "cut.mp3"), "");
    Dir.Write("song.wav", HandTag(3, {{"TIT2", "x"}}));
    EXPECT_EQ(Tag("%MST", "song.wav"), "unchanged");
    // The extension decides first: a missing .mp3 throws, while a missing .wav leaves the value
    // alone.
    EXPECT_THROW(Tag("%MST", "missing.mp3"), EFileError);
    EXPECT_EQ(Tag("%MST", "missing.wav"), "unchanged");
}

TEST_F(MacroAudio, ExpandersReadTagsOfTheSourceFile)
{
    Dir.Write("in/a/song.mp3", HandTag(3, {{"TPE1", "Band"}, {"TALB", "../Up"}}) + Audio());
    const QString base = Dir.Path() + "/in/";
    const QString folder = Dir.Path() + "/in/a/";
    EXPECT_EQ(ExpandDestMacros("%MLA - %SFN", base, folder, "song.mp3", "", 0, nullptr), "Band - song.mp3");
    EXPECT_EQ(ExpandDestMacros("%MLA", base, folder, "song.wav", "", 0, nullptr), "%MLA");
    // The renamed name feeds the name macros, the source name the tags.
    EXPECT_EQ(ExpandPathMacros("%MLA/%MAT/%SFW", true, base, folder, "song.mp3", "renamed.wav", 0, nullptr),
              "Band/.. Up/renamed/");
}

TEST(MacroGenre, ContentTypes)
{
    // A known number in brackets becomes its name, and text behind it is added unless it repeats
    // that name, ignoring case and leading blanks. The names end at 147, so "(148)" stays as it
    // is, and "(999)x" is kept whole.
    const std::pair<const char*, const char*> cases[] = {
        {"(17)", "Rock"},
        {"(17)Rock", "Rock"},
        {"Jazz", "Jazz"},
        {"(4)(RX)", "Disco Remix"},
        {"(CR)", "Cover"},
        {"(17)Hard Rock", "Rock Hard Rock"},
        {"(17) rock", "Rock"},
        {"(999)x", "(999)x"},
        {"((Paren", "((Paren"},
        {"(0)(147)", "Blues Synthpop"},
        {"(148)", "(148)"},
        {"(", "("},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(GenreFromContentType(in), out) << in;
}
