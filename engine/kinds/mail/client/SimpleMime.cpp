#include "SimpleMime.h"

#include "SmtpTypes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSysInfo>

#include <gmime/gmime.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {

void InitGMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

QString SysText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Drops the reference of a GObject when the scope ends.
template <class T>
struct TRef {
    T* P = nullptr;
    explicit TRef(T* p) : P(p) {}
    ~TRef()
    {
        if (P) g_object_unref(P);
    }
    TRef(const TRef&) = delete;
    TRef& operator=(const TRef&) = delete;
    operator T*() const { return P; }
};

QByteArray Utf8(const QString& s)
{
    return HeaderSafe(s).toUtf8();
}

void AddMailboxes(InternetAddressList* list, const QStringList& items)
{
    for (const QString& item : items) {
        QString name, address;
        SplitMailbox(item, name, address);
        if (address.isEmpty()) continue;
        InternetAddress* box = internet_address_mailbox_new(
            name.isEmpty() ? nullptr : name.toUtf8().constData(), address.toUtf8().constData());
        // UTF-8 for every display name, not whichever 8-bit set happens to fit.
        internet_address_set_charset(box, "UTF-8");
        internet_address_list_add(list, box);
        g_object_unref(box);
    }
}

void AddressField(GMimeMessage* m, GMimeAddressType type, const QStringList& items)
{
    AddMailboxes(g_mime_message_get_addresses(m, type), items);
}

void Utf8Param(GMimeParamList* list, const char* name)
{
    if (!list) return;
    if (GMimeParam* p = g_mime_param_list_get_parameter(list, name)) g_mime_param_set_charset(p, "UTF-8");
}

const char* PriorityText(TMailPriority p)
{
    switch (p) {
        case TMailPriority::Highest:
            return "1 (Highest)";
        case TMailPriority::High:
            return "2 (High)";
        case TMailPriority::Low:
            return "4 (Low)";
        case TMailPriority::Lowest:
            return "5 (Lowest)";
        default:
            return nullptr;
    }
}

QByteArray MimeTypeOf(const QString& displayName)
{
    static const QMimeDatabase db;
    const QMimeType t = db.mimeTypeForFile(displayName, QMimeDatabase::MatchExtension);
    const QByteArray name = t.isValid() ? t.name().toLatin1() : QByteArray();
    return name.contains('/') && !t.isDefault() ? name : QByteArray("application/octet-stream");
}

// A descriptor of its own on the file behind fd, at offset 0.
int ReopenForReading(int fd)
{
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    int own = ::open(proc.constData(), O_RDONLY | O_CLOEXEC);
    if (own < 0) {
        // Without /proc: a duplicate, read from its start (the offset is shared).
        own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0) return -1;
    }
    if (::lseek(own, 0, SEEK_SET) < 0) {
        const int e = errno;
        ::close(own);
        errno = e;
        return -1;
    }
    return own;
}

}  // namespace

QString HeaderSafe(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F) out += c;
    return out;
}

void SplitMailbox(const QString& text, QString& name, QString& address)
{
    const QString t = HeaderSafe(text).trimmed();
    const int open = t.lastIndexOf(QLatin1Char('<'));
    const int close = open >= 0 ? t.indexOf(QLatin1Char('>'), open) : -1;
    if (open >= 0 && close > open) {
        address = t.mid(open + 1, close - open - 1).trimmed();
        name = t.left(open).trimmed();
        if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
            name = name.mid(1, name.size() - 2);
    } else {
        address = t;
        name.clear();
    }
}

TElSimpleMIMEMessage::TElSimpleMIMEMessage() = default;

TElSimpleMIMEMessage::~TElSimpleMIMEMessage()
{
    for (const TAttachment& a : FAttachments)
        if (a.Fd >= 0) ::close(a.Fd);
}

void TElSimpleMIMEMessage::AddAttachment(const QString& fileName, const QString& displayName)
{
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw EElMIMEError(
            QStringLiteral("Attachment %1 cannot be opened: %2").arg(fileName, SysText(errno)));
    FAttachments.push_back({fd, displayName.isEmpty() ? QFileInfo(fileName).fileName() : displayName});
}

void TElSimpleMIMEMessage::AddAttachmentFd(int fd, const QString& displayName)
{
    const int own = ReopenForReading(fd);
    if (own < 0)
        throw EElMIMEError(
            QStringLiteral("Attachment %1 cannot be read: %2").arg(displayName, SysText(errno)));
    FAttachments.push_back({own, displayName});
}

QString TElSimpleMIMEMessage::EnvelopeFrom() const
{
    QString name, address;
    SplitMailbox(Sender.trimmed().isEmpty() ? From : Sender, name, address);
    if (address.isEmpty()) throw EElSMTPError(QStringLiteral("No message originator found"));
    return address;
}

QStringList TElSimpleMIMEMessage::EnvelopeRecipients() const
{
    QStringList out;
    for (const QStringList* list : {&To, &Cc, &Bcc})
        for (const QString& item : *list) {
            QString name, address;
            SplitMailbox(item, name, address);
            if (!address.isEmpty()) out << address;
        }
    return out;
}

void TElSimpleMIMEMessage::WriteTo(int fd) const
{
    InitGMime();
    TRef<GMimeMessage> m(g_mime_message_new(TRUE));
    AddressField(m, GMIME_ADDRESS_TYPE_FROM, {From});
    if (!Sender.trimmed().isEmpty()) AddressField(m, GMIME_ADDRESS_TYPE_SENDER, {Sender});
    if (!ReplyTo.trimmed().isEmpty()) AddressField(m, GMIME_ADDRESS_TYPE_REPLY_TO, {ReplyTo});
    AddressField(m, GMIME_ADDRESS_TYPE_TO, To);
    AddressField(m, GMIME_ADDRESS_TYPE_CC, Cc);
    g_mime_message_set_subject(m, Utf8(Subject).constData(), "UTF-8");
    {
        GDateTime* now = g_date_time_new_now_local();
        g_mime_message_set_date(m, now);
        g_date_time_unref(now);
    }
    {
        QString host = QSysInfo::machineHostName();
        if (host.isEmpty()) host = QStringLiteral("localhost");
        char* id = g_mime_utils_generate_message_id(HeaderSafe(host).toUtf8().constData());
        g_mime_message_set_message_id(m, id);
        g_free(id);
    }
    if (const char* p = PriorityText(Priority))
        g_mime_object_set_header(GMIME_OBJECT(m.P), "X-Priority", p, nullptr);
    if (Priority == TMailPriority::High || Priority == TMailPriority::Highest)
        g_mime_object_set_header(GMIME_OBJECT(m.P), "Importance", "high", nullptr);
    else if (Priority == TMailPriority::Low || Priority == TMailPriority::Lowest)
        g_mime_object_set_header(GMIME_OBJECT(m.P), "Importance", "low", nullptr);

    // The text, quoted-printable: 7-bit safe whatever the server announces.
    TRef<GMimeTextPart> text(g_mime_text_part_new_with_subtype("plain"));
    {
        const QByteArray bytes = Text.toUtf8();
        TRef<GMimeStream> mem(g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size())));
        TRef<GMimeDataWrapper> w(g_mime_data_wrapper_new_with_stream(mem, GMIME_CONTENT_ENCODING_DEFAULT));
        g_mime_part_set_content(GMIME_PART(text.P), w);
        g_mime_text_part_set_charset(text, "utf-8");
        g_mime_part_set_content_encoding(GMIME_PART(text.P), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    }

    std::vector<int> owned;  // descriptors handed to the streams below
    struct TCloser {
        std::vector<int>& Fds;
        ~TCloser()
        {
            for (int fd : Fds) ::close(fd);
        }
    } closer{owned};

    if (FAttachments.empty()) {
        g_mime_message_set_mime_part(m, GMIME_OBJECT(text.P));
    } else {
        TRef<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
        g_mime_multipart_add(mixed, GMIME_OBJECT(text.P));
        for (const TAttachment& a : FAttachments) {
            const int fd = ReopenForReading(a.Fd);
            if (fd < 0)
                throw EElMIMEError(
                    QStringLiteral("Attachment %1 cannot be read: %2").arg(a.DisplayName, SysText(errno)));
            owned.push_back(fd);
            const QByteArray type = MimeTypeOf(a.DisplayName);
            const int slash = int(type.indexOf('/'));
            TRef<GMimePart> part(
                g_mime_part_new_with_type(type.left(slash).constData(), type.mid(slash + 1).constData()));
            TRef<GMimeStream> file(g_mime_stream_fs_new(fd));
            g_mime_stream_fs_set_owner(GMIME_STREAM_FS(file.P), FALSE);
            TRef<GMimeDataWrapper> w(
                g_mime_data_wrapper_new_with_stream(file, GMIME_CONTENT_ENCODING_DEFAULT));
            g_mime_part_set_content(part, w);
            g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
            const QByteArray shown = Utf8(a.DisplayName);
            g_mime_part_set_filename(part, shown.isEmpty() ? "attachment" : shown.constData());
            if (GMimeContentDisposition* d = g_mime_object_get_content_disposition(GMIME_OBJECT(part.P)))
                Utf8Param(g_mime_content_disposition_get_parameters(d), "filename");
            if (GMimeContentType* t = g_mime_object_get_content_type(GMIME_OBJECT(part.P)))
                Utf8Param(g_mime_content_type_get_parameters(t), "name");
            g_mime_multipart_add(mixed, GMIME_OBJECT(part.P));
        }
        g_mime_message_set_mime_part(m, GMIME_OBJECT(mixed.P));
    }

    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    TRef<GMimeStream> out(g_mime_stream_fs_new(fd));
    g_mime_stream_fs_set_owner(GMIME_STREAM_FS(out.P), FALSE);
    TRef<GMimeStream> buffered(g_mime_stream_buffer_new(out, GMIME_STREAM_BUFFER_BLOCK_WRITE));
    errno = 0;
    const ssize_t written = g_mime_object_write_to_stream(GMIME_OBJECT(m.P), options, buffered);
    const int flushed = written < 0 ? -1 : g_mime_stream_flush(buffered);
    const int err = errno;
    g_mime_format_options_free(options);
    if (written < 0 || flushed < 0)
        throw EElMIMEError(QStringLiteral("Mail message assembly failed") +
                               (err ? QStringLiteral(": ") + SysText(err) : QString()),
                           err);
}

int TElSimpleMIMEMessage::Spool(const QString& folder) const
{
    const QByteArray dir = QFile::encodeName(folder.isEmpty() ? QDir::tempPath() : folder);
    int fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without unnamed files: a private name, gone at once.
        QByteArray name = dir + "/.cxmail-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            throw EElMIMEError(QStringLiteral("No temporary file for the message in %1: %2")
                                   .arg(QFile::decodeName(dir), SysText(errno)));
        ::unlink(name.constData());
    }
    try {
        WriteTo(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::lseek(fd, 0, SEEK_SET) < 0) {
        const int e = errno;
        ::close(fd);
        throw EElMIMEError(QStringLiteral("Mail message assembly failed: ") + SysText(e), e);
    }
    return fd;
}
