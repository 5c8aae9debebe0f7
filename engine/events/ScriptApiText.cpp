// Strings and text files. A text without a byte-order mark, and "ANSI", are
// UTF-8 here; bytes that do not decode fail the call instead of being
// replaced, and a file is only ever replaced whole.

#include "ScriptApiText.h"

#include "FileNameBytes.h"
#include "GlobalKinds.h"
#include "PathUtils.h"
#include "ScriptApiImpl.h"
#include "StringList.h"
#include "SysUtils.h"
#include "UniqueFd.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString ErrnoText(int e)
{
    return QString::fromLocal8Bit(strerror(e));
}

// Reads a regular file completely. On failure, missing separates "there is no such file" from "it
// is there but could not be read"; ScriptAppendTxtFile creates its output in the first case and
// gives up in the second. An unusable name and something that is not a regular file also count as
// missing. For an unusable name why stays untouched, so the binding has nothing to log.
bool ReadWholeFile(const QString& fileName, QByteArray& data, bool& missing, QString* why)
{
    missing = false;
    QByteArray path;
    if (!ApiPath(fileName, path)) {
        missing = true;
        return false;
    }
    TUniqueFd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        missing = fd.Get() < 0 ? errno == ENOENT || errno == ENOTDIR : true;
        if (why) *why = fd.Get() < 0 ? ErrnoText(errno) : QStringLiteral("not a file");
        return false;
    }
    data.clear();
    char buf[65536];
    // Reads until end of file instead of relying on the size from fstat, so a file that grows
    // meanwhile is still taken up to its end. A read interrupted by a signal is repeated.
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (why) *why = ErrnoText(errno);
            return false;
        }
        if (n == 0) break;
        data.append(buf, n);
    }
    return true;
}

// The byte-order mark is part of the result for every encoding but Utf8, so a file read with a
// mark and encoded again in the same encoding keeps it.
QByteArray EncodeText(const QString& text, TTextEncoding encoding)
{
    switch (encoding) {
    case TTextEncoding::Utf8Bom: return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case TTextEncoding::Utf16LE: {
        QStringEncoder enc(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
        return enc.encode(text);
    }
    case TTextEncoding::Utf16BE: {
        QStringEncoder enc(QStringConverter::Utf16BE, QStringConverter::Flag::WriteBom);
        return enc.encode(text);
    }
    case TTextEncoding::Utf8: break;
    }
    return text.toUtf8();
}

// Converts through iconv. out is filled only when the conversion succeeded in full.
bool EncodeUtf7(const QString& text, QByteArray& out, QString* why)
{
    iconv_t cd = iconv_open("UTF-7", "UTF-16LE");
    if (cd == iconv_t(-1)) {
        if (why) *why = QStringLiteral("UTF-7 is not available: ") + ErrnoText(errno);
        return false;
    }
    // The string's 16-bit units are handed over as raw bytes, two per unit. Calling them UTF-16LE
    // presumes a little-endian machine.
    QByteArray in(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    char* inp = in.data();
    size_t inLeft = size_t(in.size());
    out.clear();
    // Six bytes per 16-bit unit plus 4096 leave room for the whole result, so one pass is enough.
    // A lone "é" needs five bytes, "+AOk-", and gets 4102.
    QByteArray buf(4096 + in.size() * 3, Qt::Uninitialized);
    char* outp = buf.data();
    size_t outLeft = size_t(buf.size());
    // The second iconv call, without input, writes out what the converter still holds, such as the
    // end of an encoded run. Without it a text ending in a non-ASCII character could come out cut
    // short.
    bool ok = iconv(cd, &inp, &inLeft, &outp, &outLeft) != size_t(-1) &&
              iconv(cd, nullptr, nullptr, &outp, &outLeft) != size_t(-1);
    // The error text is taken before iconv_close, which may change errno.
    if (!ok && why) *why = QStringLiteral("UTF-7: ") + ErrnoText(errno);
    iconv_close(cd);
    if (ok) out = buf.left(buf.size() - qsizetype(outLeft));
    return ok;
}

// Fails at the first character above 0x7F instead of substituting one. out then holds the part
// before it, which the callers do not write.
bool EncodeAscii(const QString& text, QByteArray& out, QString* why)
{
    out.clear();
    out.reserve(text.size());
    for (QChar ch : text) {
        if (ch.unicode() > 0x7F) {
            if (why) *why = QStringLiteral("the text holds characters that ASCII has not");
            return false;
        }
        out.append(char(ch.unicode()));
    }
    return true;
}

QStringList SplitLines(const QString& text)
{
    TStringList l;
    l.SetText(text);
    QStringList out;
    for (int i = 0; i < l.Count(); ++i) out.append(l[i]);
    return out;
}

// Together with the process id this keeps the temporary names of simultaneous ReplaceFileDurably
// calls in one process apart.
std::atomic<unsigned> gTempCounter{0};

}  // namespace

bool DecodeTextFile(const QByteArray& bytes, QString& text, TTextEncoding& encoding, QString* why)
{
    QStringConverter::Encoding e = QStringConverter::Utf8;
    qsizetype skip = 0;
    encoding = TTextEncoding::Utf8;
    // The mark decides the encoding and is skipped, so it does not become part of the text: the
    // bytes FF FE 41 00 give "A" and Utf16LE.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        encoding = TTextEncoding::Utf8Bom;
        skip = 3;
    } else if (bytes.startsWith("\xFF\xFE")) {
        encoding = TTextEncoding::Utf16LE;
        e = QStringConverter::Utf16LE;
        skip = 2;
    } else if (bytes.startsWith("\xFE\xFF")) {
        encoding = TTextEncoding::Utf16BE;
        e = QStringConverter::Utf16BE;
        skip = 2;
    }
    // Stateless because the whole file is decoded in this one call: a UTF-8 sequence cut off at
    // the end is an error, not a remainder kept for a next call.
    QStringDecoder dec(e, QStringConverter::Flag::Stateless);
    text = dec.decode(QByteArrayView(bytes.constData() + skip, bytes.size() - skip));
    if (dec.hasError()) {
        if (why) *why = QStringLiteral("the file is not valid text in its encoding");
        return false;
    }
    return true;
}

// The order of steps carries the guarantee: write, set the mode, flush, close, rename, then flush
// the folder. Renaming before the data is flushed could leave an empty or partial file under the
// real name after a power loss.
bool ReplaceFileDurably(const QString& fileName, const QByteArray& bytes, QString* why)
{
    QByteArray target;
    if (!ApiPath(fileName, target)) {
        if (why) *why = QStringLiteral("invalid file name");
        return false;
    }
    const QString folder = ExtractFilePath(fileName);
    // The temporary file lies in the target's folder because rename works only within one file
    // system. For "/data/a.txt", process 1234 and counter 0 it is "/data/.a.txt.1234.0.tmp". The
    // numbers are filled in before the parts are joined, so a "%1" in the file name is left alone.
    const QString tempName = folder + QLatin1Char('.') + ExtractFileName(fileName) +
                             QStringLiteral(".%1.%2.tmp").arg(::getpid()).arg(gTempCounter.fetch_add(1));
    const QByteArray temp = NameToBytes(tempName);
    struct stat old {};
    const bool hadOld = ::stat(target.constData(), &old) == 0;
    if (hadOld && !S_ISREG(old.st_mode)) {
        if (why) *why = QStringLiteral("not a file");
        return false;
    }
    // O_EXCL makes the open fail if the name is already taken, so a leftover or foreign file is
    // not written into.
    TUniqueFd fd(::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd.Get() < 0) {
        if (why) *why = ErrnoText(errno);
        return false;
    }
    int err = 0;
    bool ok = WriteAll(fd.Get(), bytes.constData(), bytes.size(), err);
    // A replaced file keeps its permission bits; a new one gets 0666 less the umask.
    if (ok && hadOld && ::fchmod(fd.Get(), old.st_mode & 07777) != 0) err = errno, ok = false;
    if (ok && ::fdatasync(fd.Get()) != 0) err = errno, ok = false;
    // Release hands the descriptor over, so TUniqueFd does not close it a second time, and an
    // error reported by close still stops the rename.
    if (ok && ::close(fd.Release()) != 0) err = errno, ok = false;
    if (ok && ::rename(temp.constData(), target.constData()) != 0) err = errno, ok = false;
    // err was saved at the failing step because unlink may change errno.
    if (!ok) {
        ::unlink(temp.constData());
        if (why) *why = ErrnoText(err);
        return false;
    }
    // Flushing the folder makes the rename itself last. If that fails the answer is false,
    // although the new content is already in place. A folder that cannot be opened for this is
    // passed over.
    const QByteArray dir = NameToBytes(folder.isEmpty() ? QStringLiteral(".") : folder);
    TUniqueFd dirFd(::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.Get() >= 0 && ::fsync(dirFd.Get()) != 0) {
        if (why) *why = ErrnoText(errno);
        return false;
    }
    return true;
}

// Rewrites the output as a whole: its lines, then the input text as one more entry, joined with
// "\n" and encoded as the output was. A missing output is created as UTF-8 without a mark. The
// entry gets its own "\n", so an untrimmed input "c\n" ends the file with an empty line.
bool ScriptAppendTxtFile(const QString& inFileName, const QString& outFileName, bool trim, QString* why)
{
    QByteArray inBytes, outBytes;
    bool missing = false;
    if (!ReadWholeFile(inFileName, inBytes, missing, why)) return false;
    QString inText, outText;
    TTextEncoding inEnc, outEnc = TTextEncoding::Utf8;
    if (!DecodeTextFile(inBytes, inText, inEnc, why)) return false;
    QStringList lines;
    if (ReadWholeFile(outFileName, outBytes, missing, why)) {
        if (!DecodeTextFile(outBytes, outText, outEnc, why)) return false;
        lines = SplitLines(outText);
    } else if (!missing) {
        return false;
    }
    lines.append(trim ? Trim(inText) : inText);
    QString all;
    for (const QString& l : lines) all += l + QLatin1Char('\n');
    return ReplaceFileDurably(outFileName, EncodeText(all, outEnc), why);
}

// The source is read and encoded completely before the destination is touched, so both may be the
// same file, and text that does not fit the encoding leaves the destination as it was.
bool ScriptChangeTxtEncoding(const QString& source, const QString& destination, int encoding, QString* why)
{
    QByteArray bytes;
    bool missing = false;
    if (!ReadWholeFile(source, bytes, missing, why)) return false;
    QString text;
    TTextEncoding enc;
    if (!DecodeTextFile(bytes, text, enc, why)) return false;
    auto trimmedLines = [&text] {
        QString out;
        for (const QString& l : SplitLines(text)) out += Trim(l) + QLatin1Char('\n');
        return out;
    };
    QByteArray out;
    // Values not listed, 3 and 6 among them, write UTF-8 without a mark. 7 and 8 are ASCII and
    // UTF-8 with each line trimmed and ended by "\n".
    switch (encoding) {
    case 0: out = EncodeText(text, TTextEncoding::Utf8Bom); break;
    case 1:
        if (!EncodeUtf7(text, out, why)) return false;
        break;
    case 2: out = EncodeText(text, TTextEncoding::Utf16LE); break;
    case 4: out = EncodeText(text, TTextEncoding::Utf16BE); break;
    case 5:
        if (!EncodeAscii(text, out, why)) return false;
        break;
    case 7:
        if (!EncodeAscii(trimmedLines(), out, why)) return false;
        break;
    case 8: out = trimmedLines().toUtf8(); break;
    default: out = text.toUtf8(); break;
    }
    return ReplaceFileDurably(destination, out, why);
}

namespace {

// Positions count from 1: start 3 and count 2 of "abcdef" give "cd". A start below 1 is moved to 1
// without shortening count, so -2 and 3 give "abc". count is capped at the text's length before it
// is narrowed to qsizetype.
QString MidText(const QString& s, qint64 start, qint64 count)
{
    if (count <= 0) return QString();
    if (start < 1) start = 1;
    if (start > s.size()) return QString();
    return s.mid(qsizetype(start - 1), qsizetype(std::min<qint64>(count, s.size())));
}

}  // namespace

void BindScriptApiText(TApiBinder& bind)
{
    // Takes the low 32 bits as unsigned, so -1 becomes "4294967295".
    bind("UIntToStr", [](TScriptCall& c) { c.ResultStr(QString::number(quint32(c.Int(0)))); });
    bind("LeftStr", [](TScriptCall& c) { c.ResultStr(MidText(c.Str(0), 1, c.Int(1))); });
    bind("RightStr", [](TScriptCall& c) {
        const QString s = c.Str(0);
        const qint64 n = c.Int(1);
        c.ResultStr(n <= 0 ? QString() : s.right(qsizetype(std::min<qint64>(n, s.size()))));
    });
    bind("MidStr", [](TScriptCall& c) { c.ResultStr(MidText(c.Str(0), c.Int(1), c.Int(2))); });
    bind("PosEx", [](TScriptCall& c) {
        const QString sub = c.Str(0), s = c.Str(1);
        const qint64 offset = c.Int(2);
        if (sub.isEmpty() || offset < 1 || offset > s.size()) {
            c.ResultInt(0);
            return;
        }
        // indexOf counts from 0 and answers -1 for no match; adding 1 gives a position from 1, or
        // 0 for none. "b" in "abcb" from offset 3 gives 4.
        c.ResultInt(s.indexOf(sub, qsizetype(offset - 1)) + 1);
    });
    bind("psStringReplace", [](TScriptCall& c) {
        QString s = c.Str(0);
        const QString old = c.Str(1);
        // An empty search text is skipped because QString::replace would insert the new text
        // between the characters.
        if (!old.isEmpty()) s.replace(old, c.Str(2), Qt::CaseInsensitive);
        c.ResultStr(s);
    });
    bind("psDelimitedTextAsList", [](TScriptCall& c) {
        const QString delimiter = c.Str(0);
        QString text = c.Str(1);
        TStringList* list = c.ResultNewList();
        if (delimiter.isEmpty()) {
            list->Add(text);
            return;
        }
        // Ending the text with a delimiter lets the loop treat the last part like the others:
        // "a;b" and "a;b;" both give a and b, and "a;;b" gives an empty entry in the middle. An
        // empty text gives one empty entry.
        if (!text.endsWith(delimiter)) text += delimiter;
        qsizetype from = 0, at;
        while ((at = text.indexOf(delimiter, from)) >= 0) {
            list->Add(text.mid(from, at - from));
            from = at + delimiter.size();
        }
    });
    bind("psGetValidFilename", [](TScriptCall& c) { c.ResultStr(GetValidFilename(c.Str(0))); });
    bind("psAppendTxtFile", [](TScriptCall& c) {
        QString why;
        const bool ok = ScriptAppendTxtFile(c.Str(0), c.Str(1), c.Bool(2), &why);
        if (!ok && !why.isEmpty()) ApiLog(c, 3, QStringLiteral("psAppendTxtFile ") + c.Str(1) + QStringLiteral(": ") + why);
        c.ResultBool(ok);
    });
    bind("psChangeTxtEncoding", [](TScriptCall& c) {
        QString why;
        const bool ok = ScriptChangeTxtEncoding(c.Str(0), c.Str(1), int(c.Int(2)), &why);
        if (!ok && !why.isEmpty())
            ApiLog(c, 3, QStringLiteral("psChangeTxtEncoding ") + c.Str(1) + QStringLiteral(": ") + why);
        c.ResultBool(ok);
    });
}
