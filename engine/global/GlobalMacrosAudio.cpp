/*
 * Expands the MP3 tag macros into text read from the file's own tags. ExpandMP3TagMacro looks at
 * the first ten bytes to pick the source: a leading "ID3" sends the token to FromID3v2, which
 * reads frames through TagLib, and anything else goes to ReadID3v1 and FromID3v1, which cut
 * fixed-width fields out of the last 128 bytes. The two sources are not merged, so a frame missing
 * from the ID3v2 tag stays empty even if an ID3v1 record has the value. Both paths end in
 * CleanTagValue.
 */
#include "GlobalMacrosAudio.h"

#include "Cp1252.h"
#include "GlobalMacros.h"
#include "RtlTypes.h"

#include <taglib/id3v1genres.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <QFile>
#include <QRegularExpression>

namespace {

// A code added here also needs a branch in FromID3v2 and in FromID3v1, otherwise it is accepted by
// IsTagMacro but expands to nothing.
const char* const TagCodes[] = {"%MST", "%MLA", "%MAT", "%MYR", "%MSG", "%MTN", "%MAC"};

QString ToQString(const TagLib::String& s)
{
    return QString::fromStdWString(s.toWString());
}

// Numbers outside 0 to 147 give an empty string, which GenreFromContentType takes as the sign of
// an unknown reference.
QString GenreName(int n)
{
    if (n < 0 || n > 147) return {};
    return ToQString(TagLib::ID3v1::genre(n));
}

// Looks at the first frame with this id and ignores repeats. With firstOnly a text frame holding
// several values yields just its first field, so a list of artists becomes one name.
QString TextFrame(const TagLib::ID3v2::Tag& tag, const char* id, bool firstOnly)
{
    const TagLib::ID3v2::FrameList& frames = tag.frameListMap()[id];
    if (frames.isEmpty()) return {};
    const TagLib::ID3v2::Frame* f = frames.front();
    if (firstOnly) {
        if (auto* t = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(f)) {
            const TagLib::StringList fields = t->fieldList();
            return fields.isEmpty() ? QString() : ToQString(fields.front());
        }
    }
    return ToQString(f->toString());
}

// The content type as written: the reader hands genre references back as
// bare numbers and "RX"/"CR", one field each.
QString ContentType(const TagLib::ID3v2::Tag& tag, int version)
{
    const TagLib::ID3v2::FrameList& frames = tag.frameListMap()["TCON"];
    if (frames.isEmpty()) return {};
    const auto* t = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frames.front());
    if (!t) return ToQString(frames.front()->toString());
    QString built;
    // Puts the parentheses back so that GenreFromContentType can tell references from text. In a
    // version 2.3 tag the fields "17" and "Hard" become "(17)Hard"; in 2.4 the same fields give
    // "(17)". A plain text field ends the loop.
    for (const TagLib::String& field : t->fieldList()) {
        const QString f = ToQString(field);
        bool isNumber = false;
        f.toInt(&isNumber);
        if (isNumber || f == QLatin1String("RX") || f == QLatin1String("CR")) {
            built += u'(' + f + u')';
            if (version >= 4) break;  // a version 2.4 list: the first entry alone
        } else {
            built += f;
            break;
        }
    }
    return built;
}

QString YearOf(const TagLib::ID3v2::Tag& tag, int version)
{
    const QString text = TextFrame(tag, "TDRC", false).trimmed();
    int digits = 0;
    while (digits < text.size() && text[digits].isDigit()) ++digits;
    // Without leading digits a 2.4 tag gives an empty year, older versions give "0".
    if (digits == 0) return version >= 4 ? QString() : QStringLiteral("0");
    // Going through a number drops leading zeros and the rest of a date: "2003-05-01" gives
    // "2003".
    return QString::number(text.left(digits).toInt());
}

QString FromID3v2(const QString& path, const QString& token)
{
    TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
    // The false argument makes TagLib return null instead of creating an empty tag. The tag
    // belongs to file, so it must not be used after this function returns.
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(false);
    if (!tag) return {};
    const int version = int(tag->header()->majorVersion());
    if (token == QLatin1String("%MST")) return TextFrame(*tag, "TIT2", false);
    if (token == QLatin1String("%MAT")) return TextFrame(*tag, "TALB", false);
    if (token == QLatin1String("%MLA")) return TextFrame(*tag, "TPE1", true);
    if (token == QLatin1String("%MAC")) return TextFrame(*tag, "TCOM", true);
    if (token == QLatin1String("%MYR")) return YearOf(*tag, version);
    if (token == QLatin1String("%MSG")) return GenreFromContentType(ContentType(*tag, version));
    if (token == QLatin1String("%MTN")) return TextFrame(*tag, "TRCK", false);
    return {};
}

QString V1Text(const QByteArray& tag, int offset, int length)
{
    QByteArray field = tag.mid(offset, length);
    // A short field is filled up after its text, so whatever follows the first zero byte is not
    // part of the value.
    const int nul = field.indexOf('\0');
    if (nul >= 0) field.truncate(nul);
    return Cp1252ToString(field).trimmed();
}

// The fixed 128-byte ID3v1 record at the end of the file; false without one.
bool ReadID3v1(QFile& file, QByteArray& tag)
{
    if (file.size() < 128 || !file.seek(file.size() - 128)) return false;
    tag = file.read(128);
    return tag.size() == 128 && tag.startsWith("TAG");
}

QString FromID3v1(const QByteArray& tag, const QString& token)
{
    if (token == QLatin1String("%MST")) return V1Text(tag, 3, 30);
    if (token == QLatin1String("%MLA")) return V1Text(tag, 33, 30);
    if (token == QLatin1String("%MAT")) return V1Text(tag, 63, 30);
    if (token == QLatin1String("%MYR")) return V1Text(tag, 93, 4);
    // ID3v1.1 keeps a track number in the last comment byte, marked by a zero byte before it. With
    // 0 at 125 and 7 at 126 the track is "7" and the comment shrinks to the 28 bytes from 97 to
    // 124. Indexing relies on ReadID3v1 having checked for 128 bytes.
    const bool v11 = tag[125] == '\0' && tag[126] != '\0';
    if (token == QLatin1String("%MAC")) return V1Text(tag, 97, v11 ? 28 : 30);
    if (token == QLatin1String("%MTN")) return v11 ? QString::number(quint8(tag[126])) : QString();
    // The unsigned cast keeps genres 128 to 147 positive where char is signed.
    if (token == QLatin1String("%MSG")) return GenreName(quint8(tag[127]));
    return {};
}

// Replaces one character by one blank, so the length stays the same: "AC/DC" becomes "AC DC".
QString CleanTagValue(QString s)
{
    for (QChar& c : s) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || u == u'"' || u == u'*' || u == u'+' || u == u'/' || u == u':' ||
            u == u'<' || u == u'>' || u == u'?' || u == u'\\' || u == u'|')
            c = u' ';
    }
    return s;
}

}  // namespace

bool IsTagMacro(const QString& code)
{
    for (const char* c : TagCodes)
        if (code.compare(QLatin1String(c), Qt::CaseInsensitive) == 0) return true;
    return false;
}

void ExpandMP3TagMacro(const QString& token, const QString& fileName, const QString& filePath, QString& value)
{
    if (!IsTagMacro(GetMacroToken(token))) return;
    if (fileName.size() < 4 || fileName.right(4).compare(QLatin1String(".mp3"), Qt::CaseInsensitive) != 0)
        return;
    // Clearing comes after both checks, so other tokens and other file types keep their value,
    // while a file without a usable tag ends up empty.
    value.clear();
    QString folder = filePath.trimmed();
    if (!folder.isEmpty() && !folder.endsWith(u'/')) folder += u'/';
    const QString path = folder + fileName;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    const QByteArray head = file.read(10);
    // The readers compare this whole token exactly, so one in another letter case or with a
    // parameter matches none of their branches.
    const QString whole = token.trimmed();
    try {
        if (head.size() == 10 && head.startsWith("ID3")) {
            // TagLib opens the file again by its path, so this handle is no longer needed.
            file.close();
            value = FromID3v2(path, whole);
        } else {
            QByteArray tag;
            if (ReadID3v1(file, tag)) value = FromID3v1(tag, whole);
        }
    } catch (...) {
        // A damaged tag leaves what was read so far.
    }
    value = CleanTagValue(value);
}

QString GenreFromContentType(const QString& contentType)
{
    if (!contentType.startsWith(u'(')) return contentType;
    QStringList names;
    int i = 0;
    while (i < contentType.size() && contentType[i] == u'(') {
        // A doubled parenthesis is the ID3v2 escape for text that begins with one, so decoding
        // stops and the rest is kept as written.
        if (contentType.mid(i, 2) == QLatin1String("((")) break;
        const int close = contentType.indexOf(u')', i + 1);
        if (close < 0) break;
        const QString ref = contentType.mid(i + 1, close - i - 1);
        QString name;
        if (ref == QLatin1String("RX")) {
            name = QStringLiteral("Remix");
        } else if (ref == QLatin1String("CR")) {
            name = QStringLiteral("Cover");
        } else {
            bool ok = false;
            const int n = ref.toInt(&ok);
            // toInt accepts a sign, but "+4" is not a genre reference, hence the extra tests.
            if (ok && !ref.startsWith(u'+') && !ref.startsWith(u'-')) name = GenreName(n);
        }
        // An unknown reference stays in the text instead of being dropped: "(4)(200)" gives "Disco
        // (200)".
        if (name.isEmpty()) break;
        names << name;
        i = close + 1;
    }
    QString built = names.join(u' ');
    const QString refinement = contentType.mid(i);
    const QString bare = QString(refinement).remove(QRegularExpression(QStringLiteral("^ +")));
    // The refinement is left out when it merely repeats the decoded names, whatever its letter
    // case: "(17)Rock" gives "Rock", but "(17)Hard" gives "Rock Hard".
    if (!bare.isEmpty() && bare.compare(built, Qt::CaseInsensitive) != 0) {
        if (!built.isEmpty() && !refinement.startsWith(u' ')) built += u' ';
        built += refinement;
    }
    return built;
}
