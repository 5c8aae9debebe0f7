/*
 * Overwrites a file in place with a sequence of passes and then removes it. Each eraser runs
 * PrepareErase, its passes and FinishErase in that order, and a failed step skips the remaining
 * passes but not FinishErase, which closes the descriptor. PrepareErase sets the sizes and the
 * buffer that the fill and write steps share. The fill steps change only the buffer; the write
 * steps bring it to the file.
 */
#include "SecureDelete.h"
#include "FileNameBytes.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr qint32 kMaxBuffer = 65536;
// Larger reported blocks (some network file systems) are not worth more memory.
constexpr qint32 kMaxCluster = 1 << 24;

QString ErrnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// The row order matters: the Gutmann eraser uses rows 0 to 2 in one step and all six rows in a
// later one.
const quint8 kTriples[6][3] = {{0x92, 0x49, 0x24}, {0x49, 0x24, 0x92}, {0x24, 0x92, 0x49},
                               {0x6D, 0xB6, 0xDB}, {0xB6, 0xDB, 0x6D}, {0xDB, 0x6D, 0xB6}};

}  // namespace

TSDBaseObject::TSDBaseObject(const QString& fileName) : EraseFileName(fileName) {}

TSDBaseObject::~TSDBaseObject()
{
    if (EraseHandle >= 0) ::close(EraseHandle);
}

bool TSDBaseObject::Fail(const QString& text)
{
    // The first message is kept, so a later close or remove error cannot hide the cause. The
    // result is always false, which lets callers return it directly.
    if (FLastError.isEmpty()) FLastError = text;
    return false;
}

bool TSDBaseObject::PrepareErase()
{
    if (EraseFileName.trimmed().isEmpty()) return Fail(QStringLiteral("No file name"));
    EraseFileName = AbsoluteName(EraseFileName);
    const QByteArray path = NameToBytes(EraseFileName);
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
    const int fd = ::open(path.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return Fail(QStringLiteral("Cannot open ") + EraseFileName + QStringLiteral(": ") + ErrnoText(errno));
    // Stored before the checks below, so that FinishErase or the destructor closes the descriptor
    // when one of them refuses the file.
    EraseHandle = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Fail(QStringLiteral("Cannot read ") + EraseFileName + QStringLiteral(": ") + ErrnoText(errno));
    if (!S_ISREG(st.st_mode)) return Fail(EraseFileName + QStringLiteral(" is not a regular file"));
    if (st.st_nlink > 1)
        return Fail(EraseFileName + QStringLiteral(" has ") + QString::number(qulonglong(st.st_nlink)) +
                    QStringLiteral(" hard links; overwriting it would destroy the other names' data"));
    // Non-blocking mode was needed for the open alone; the passes write in blocking mode.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    qint64 cluster = 0;
    struct statvfs vfs {};
    if (::fstatvfs(fd, &vfs) == 0) cluster = qint64(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
    if (cluster <= 0) cluster = qint64(st.st_blksize);
    if (cluster <= 0) cluster = kEraseDefaultClusterSize;
    EraseClusterSize = qint32(qMin<qint64>(cluster, kMaxCluster));

    EraseFileSize = qint64(st.st_size);
    // Rounded up to whole clusters: 10000 bytes with 4096-byte clusters make 3 clusters, so a pass
    // writes 12288 bytes and covers the rest of the last cluster too. An empty file has 0
    // clusters.
    EraseClusterCount = qint32(EraseFileSize / EraseClusterSize + (EraseFileSize % EraseClusterSize ? 1 : 0));
    // At least one cluster per buffer, also for clusters above 64 KiB.
    EraseBufferClusters = qMax<qint32>(1, kMaxBuffer / EraseClusterSize);
    // Clusters of 4096 bytes give 16 per buffer, 65536 bytes; a 1 MiB cluster gives a buffer of
    // one cluster. The cap on the cluster size keeps the product within qint32.
    EraseBufferSize = EraseBufferClusters * EraseClusterSize;
    EraseBuffer = QByteArray(EraseBufferSize, '\0');
    ErasePassCount = 0;
    return true;
}

void TSDBaseObject::FillPattern(quint8 value)
{
    std::memset(EraseBuffer.data(), value, size_t(EraseBuffer.size()));
}

void TSDBaseObject::FillTriplePattern(quint8 a, quint8 b, quint8 c)
{
    char* p = EraseBuffer.data();
    const quint8 t[3] = {a, b, c};
    for (qint32 i = 0; i < EraseBuffer.size(); ++i) p[i] = char(t[i % 3]);
}

void TSDBaseObject::FillRandom(qint32 count)
{
    // The generator is seeded anew on each call, so every buffer of a random pass gets its own
    // sequence.
    QRandomGenerator gen(quint32(QDateTime::currentMSecsSinceEpoch()) ^
                         QRandomGenerator::system()->generate());
    char* p = EraseBuffer.data();
    const qint32 n = qMin<qint32>(count, EraseBuffer.size());
    for (qint32 i = 0; i < n; ++i) p[i] = char(gen.bounded(255));
}

bool TSDBaseObject::WriteAll(const char* data, qint64 length)
{
    // A write may take fewer bytes than asked for, so the loop goes on from where it stopped. An
    // interrupted call is repeated, and a result of 0 counts as an I/O error, since repeating it
    // might never end.
    while (length > 0) {
        const ssize_t w = ::write(EraseHandle, data, size_t(length));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0)
            return Fail(QStringLiteral("Write error on ") + EraseFileName + QStringLiteral(": ") +
                        ErrnoText(w < 0 ? errno : EIO));
        // Set after any successful write, even a partial one, because FinishErase must then remove
        // the file whatever happens later.
        FTouched = true;
        EraseBytesWritten += quint64(w);
        data += w;
        length -= w;
    }
    return true;
}

bool TSDBaseObject::WriteClusters(bool random)
{
    if (::lseek(EraseHandle, 0, SEEK_SET) != 0)
        return Fail(QStringLiteral("Seek error on ") + EraseFileName + QStringLiteral(": ") +
                    ErrnoText(errno));
    EraseBytesWritten = 0;
    qint64 remaining = EraseClusterCount;
    // The comparison is strict, so the last buffer, full or not, is left to the code below. With
    // 16 clusters per buffer, 40 clusters make two full buffers and a rest of 8; exactly 16 skip
    // the loop and are all rest. The rest therefore never exceeds the buffer.
    while (remaining > EraseBufferClusters) {
        if (random) FillRandom(EraseBufferSize);
        if (!WriteAll(EraseBuffer.constData(), EraseBufferSize)) return false;
        remaining -= EraseBufferClusters;
    }
    const qint64 rest = remaining * EraseClusterSize;
    if (random) FillRandom(qint32(rest));
    if (rest > 0 && !WriteAll(EraseBuffer.constData(), rest)) return false;
    const quint64 expected = quint64(EraseClusterCount) * quint64(EraseClusterSize);
    if (EraseBytesWritten != expected)
        return Fail(QStringLiteral("Short pass on ") + EraseFileName + QStringLiteral(": ") +
                    QString::number(EraseBytesWritten) + QStringLiteral(" of ") + QString::number(expected) +
                    QStringLiteral(" bytes"));
    // The pass must be on the device before the next one overwrites it.
    if (::fdatasync(EraseHandle) != 0)
        return Fail(QStringLiteral("Flush error on ") + EraseFileName + QStringLiteral(": ") +
                    ErrnoText(errno));
    ++ErasePassCount;
    if (OnPassWritten) OnPassWritten(ErasePassCount);
    return true;
}

bool TSDBaseObject::WritePass()
{
    return WriteClusters(false);
}

bool TSDBaseObject::WriteRandomPass()
{
    return WriteClusters(true);
}

bool TSDBaseObject::FinishErase(bool ok)
{
    const bool opened = EraseHandle >= 0;
    if (opened) {
        // A failed close turns a good result into a failure; after an earlier failure it is not
        // reported.
        if (::close(EraseHandle) != 0 && ok) {
            ok = Fail(QStringLiteral("Close error on ") + EraseFileName + QStringLiteral(": ") +
                      ErrnoText(errno));
        }
        // Cleared so that the destructor does not close the same descriptor number again.
        EraseHandle = -1;
    }
    EraseBuffer.clear();
    // Untouched files stay where they are; an overwritten one goes in any case.
    if (opened && (ok || FTouched)) {
        if (::unlink(NameToBytes(EraseFileName).constData()) != 0)
            ok = Fail(QStringLiteral("Cannot remove ") + EraseFileName + QStringLiteral(": ") +
                      ErrnoText(errno));
    }
    // A file removed after a failed pass still gives false: removal alone does not make the erase
    // a success.
    return ok;
}

bool TSDZeroErase::EraseFile()
{
    EraseTotalPasses = 1;
    bool ok = PrepareErase();
    if (ok) {
        FillPattern(0x00);
        ok = WritePass();
    }
    return FinishErase(ok);
}

bool TSDDodErase::EraseFile()
{
    EraseTotalPasses = 7;
    bool ok = PrepareErase();
    // Six passes alternate 0x00 and 0xFF, starting with 0x00; the random pass after them makes the
    // seven announced.
    for (int i = 0; ok && i < 6; ++i) {
        FillPattern(i % 2 ? 0xFF : 0x00);
        ok = WritePass();
    }
    if (ok) ok = WriteRandomPass();
    return FinishErase(ok);
}

bool TSDGutmannErase::EraseFile()
{
    // Must match the steps below: 4 random, 2 single bytes, 3 triples, 16 repeated bytes, 6
    // triples and 4 random make 35.
    EraseTotalPasses = 35;
    bool ok = PrepareErase();
    for (int i = 0; ok && i < 4; ++i) ok = WriteRandomPass();
    for (quint8 v : {quint8(0x55), quint8(0xAA)}) {
        if (!ok) break;
        FillPattern(v);
        ok = WritePass();
    }
    for (int t = 0; ok && t < 3; ++t) {
        FillTriplePattern(kTriples[t][0], kTriples[t][1], kTriples[t][2]);
        ok = WritePass();
    }
    // v is an int because a quint8 would wrap past 0xFF and the loop would never end.
    for (int v = 0x00; ok && v <= 0xFF; v += 0x11) {
        FillPattern(quint8(v));
        ok = WritePass();
    }
    for (int t = 0; ok && t < 6; ++t) {
        FillTriplePattern(kTriples[t][0], kTriples[t][1], kTriples[t][2]);
        ok = WritePass();
    }
    for (int i = 0; ok && i < 4; ++i) ok = WriteRandomPass();
    return FinishErase(ok);
}
