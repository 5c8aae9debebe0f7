#include "SecureErase.h"
#include "FileNameBytes.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TErasePasses ZeroErasePasses()
{
    return {QByteArray(1, '\0')};
}

TErasePasses DodErasePasses()
{
    TErasePasses p;
    for (int i = 0; i < 6; ++i) p.append(QByteArray(1, char(i % 2 ? 0xFF : 0x00)));
    p.append(QByteArray());
    return p;
}

TErasePasses GutmannErasePasses()
{
    auto bytes = [](std::initializer_list<int> v) {
        QByteArray b;
        for (int x : v) b.append(char(x));
        return b;
    };
    TErasePasses p;
    for (int i = 0; i < 4; ++i) p.append(QByteArray());
    p.append(bytes({0x55}));
    p.append(bytes({0xAA}));
    p.append(bytes({0x92, 0x49, 0x24}));
    p.append(bytes({0x49, 0x24, 0x92}));
    p.append(bytes({0x24, 0x92, 0x49}));
    for (int v = 0x00; v <= 0xFF; v += 0x11) p.append(bytes({v}));
    p.append(bytes({0x92, 0x49, 0x24}));
    p.append(bytes({0x49, 0x24, 0x92}));
    p.append(bytes({0x24, 0x92, 0x49}));
    p.append(bytes({0x6D, 0xB6, 0xDB}));
    p.append(bytes({0xB6, 0xDB, 0x6D}));
    p.append(bytes({0xDB, 0x6D, 0xB6}));
    for (int i = 0; i < 4; ++i) p.append(QByteArray());
    return p;
}

namespace {
bool Fail(QString* error, const QString& text)
{
    if (error) *error = text;
    return false;
}
}  // namespace

bool SecureEraseFile(const QString& fileName, const TErasePasses& passes, QString* error)
{
    const QByteArray path = NameToBytes(fileName);
    if (path.isEmpty()) return Fail(error, QStringLiteral("No file name"));
    const int fd = ::open(path.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Fail(error, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Fail(error, QStringLiteral("Not a regular file"));
    }
    const qint64 block = st.st_blksize > 0 ? st.st_blksize : 4096;
    const qint64 total = (qint64(st.st_size) + block - 1) / block * block;
    constexpr qint64 kBuf = 65536;
    QByteArray buf(int(kBuf), '\0');
    for (const QByteArray& pattern : passes) {
        if (::lseek(fd, 0, SEEK_SET) != 0) break;
        for (qint64 off = 0; off < total;) {
            const qint64 n = qMin(kBuf, total - off);
            if (pattern.isEmpty()) {
                QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(buf.data()), kBuf / 4);
            } else {
                for (qint64 i = 0; i < n; ++i) buf[int(i)] = pattern[int((off + i) % pattern.size())];
            }
            const ssize_t w = ::write(fd, buf.constData(), size_t(n));
            if (w <= 0) {
                const QString why = QString::fromLocal8Bit(std::strerror(errno));
                ::close(fd);
                return Fail(error, why);
            }
            off += w;
        }
        if (::fsync(fd) != 0) {
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return Fail(error, why);
        }
    }
    ::close(fd);
    if (::unlink(path.constData()) != 0) return Fail(error, QString::fromLocal8Bit(std::strerror(errno)));
    return true;
}
