/*
 * Computes checksums of files, reads expected ones from companion files and writes such
 * companions. An algorithm index picks a table row, and that row supplies the hash kind, the digit
 * count, the extension and the mask that the other functions work with. The computing path streams
 * the file through a hash object and turns the digest into hexadecimal text; the reading path
 * decodes the companion, splits it into lines and tokens and looks for the line that names the
 * data file. Writing expands a tail template and goes through a temporary file. The only shared
 * data is the constant table, and failures come back as results and messages.
 */
#include "GlobalChecksums.h"
#include "FileNameBytes.h"
#include "UniqueFd.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Cp1252.h"
#include "GlobalDebug.h"
#include "SysUtils.h"

namespace {

// The position of a row is its index: ChecksumAlgorithm uses the number as an array subscript and
// does not look at the Index field. A row inserted in the middle would therefore shift the meaning
// of stored indexes. HexDigits is twice the digest length in bytes (20 bytes of SHA1 give 40) and
// is what ReadCrcFromFile accepts as a checksum token.
constexpr TChecksumAlgorithm Algorithms[] = {
    {0, "SHA1", THashKind::Sha1, 40, ".sha1", "*.sha1"},
    {1, "SHA256", THashKind::Sha256, 64, ".sha256", "*.sha256"},
    {2, "SHA384", THashKind::Sha384, 96, ".sha384", "*.sha384"},
    {3, "SHA512", THashKind::Sha512, 128, ".sha512", "*.sha512"},
    {4, "MD4", THashKind::Md4, 32, ".md4", "*.md4"},
    {5, "MD5", THashKind::Md5, 32, ".md5", "*.md5"},
    {6, "Tiger", THashKind::Tiger, 48, ".tiger", "*.tiger"},
    {7, "RipeMD-128", THashKind::Ripemd128, 32, ".ripemd128", "*.ripemd128"},
    {8, "RipeMD-160", THashKind::Ripemd160, 40, ".ripemd160", "*.ripemd160"},
    {9, "CRC32", THashKind::Crc32, 8, ".sfv", "*.sfv"},
    {10, "Haval", THashKind::Haval, 64, ".haval", "*.haval"},
};
// Must stay the position of the CRC32 row, since the name-first line format and the quieter trace
// both hang on it.
constexpr int SfvIndex = 9;

QString ErrnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// A regular file (or a link to one); names are handled as bytes.
bool IsRegularFile(const QString& fileName)
{
    struct stat st;
    return ::stat(NameToBytes(fileName).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads a whole file of at most maxSize bytes; false (errorText) when it cannot.
bool ReadSmallFile(const QString& fileName, qint64 maxSize, QByteArray& data, QString& errorText)
{
    TUniqueFd fd(::open(NameToBytes(fileName).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    // The short circuit matters for the message: when open fails, fstat is not called and errno
    // still tells why open failed.
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0) {
        errorText = ErrnoText(errno);
        return false;
    }
    if (st.st_size > maxSize) {
        errorText = QStringLiteral("file too large");
        return false;
    }
    data.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            errorText = ErrnoText(errno);
            return false;
        }
        if (got == 0) return true;
        data.append(buffer, got);
        // Counted again while reading, because the file may grow after fstat or report a smaller
        // size than it delivers. A file of exactly maxSize bytes is still accepted.
        if (data.size() > maxSize) {
            errorText = QStringLiteral("file too large");
            return false;
        }
    }
}

// Writes data under a new hidden name beside fileName and renames it into
// place, so a reader never sees half a file.
bool WriteFileInPlace(const QString& fileName, const QByteArray& data)
{
    const QByteArray path = NameToBytes(fileName);
    // Without a slash this is -1, so left(0) gives an empty folder and mid(0) the whole name, and
    // the temporary file lands in the current directory.
    const qsizetype slash = path.lastIndexOf('/');
    QByteArray temp;
    TUniqueFd fd;
    for (int tries = 0; tries < 100 && fd.Get() < 0; ++tries) {
        // The temporary file sits in the target's own folder because rename cannot cross file
        // systems. For "/d/a.sha1", process 1234 and the first try the name is
        // "/d/.a.sha1.crc-ya-0". Cutting the original name to 200 bytes leaves room for the
        // additions within the usual limit of 255 bytes per name.
        temp = path.left(slash + 1) + '.' + path.mid(slash + 1).left(200) + ".crc-" +
               QByteArray::number(qulonglong(::getpid()), 36) + '-' + QByteArray::number(tries, 36);
        fd.Reset(::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
        // Only a name that is already taken is worth another try; O_EXCL makes sure that an
        // existing file is not opened and overwritten.
        if (fd.Get() < 0 && errno != EEXIST) return false;
    }
    if (fd.Get() < 0) return false;
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t w = ::write(fd.Get(), p, size_t(left));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
            fd.Reset();
            ::unlink(temp.constData());
            return false;
        }
        // A write may take fewer bytes than offered, so the loop goes on with the rest.
        p += w;
        left -= w;
    }
    // Close is checked before the rename because some file systems report a failed write only
    // then. A file that may be incomplete must not take the final name.
    if (fd.Close() != 0 || ::rename(temp.constData(), path.constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

// Checks length and digits only. MD4, MD5 and RipeMD-128 all have 32 digits, so the token cannot
// tell them apart; the companion's extension has to.
bool IsHexToken(const QString& token, int digits)
{
    if (token.size() != digits) return false;
    for (QChar c : token) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'))) return false;
    }
    return true;
}

// Companion text: a byte-order mark selects UTF-8 or UTF-16; without one the
// text is UTF-8 when it is valid UTF-8, else code page 1252 (files written by
// Windows installations).
QString DecodeCompanion(const QByteArray& bytes)
{
    if (auto enc = QStringConverter::encodingForData(bytes)) {
        QStringDecoder dec(*enc);  // drops the mark itself
        return dec(bytes);
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works lazily: the conversion to QString runs it, so hasError has a meaning only
    // after this line. Stateless mode makes a sequence cut off at the end count as an error too,
    // instead of being kept for a next call.
    QString text = utf8(bytes);
    if (!utf8.hasError()) return text;
    return Cp1252ToString(bytes);
}

// Splits at runs of blanks, tabs and other characters up to 0x20, so no empty tokens arise and an
// empty line gives an empty list.
QStringList Tokens(const QString& line)
{
    QStringList out;
    int i = 0;
    const int n = line.size();
    while (i < n) {
        while (i < n && line[i].unicode() <= 0x20) ++i;
        const int start = i;
        while (i < n && line[i].unicode() > 0x20) ++i;
        if (i > start) out << line.mid(start, i - start);
    }
    return out;
}

// One pass over the template: a replaced value is never scanned again.
QString ExpandTail(const QString& tmpl, const QString& name, const QString& folderWithDelim)
{
    QString folderNoDelim = folderWithDelim;
    // The root folder "/" keeps its slash, or %DFD would become empty; "/data/" becomes "/data".
    if (folderNoDelim.size() > 1 && folderNoDelim.endsWith(QLatin1Char('/'))) folderNoDelim.chop(1);
    QString out;
    for (int i = 0; i < tmpl.size();) {
        // A tag is the percent sign and three letters in either case, so four characters must be
        // left. With the name "a.bin", "%cws*%DFN" becomes " *a.bin". An unknown tag is copied
        // character by character and stays as it was.
        if (tmpl[i] == QLatin1Char('%') && i + 4 <= tmpl.size()) {
            const QString tag = tmpl.mid(i + 1, 3).toUpper();
            const QString* value = nullptr;
            static const QString blank(QLatin1Char(' '));
            if (tag == QLatin1String("CWS"))
                value = &blank;
            else if (tag == QLatin1String("DFN"))
                value = &name;
            else if (tag == QLatin1String("DFD"))
                value = &folderNoDelim;
            else if (tag == QLatin1String("DFP"))
                value = &folderWithDelim;
            if (value) {
                out += *value;
                i += 4;
                continue;
            }
        }
        out += tmpl[i++];
    }
    return out;
}

QString StripExtension(const QString& name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last extension goes: "a.tar.gz" becomes "a.tar". A dot in first place does not
    // count, so ".profile" keeps its name instead of becoming empty.
    return dot > 0 ? name.left(dot) : name;
}

}  // namespace

const TChecksumAlgorithm* ChecksumAlgorithm(int algorithm)
{
    if (algorithm < 0 || algorithm >= int(std::size(Algorithms))) return nullptr;
    return &Algorithms[algorithm];
}

bool HashFile(const QString& fileName, THashKind kind, QByteArray& digest, QString& errorText,
              bool* openFailed)
{
    digest.clear();
    errorText.clear();
    // Stays true through the open, the type check and the lock, so a locked file is reported as a
    // failure to open. It turns false just before the hash object is created.
    if (openFailed) *openFailed = true;
    TUniqueFd fd(::open(NameToBytes(fileName).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.Get() < 0) {
        errorText = ErrnoText(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) {
        errorText = ErrnoText(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        errorText = QStringLiteral("not a regular file");
        return false;
    }
    // A writer that announces itself with an exclusive lock keeps us from
    // hashing a file half-way through being written.
    if (::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0) {
        errorText =
            errno == EWOULDBLOCK ? QStringLiteral("file is locked by another process") : ErrnoText(errno);
        return false;
    }
    if (openFailed) *openFailed = false;
    auto hash = CreateHash(kind);
    if (!hash) {
        errorText = QStringLiteral("hash not available: ") + HashKindName(kind);
        return false;
    }
    ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> buffer(1 << 20);
    // The size taken at opening bounds the loop, so bytes appended later are not hashed. An empty
    // file skips the loop and yields the hash of no data.
    qint64 left = st.st_size;
    while (left > 0) {
        const size_t want = size_t(std::min<qint64>(left, qint64(buffer.size())));
        const ssize_t got = ::read(fd.Get(), buffer.data(), want);
        if (got < 0) {
            if (errno == EINTR) continue;
            errorText = ErrnoText(errno);
            return false;
        }
        // End of file before the expected size means the file was truncated meanwhile; a digest of
        // the part read would look like a valid one.
        if (got == 0) {
            errorText = QStringLiteral("file became shorter while it was read");
            return false;
        }
        hash->Update(buffer.data(), size_t(got));
        left -= got;
    }
    digest = hash->Final();
    return true;
}

QString GetCrcFromFile(bool debug, const QString& fileName, int algorithm, bool& error, QString& algName)
{
    // Set first, so that each early return reports failure without further work.
    error = true;
    algName.clear();
    if (!IsRegularFile(fileName)) return QString();
    DebugLog(debug, QStringLiteral("GetCrcFromFile ") + fileName);

    const TChecksumAlgorithm* alg = ChecksumAlgorithm(algorithm);
    // An index outside the table falls back to MD5 here, whereas ReadCrcFromFile and WriteCrcFile
    // refuse it.
    const THashKind kind = alg ? alg->Kind : THashKind::Md5;
    algName = QString::fromLatin1(alg ? alg->Name : "MD5");

    QByteArray digest;
    QString message;
    bool openFailed = false;
    if (!HashFile(fileName, kind, digest, message, &openFailed)) {
        // Failures and results of the CRC32 index are left out of the trace; only the line at the
        // start is written for it.
        if (algorithm != SfvIndex) {
            DebugLog(debug, QStringLiteral("GetCrcFromFile ") + fileName +
                                (openFailed ? QStringLiteral(" , create filestream exception error: ")
                                            : QStringLiteral(" , exception error: ")) +
                                message);
        }
        return QString();
    }
    // 64 bytes give 128 digits, the longest checksum in the table, so the cut shortens none of
    // them.
    const QString checksum = HashToHex(digest.left(64));
    if (algorithm != SfvIndex)
        DebugLog(debug, QStringLiteral("GetCrcFromFile ") + fileName + " Checksum: " + checksum);
    error = Trim(checksum).isEmpty();
    return checksum;
}

QString ReadCrcFromFile(bool debug, const QString& fileName, int algorithm, bool& error, QString& extension,
                        QStringList* report, bool* unusable)
{
    error = true;
    if (unusable) *unusable = false;
    extension.clear();
    const TChecksumAlgorithm* alg = ChecksumAlgorithm(algorithm);
    if (!alg) return QString();
    extension = QString::fromLatin1(alg->Extension);
    const QString companion = fileName + extension;
    // A missing companion ends here with error true and unusable false, which lets the caller tell
    // it from a garbled one.
    if (!IsRegularFile(companion)) return QString();
    DebugLog(debug, QStringLiteral("ReadCrcFromFile ") + companion);

    // Companions are small; one that is not is no companion of ours.
    constexpr qint64 MaxCompanionSize = 16 << 20;
    QByteArray raw;
    QString msg;
    if (!ReadSmallFile(companion, MaxCompanionSize, raw, msg)) {
        DebugLog(debug, QStringLiteral("ReadCrcFromFile ") + fileName + " , exception error: " + msg);
        if (report) *report << companion + QStringLiteral(": ") + msg;
        return QString();
    }
    const QString text = DecodeCompanion(raw);

    // Each line holds a checksum of the algorithm's length: the first such
    // token, or for SFV the last token of the line (the name comes first).
    // The line that names the data file wins; otherwise exactly one
    // checksum line must be there.
    const QString dataName = fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1);
    const bool sfv = algorithm == SfvIndex;
    QStringList found;
    QString named;
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = Trim(lines[i]);
        if (line.isEmpty() || (sfv && line.startsWith(QLatin1Char(';')))) continue;
        const QStringList tokens = Tokens(line);
        int at = -1;
        if (sfv) {
            // For a plain line such as "a.bin 1A2B3C4D" the last token is the checksum.
            if (IsHexToken(tokens.last(), alg->HexDigits)) {
                at = int(tokens.size()) - 1;
            } else if (line.startsWith(dataName + QLatin1Char(' '), Qt::CaseInsensitive) ||
                       line.startsWith(dataName + QLatin1Char('\t'), Qt::CaseInsensitive)) {
                // The name, then the checksum, then a tail of our own template.
                const QStringList rest = Tokens(line.mid(dataName.size()));
                if (!rest.isEmpty() && IsHexToken(rest.first(), alg->HexDigits))
                    at = int(tokens.indexOf(rest.first(), Tokens(dataName).size()));
            }
        } else {
            // Words before the checksum do no harm: in "MD5 (a.bin) = " followed by 32 digits, the
            // token at position 3 is taken.
            for (int t = 0; t < tokens.size() && at < 0; ++t)
                if (IsHexToken(tokens[t], alg->HexDigits)) at = t;
        }
        if (at < 0) {
            const QString msg = companion + QStringLiteral(", line ") + QString::number(i + 1) +
                                QStringLiteral(" holds no ") + QString::fromLatin1(alg->Name) +
                                QStringLiteral(" checksum, skipped");
            DebugLog(debug, QStringLiteral("ReadCrcFromFile ") + msg);
            if (report) *report << msg;
            continue;
        }
        const QString checksum = tokens[at].toUpper();
        // Kept even when the line names another file or none, since the count decides below
        // whether a sole checksum may be used. Two lines with equal checksums count as two.
        found << checksum;
        for (int t = 0; t < tokens.size(); ++t) {
            if (t == at) continue;
            QString name = tokens[t];
            // The star before a name is the binary-mode sign that checksum tools write, not a part
            // of the name.
            if (name.startsWith(QLatin1Char('*'))) name.remove(0, 1);
            // The first line that names the file wins; later ones do not replace its checksum.
            if (name.compare(dataName, Qt::CaseInsensitive) == 0 && named.isEmpty()) named = checksum;
        }
        // A name holding blanks: compare the rest of the line as a whole.
        if (named.isEmpty() && tokens.size() > 2) {
            QString rest = sfv ? Trim(line.left(line.lastIndexOf(tokens[at])))
                               : Trim(line.mid(line.indexOf(tokens[at]) + tokens[at].size()));
            if (rest.startsWith(QLatin1Char('*'))) rest = Trim(rest.mid(1));
            if (rest.compare(dataName, Qt::CaseInsensitive) == 0) named = checksum;
        }
    }
    QString result = named;
    // A sole checksum is taken even if its line names no file or a different one, so a companion
    // holding just the digits works.
    if (result.isEmpty() && found.size() == 1) result = found.first();
    if (result.isEmpty() && found.size() > 1) {
        const QString msg = companion + QStringLiteral(" holds several checksums and none names ") + dataName;
        DebugLog(debug, QStringLiteral("ReadCrcFromFile ") + msg);
        if (report) *report << msg;
    }
    error = result.isEmpty();
    // An empty or blank companion is an error but not unusable. One with text and no usable
    // checksum is both.
    if (unusable) *unusable = error && !Trim(text).isEmpty();
    DebugLog(debug, QStringLiteral("ReadCrcFromFile ") + companion + " Checksum: " + result);
    return result;
}

bool WriteCrcFile(const QString& checksum, const QString& eolTemplate, int algorithm, const QString& fileName,
                  bool replaceFileExt, bool lowerCase)
{
    const TChecksumAlgorithm* alg = ChecksumAlgorithm(algorithm);
    if (!alg) return false;
    const int slash = fileName.lastIndexOf(QLatin1Char('/'));
    const QString folder = fileName.left(slash + 1);
    // With replaceFileExt the companion of "a.txt" is "a.sha1" rather than "a.txt.sha1", and %DFN
    // stands for the shortened name as well.
    QString name = fileName.mid(slash + 1);
    if (replaceFileExt) name = StripExtension(name);
    const QString crc = lowerCase ? checksum.toLower() : checksum;
    const QString companion = folder + name + QString::fromLatin1(alg->Extension);

    const QByteArray path = NameToBytes(companion);
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link in this place is removed while its
    // target stays untouched.
    if (::lstat(path.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return false;
        // Links are left out because chmod would follow them and change the mode of the target.
        if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR) &&
            ::chmod(path.constData(), st.st_mode | S_IWUSR) != 0)
            return false;
        if (::unlink(path.constData()) != 0) return false;
    }
    const QString tail = ExpandTail(eolTemplate, name, folder);
    // SFV puts the name first, as in "a.bin 1A2B3C4D"; the other formats begin with the checksum
    // and get a name only through the template, for instance "%CWS*%DFN". ReadCrcFromFile expects
    // the same two orders.
    const QString line =
        (algorithm == SfvIndex ? name + QLatin1Char(' ') + crc : crc) + tail + QStringLiteral("\r\n");
    // The name in the line keeps its bytes, as the file system holds them.
    return WriteFileInPlace(companion, NameToBytes(line));
}

bool GetChecksumFileMask(const QString& maskText, int algorithm, QString& mask)
{
    mask.clear();
    const TChecksumAlgorithm* alg = ChecksumAlgorithm(algorithm);
    if (!alg) return false;
    // The mask is filled in whether or not the text contains it, so it can be used after a false
    // result; only an unknown index leaves it empty.
    mask = QString::fromLatin1(alg->Mask);
    return Trim(maskText).contains(mask, Qt::CaseSensitive);
}
