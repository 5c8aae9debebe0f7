// The S3 module's client-side protection: the certificate and key loaded
// at Init, uploads of the file's ciphertext with the protection in the
// object's metadata, and fetched protected objects made clear again.

#include "DmAWSS3.h"

#include "FileNameBytes.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The service keeps at most 2 KB of metadata per object.
constexpr qsizetype kMaxInfo = 1900;

QString ErrnoText()
{
    // errno is read only when this runs, so callers take the text before another system call, such
    // as a close, can replace the value.
    return QString::fromLocal8Bit(strerror(errno));
}

// An unnamed file in the temporary folder, gone when closed.
int TempFile()
{
    const QByteArray dir = QFile::encodeName(QDir::tempPath());
    int fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // Not every file system offers O_TMPFILE. mkostemp writes the chosen name over the X's, so it
    // needs a buffer of its own, and after the unlink the open descriptor alone keeps the file
    // alive.
    QByteArray name = dir + "/cx-s3-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.constData());
    return fd;
}

}  // namespace

void TDmAWSS3::LoadProtection()
{
    // The loaders fill only empty places, so without this a second Init would go on using the
    // earlier certificate and key.
    Protection.Clear();
    // what: "Cert" or "Key", as the lines name them.
    auto load = [this](const QString& what, const QString& file, const QString& password,
                       bool (TS3Protection::*loader)(const QString&, const QString&, QString&)) {
        if (file.isEmpty()) return false;
        QString error;
        if (!(Protection.*loader)(file, password, error)) {
            Log(1, QStringLiteral("InitAWSS3 ") + what + QStringLiteral(" LoadFromFile Error: ") + error);
            return false;
        }
        Log(3, QStringLiteral("InitAWSS3 ") + what + QStringLiteral(" LoadFromFile ") + file +
                   QStringLiteral(" Successful"));
        return true;
    };
    const QString key = PrivateKeyFile.trimmed();
    const bool cert = load(QStringLiteral("Cert"), CertFile.trimmed(), GetDecCertFilePassword(),
                           &TS3Protection::LoadCertificate);
    const bool keyLoaded =
        load(QStringLiteral("Key"), key, GetDecPrivateKeyFilePassword(), &TS3Protection::LoadPrivateKey);
    // Both loads have run by now. Calling them inside one || expression would leave the key file
    // unread whenever the certificate loads.
    const bool loaded = cert || keyLoaded;
    // A certificate alone is enough for uploads, so the pair is checked only when a key file is
    // named. A mismatch is logged but nothing is unloaded: Protect still works, while Unprotect
    // refuses.
    if (loaded && !key.isEmpty() && Protection.HasCertificate() && !Protection.CanUnprotect())
        Log(1, QStringLiteral("InitAWSS3 Add to Storage Exception: the private key does not belong to the "
                              "certificate"));
}

bool TDmAWSS3::UploadProtectedAWSS3(int fd, qint64 size, const QString& bucket, const QString& key,
                                    bool noOverwrite,
                                    std::vector<std::pair<std::string, std::string>> headers, QString& error, TS3Sent* sent)
{
    // Never the clear text in place of a protected object.
    if (!Protection.HasCertificate()) {
        error = QStringLiteral("no certificate to protect the object with; nothing was sent");
        return false;
    }
    const int sealed = TempFile();
    if (sealed < 0) {
        error = QStringLiteral("no temporary file for the protected object: ") + ErrnoText();
        return false;
    }
    QByteArray info;
    bool ok = Protection.Protect(fd, size, sealed, info, error);
    const QByteArray text = info.toBase64();
    // The limit counts base64 characters, four for every three bytes begun: 1425 bytes of
    // information give 1900 and pass, 1426 give 1904 and are refused.
    if (ok && text.size() > kMaxInfo) {
        error = QStringLiteral("the protection information is too long for the object's metadata");
        ok = false;
    }
    if (ok) {
        headers.emplace_back(std::string("x-amz-meta-") + TS3Protection::kMetadataId, text.toStdString());
        // AES-GCM ciphertext is as long as its clear text, so the caller's size also describes the
        // sealed file.
        ok = UploadPlainAWSS3(sealed, size, bucket, key, noOverwrite, std::move(headers), error, sent);
    }
    ::close(sealed);
    return ok;
}

bool TDmAWSS3::UnprotectFileAWSS3(const QByteArray& protection, const QString& file, QString& error)
{
    for (const QString& line : TS3Protection::Report(protection)) AddCtrlInfo(line, UseCtrlInfo);
    const QString clear = file + QStringLiteral(".clear");
    const QByteArray fileBytes = NameToBytes(file), clearBytes = NameToBytes(clear);
    const int in = ::open(fileBytes.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        error = QStringLiteral("cannot open ") + file + QStringLiteral(": ") + ErrnoText();
        return false;
    }
    ::unlink(clearBytes.constData());
    // The unlink above removes what an interrupted run may have left. O_EXCL then guarantees a
    // newly created file, readable by its owner only, and never one that appeared in between.
    const int out =
        ::open(clearBytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        error = QStringLiteral("cannot create ") + clear + QStringLiteral(": ") + ErrnoText();
        ::close(in);
        return false;
    }
    // Clear text is written before the tag at the end is checked, so it goes to the side file and
    // file keeps its ciphertext until everything has succeeded.
    bool ok = Protection.Unprotect(protection, in, out, error);
    struct stat a {
    }, b{};
    if (ok && (::fstat(in, &a) != 0 || ::fstat(out, &b) != 0 || a.st_size != b.st_size)) {
        error = QStringLiteral("the clear content is not as long as the protected object");
        ok = false;
    }
    // The data must be on disk before the rename, or a crash could leave the final name on
    // incomplete content with the ciphertext already gone.
    if (ok && ::fdatasync(out) != 0) {
        error = QStringLiteral("cannot flush ") + clear + QStringLiteral(": ") + ErrnoText();
        ok = false;
    }
    ::close(in);
    ::close(out);
    // Both names are in the same folder, so the rename replaces the ciphertext in one step and a
    // reader sees either the old or the new file.
    if (ok && ::rename(clearBytes.constData(), fileBytes.constData()) != 0) {
        error = QStringLiteral("cannot put ") + clear + QStringLiteral(" in place: ") + ErrnoText();
        ok = false;
    }
    if (!ok) ::unlink(clearBytes.constData());
    return ok;
}
