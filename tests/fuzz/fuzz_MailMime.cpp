// Fuzzes the MIME walk of a fetched message with the rules for the names
// of its parts: whatever the bytes, the walk ends within its limits and
// every name it hands on is one a local file may take.
#include "MailMime.h"

#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString file = QDir::tempPath() + QStringLiteral("/fuzz_mailmime_%1.eml").arg(::getpid());
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    TMailSaveOptions o;
    o.SaveTextBody = o.SaveHtmlBody = true;
    o.AddSenderToAtt = size % 2 == 0;
    TMailHeader h;
    QString error;
    const int null = ::open("/dev/null", O_WRONLY);
    WalkMailMessage(
        file, o, h,
        [&](const TMailPart& p) {
            const QByteArray name = p.FileName.toUtf8();
            if (name.isEmpty() || name.size() > 255 || name.contains('/') || name.contains('\\') || name == "." ||
                name == "..")
                std::abort();
            for (char ch : name)
                if (static_cast<unsigned char>(ch) < 0x20) std::abort();
            QString e;
            p.Write(null, e);
            return true;
        },
        error);
    ::close(null);
    return 0;
}
