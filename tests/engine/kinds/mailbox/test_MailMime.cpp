// The MIME walk of a fetched message: which parts come out under which
// names, and the rules that keep a name from a message inside the folder.

#include "MailMime.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct TNameCase {
    const char* In;
    const char* Out;  // "" refused
};

// Only the last path component survives, with either kind of slash and outer spaces trimmed; what
// is then empty, "." or "..", or holds a control character, is refused.
TEST(MailMime, NamesFromAMessageStayInsideTheFolder)
{
    // The literal "a\x01" is split from "b.txt" because a hex escape would otherwise swallow the b
    // as one more digit.
    const TNameCase cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\x\\evil.exe", "evil.exe"},
        {"dir/", ""},
        {"..", ""},
        {".", ""},
        {"  ", ""},
        {"", ""},
        {"a\x01" "b.txt", ""},
        {"line\nbreak.txt", ""},
        {"/..", ""},
        {"  padded.txt  ", "padded.txt"},
    };
    for (const TNameCase& c : cases)
        EXPECT_EQ(SafeAttachmentName(QString::fromUtf8(c.In)), QString::fromUtf8(c.Out)) << c.In;
    // A NUL would end the C string in the table, so this name is built from a QChar.
    EXPECT_TRUE(SafeAttachmentName(QString(QChar(0)) + QStringLiteral("x")).isEmpty());
}

TEST(MailMime, LongNamesAreCutOnACharacterBoundary)
{
    // 200 two-byte characters: 400 bytes, cut to 255 would split one.
    const QString name = QString(200, QChar(0x00e9));
    // 255 bytes hold 127 whole two-byte characters, 254 bytes; the odd byte left over must stay
    // unused.
    const QString cut = SafeAttachmentName(name);
    EXPECT_LE(cut.toUtf8().size(), 255);
    EXPECT_EQ(cut, QString(127, QChar(0x00e9)));
    EXPECT_EQ(CutUtf8(QStringLiteral("abc"), 255), QStringLiteral("abc"));
}

class MailWalk : public ::testing::Test {
protected:
    // The counter is raised once for the path and then reused for the write, so both name the same
    // file and each message gets its own.
    QString Message(const QByteArray& data)
    {
        const QString path = t.File(QStringLiteral("m%1.eml").arg(++n));
        t.Write(QStringLiteral("m%1.eml").arg(n), data);
        return path;
    }
    // The parts the walk hands on: file name -> decoded bytes.
    bool Walk(const QString& file, const TMailSaveOptions& o, std::vector<std::pair<QString, QByteArray>>& out,
              QString& error, const TMailWalkLimits& limits = TMailWalkLimits())
    {
        TMailHeader h;
        return WalkMailMessage(
            file, o, h,
            [&](const TMailPart& p) {
                // One scratch file serves every part. O_TRUNC empties it each time, or a short
                // part would keep the tail of a longer one before it.
                const QString tmp = t.File(QStringLiteral("part"));
                const int fd = ::open(QFile::encodeName(tmp).constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
                QString e;
                const bool ok = p.Write(fd, e);
                ::close(fd);
                // Recorded before the result is returned, so the list keeps the order in which the
                // walk handed the parts on.
                out.emplace_back(p.FileName, ReadAll(tmp));
                return ok;
            },
            error, limits);
    }
    TTempDir t;
    int n = 0;
};

// The sender, subject and date here feed the file names expected below.
const QByteArray kHead = "From: A <a.b@example.org>\r\nSubject: Re: Order 12.5\r\nDate: Tue, 05 Mar 2024 14:07:09 +0000\r\n"
                         "MIME-Version: 1.0\r\n";

TEST_F(MailWalk, PartsComeOutByTheOptionsAndNamelessOnesGetTheMessageName)
{
    const QString file = Message(kHead +
                                 "Content-Type: multipart/mixed; boundary=x\r\n\r\n"
                                 "--x\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
                                 "--x\r\nContent-Type: image/png\r\nContent-Disposition: inline\r\n"
                                 "Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n"
                                 "--x\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
                                 "filename=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\nAwQF\r\n"
                                 "--x--\r\n");
    // The number is the Date header, 14:07:09 UTC on 5 March 2024, as seconds since 1970. Names
    // carry local time, so the expected stamp is converted too and the test holds in any time
    // zone.
    const QString stamp = QDateTime::fromSecsSinceEpoch(1709647629).toLocalTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    // The colon and the dot of the subject "Re: Order 12.5" are dropped from the name.
    const QString prefix = QStringLiteral("MSG") + stamp + QStringLiteral("_Re Order 125");
    // The image has no name of its own and is called part2 even when the text before it is not
    // saved, so the number is its place in the message, not among the saved files.
    struct TCase {
        bool Text, Parts, Attachments, SenderToAtt;
        QStringList Names;
    } cases[] = {
        {false, true, true, false, {prefix + "_part2.png", "a.bin"}},
        {true, false, true, false, {prefix + ".txt", "a.bin"}},
        {false, false, false, false, {}},
        {false, false, true, true, {"a.b@example.org_a.bin"}},
    };
    for (const TCase& c : cases) {
        TMailSaveOptions o;
        o.SaveTextBody = c.Text;
        o.SaveMsgParts = c.Parts;
        o.SaveAttachments = c.Attachments;
        o.AddSenderToAtt = c.SenderToAtt;
        std::vector<std::pair<QString, QByteArray>> out;
        QString error;
        ASSERT_TRUE(Walk(file, o, out, error)) << error.toStdString();
        QStringList names;
        for (const auto& [name, data] : out) names << name;
        EXPECT_EQ(names, c.Names);
        for (const auto& [name, data] : out) {
            if (name.endsWith(QLatin1String("a.bin"))) EXPECT_EQ(data, QByteArray("\x03\x04\x05", 3));
            // The length is given because these bytes start with a NUL, which would end a plain
            // literal at once.
            if (name.endsWith(QLatin1String(".png"))) EXPECT_EQ(data, QByteArray("\x00\x01\x02", 3));
            if (name.endsWith(QLatin1String(".txt"))) EXPECT_EQ(data, QByteArray("hello"));  // the line end before a boundary is the boundary's
        }
    }
}

TEST_F(MailWalk, NestingAndPartCountsAreCapped)
{
    QByteArray deep = kHead;
    const int levels = 40;
    // Each pass opens a multipart whose first part is the next multipart, so the headers of level
    // i+1 directly follow the boundary line of level i.
    for (int i = 0; i < levels; ++i) deep += "Content-Type: multipart/mixed; boundary=b" + QByteArray::number(i) + "\r\n\r\n--b" + QByteArray::number(i) + "\r\n";
    deep += "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"x\"\r\n\r\nx\r\n";
    // Closed from the innermost boundary outwards, b39 down to b0.
    for (int i = levels - 1; i >= 0; --i) deep += "--b" + QByteArray::number(i) + "--\r\n";
    QByteArray many = kHead + "Content-Type: multipart/mixed; boundary=m\r\n\r\n";
    for (int i = 0; i < 50; ++i)
        many += "--m\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"p" + QByteArray::number(i) + "\"\r\n\r\nx\r\n";
    many += "--m--\r\n";
    // The 40 levels and 50 parts each break one limit: 32 for depth, 20 for parts. The error text
    // tells which one stopped the walk.
    TMailWalkLimits limits;
    limits.MaxDepth = 32;
    limits.MaxParts = 20;
    std::vector<std::pair<QString, QByteArray>> out;
    QString error;
    EXPECT_FALSE(Walk(Message(deep), TMailSaveOptions(), out, error, limits));
    EXPECT_TRUE(error.contains(QLatin1String("nested"))) << error.toStdString();
    // Walk appends to the list and never empties it, so it is cleared before each new count.
    out.clear();
    EXPECT_FALSE(Walk(Message(many), TMailSaveOptions(), out, error, limits));
    EXPECT_TRUE(error.contains(QLatin1String("parts"))) << error.toStdString();
    // Parts handed on before the limit struck may stay in the list, but no more than the limit
    // allows.
    EXPECT_LE(out.size(), 20u);
    // Within the limits both walk through.
    limits.MaxDepth = 64;
    limits.MaxParts = 100;
    out.clear();
    EXPECT_TRUE(Walk(Message(deep), TMailSaveOptions(), out, error, limits)) << error.toStdString();
    // The 40 containers are not handed on themselves; only the attachment at the bottom comes out.
    EXPECT_EQ(out.size(), 1u);
}

}  // namespace
