/*
 * Parses a spooled mail message with GMime and offers its savable parts, under local file names,
 * to a callback. WalkMailMessage fills the header first, because the sender, subject and stamp go
 * into the names, then TWalk descends from the top part. Object splits containers down to leaves;
 * Leaf applies the save options, builds the name and calls OnPart. The bytes are not held in the
 * TMailPart: its Write goes back to the GMime tree through WriteObject. That tree is released at
 * the end of WalkMailMessage, so a callback must use Write during the walk and not keep it.
 */
#include "MailMime.h"

#include "GlobalKinds.h"

#include <QFile>
#include <QMimeDatabase>

#include <gmime/gmime.h>

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

// The once_flag makes repeated calls harmless: WalkMailMessage calls this for each message, and
// the source registration calls it too.
void MailMimeInit()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Counts bytes, not characters, as file systems limit names that way. Example: "aé" is 61 c3 a9;
// with maxBytes 2 the byte at index 2 is a9, a continuation byte, so the cut steps back to 1 and
// "a" remains.
QString CutUtf8(const QString& text, int maxBytes)
{
    QByteArray u = text.toUtf8();
    if (u.size() <= maxBytes) return text;
    int cut = maxBytes;
    // Back to the first byte of a character.
    while (cut > 0 && (static_cast<unsigned char>(u[cut]) & 0xc0) == 0x80) --cut;
    return QString::fromUtf8(u.left(cut));
}

// Strips folders before it judges the name, so "docs/a.txt" gives "a.txt" while "docs/.." is
// refused. An empty result means refused, and Leaf then falls back to a generated name.
QString SafeAttachmentName(const QString& name)
{
    QString n = name;
    // Both separators count whatever the platform, since the sender's system may have used either;
    // with neither present both searches give -1 and the name stays whole.
    const int slash = int(std::max(n.lastIndexOf(QLatin1Char('/')), n.lastIndexOf(QLatin1Char('\\'))));
    if (slash >= 0) n = n.mid(slash + 1);
    n = n.trimmed();
    if (n.isEmpty() || n == QLatin1String(".") || n == QLatin1String("..")) return QString();
    for (const QChar ch : n)
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7f || (ch.unicode() >= 0x80 && ch.unicode() < 0xa0))
            return QString();
    n = CutUtf8(n, 255);
    if (n == QLatin1String(".") || n == QLatin1String("..")) return QString();
    return n;
}

namespace {

QString Utf8(const char* s) { return s ? QString::fromUtf8(s) : QString(); }

// A subject or sender fit for a file name: no controls either.
QString NoControls(QString s)
{
    // Drops the control characters and keeps the rest, where SafeAttachmentName would refuse the
    // whole name.
    s.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
    return s;
}

// Gives a nameless part its extension, dot included. The fixed cases come first so that they don't
// depend on the installed MIME database; a type the database doesn't know, or has no suffix for,
// ends as ".dat".
QString Extension(const QString& contentType)
{
    const QString t = contentType.toLower();
    if (t == QLatin1String("text/plain")) return QStringLiteral(".txt");
    if (t == QLatin1String("text/html")) return QStringLiteral(".html");
    if (t == QLatin1String("message/rfc822")) return QStringLiteral(".eml");
    if (t == QLatin1String("application/octet-stream")) return QStringLiteral(".bin");
    static const QMimeDatabase db;
    const QMimeType m = db.mimeTypeForName(t);
    const QString suffix = m.isValid() ? m.preferredSuffix() : QString();
    return suffix.isEmpty() ? QStringLiteral(".dat") : QLatin1Char('.') + suffix;
}

// The state of one walk. The references point at the arguments of WalkMailMessage, so the object
// must not outlive that call. Leaves also counts leaves that are not saved, which keeps part
// numbers independent of the options.
struct TWalk {
    const TMailSaveOptions& O;
    TMailHeader& H;
    const std::function<bool(const TMailPart&)>& OnPart;
    const TMailWalkLimits& L;
    QString Prefix;  // "MSG" + stamp + "_" + subject
    int Leaves = 0;
    QString Error;

    QString WithSender(const QString& name, bool add) const
    {
        return add && !H.Sender.isEmpty() ? H.Sender + QLatin1Char('_') + name : name;
    }

    bool Object(GMimeObject* obj, int depth);
    void Leaf(GMimeObject* obj, bool isMessage);
};

bool WriteObject(GMimeObject* obj, bool decode, int fd, QString& error)
{
    // The GMime file stream owns its descriptor and closes it when released, so it gets a
    // duplicate and the caller's fd stays open.
    const int copy = ::dup(fd);
    if (copy < 0) {
        error = QStringLiteral("cannot write the part");
        return false;
    }
    GMimeStream* out = g_mime_stream_fs_new(copy);
    bool ok = true;
    if (decode && GMIME_IS_PART(obj)) {
        // A part without content writes nothing and still succeeds, which leaves an empty file.
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(obj));
        if (content && g_mime_data_wrapper_write_to_stream(content, out) < 0) ok = false;
    } else if (GMIME_IS_MESSAGE_PART(obj)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
        if (inner && g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, out) < 0) ok = false;
    }
    // The flush is checked as well, because a write error may show up only here.
    if (g_mime_stream_flush(out) != 0) ok = false;
    g_object_unref(out);
    if (!ok) error = QStringLiteral("cannot write the decoded part");
    return ok;
}

// Two ways lead to a name: a text part that is no attachment and has no name counts as a body,
// everything else goes by the attachment and inline switches. A leaf that no switch selects
// returns early, after it was counted.
void TWalk::Leaf(GMimeObject* obj, bool isMessage)
{
    const int number = ++Leaves;
    GMimeContentType* ct = g_mime_object_get_content_type(obj);
    char* mime = ct ? g_mime_content_type_get_mime_type(ct) : nullptr;
    // A part that states no type is text/plain by the MIME standard.
    const QString type = mime ? QString::fromUtf8(mime).toLower() : QStringLiteral("text/plain");
    g_free(mime);
    const bool text = type.startsWith(QLatin1String("text/"));
    const char* disposition = g_mime_object_get_disposition(obj);
    const bool attachment = disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
    QString raw;
    if (GMIME_IS_PART(obj)) raw = Utf8(g_mime_part_get_filename(GMIME_PART(obj)));
    else {
        // A forwarded message is no GMimePart, so its name is looked up by hand, first in the
        // disposition and then in the content type.
        raw = Utf8(g_mime_object_get_content_disposition_parameter(obj, "filename"));
        if (raw.isEmpty()) raw = Utf8(g_mime_object_get_content_type_parameter(obj, "name"));
    }
    const QString safe = SafeAttachmentName(raw);
    const bool named = !safe.isEmpty();

    TMailPart p;
    p.Number = number;
    p.ContentType = type;
    // True only when the message gave a name that isn't blank and SafeAttachmentName refused it;
    // the raw form is kept for the caller.
    if (named != !raw.trimmed().isEmpty()) p.RefusedName = raw;

    if (text && !attachment && raw.trimmed().isEmpty()) {
        // A body: by its type and the two switches.
        QString ext;
        if (O.SaveTextBody && type == QLatin1String("text/plain")) ext = QStringLiteral(".txt");
        if (O.SaveHtmlBody && type == QLatin1String("text/html")) ext = QStringLiteral(".html");
        if (ext.isEmpty()) return;
        QString prefix = Prefix;
        // The prefix is shortened before the extension is added, so the cut can't remove ".txt" or
        // ".html". The budget counts QString units, not bytes.
        if (O.BodyNameBudget > 0 && prefix.size() > O.BodyNameBudget) prefix = prefix.left(std::max(0, O.BodyNameBudget));
        p.Kind = TMailPart::Body;
        p.SourceName = prefix + ext;
        p.FileName = WithSender(p.SourceName, O.AddSenderToBody);
    } else {
        bool save;
        // Under ImapRules the SaveAttachments and SaveMsgParts switches are not consulted:
        // attachments and named parts other than text are saved, named inline text needs
        // SaveTextBody, and nameless inline parts are left out.
        if (O.ImapRules)
            save = attachment || (!text && !raw.trimmed().isEmpty()) || (text && O.SaveTextBody);
        else if (attachment)
            save = O.SaveAttachments;
        else
            save = O.SaveMsgParts &&
                   (text || type.startsWith(QLatin1String("image/")) || type.startsWith(QLatin1String("audio/")) ||
                    type.startsWith(QLatin1String("message/")) || type.startsWith(QLatin1String("video/")) ||
                    type.startsWith(QLatin1String("application/")));
        if (!save) return;
        if (named) {
            const bool prefix = !attachment || O.AddAttMsgPrefix;
            p.Kind = attachment ? TMailPart::Attachment : TMailPart::NamedPart;
            // With prefix "MSG20240102030405_Hi" an inline "a.png" becomes
            // "MSG20240102030405_Hi_a.png"; an attachment keeps "a.png" unless AddAttMsgPrefix is
            // set.
            p.SourceName = prefix ? Prefix + QLatin1Char('_') + safe : safe;
        } else {
            // Without a usable name the part still comes out, under the message's name.
            p.Kind = TMailPart::Nameless;
            // The leaf number keeps several nameless parts of one message apart: the third leaf,
            // if a PNG image, ends in "_part3.png".
            p.SourceName = Prefix + QStringLiteral("_part") + QString::number(number) + Extension(type);
        }
        p.FileName = WithSender(p.SourceName, attachment ? O.AddSenderToAtt : O.AddSenderToMsgParts);
    }
    p.FileName = CutUtf8(p.FileName, 255);
    // The lambda holds a bare pointer into the message tree and takes no reference on it.
    p.Write = [obj, isMessage](int fd, QString& error) { return WriteObject(obj, !isMessage, fd, error); };
    OnPart(p);
}

// Returns false only for a passed limit, which then stops the whole recursion; a leaf that isn't
// saved still gives true.
bool TWalk::Object(GMimeObject* obj, int depth)
{
    if (depth > L.MaxDepth) {
        Error = QStringLiteral("The message is nested deeper than %1 levels").arg(L.MaxDepth);
        return false;
    }
    // Checked before each object: with MaxParts 1000 the thousandth leaf is handled, and whatever
    // object follows it ends the walk.
    if (Leaves >= L.MaxParts) {
        Error = QStringLiteral("The message has more than %1 parts").arg(L.MaxParts);
        return false;
    }
    if (GMIME_IS_MULTIPART(obj)) {
        GMimeMultipart* mp = GMIME_MULTIPART(obj);
        const int n = g_mime_multipart_get_count(mp);
        for (int i = 0; i < n; ++i)
            if (!Object(g_mime_multipart_get_part(mp, i), depth + 1)) return false;
        return true;
    }
    if (GMIME_IS_MESSAGE_PART(obj)) {
        // A forwarded message with a name is a file of its own; without one its parts are walked.
        const char* disposition = g_mime_object_get_disposition(obj);
        const bool attachment = disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
        const bool named = g_mime_object_get_content_disposition_parameter(obj, "filename") ||
                           g_mime_object_get_content_type_parameter(obj, "name");
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
        // Going into the inner message adds a level of depth, so nested forwards run into MaxDepth
        // as nested multiparts do.
        if (!attachment && !named && inner && g_mime_message_get_mime_part(inner))
            return Object(g_mime_message_get_mime_part(inner), depth + 1);
        Leaf(obj, true);
        return true;
    }
    Leaf(obj, false);
    return true;
}

}  // namespace

bool WalkMailMessage(const QString& spool, const TMailSaveOptions& options, TMailHeader& header,
                     const std::function<bool(const TMailPart&)>& onPart, QString& error, const TMailWalkLimits& limits)
{
    MailMimeInit();
    error.clear();
    header = TMailHeader();
    const int fd = ::open(QFile::encodeName(spool).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = QStringLiteral("cannot open the message file");
        return false;
    }
    GMimeStream* stream = g_mime_stream_fs_new(fd);
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    // The parser holds its own reference to the stream, and the stream owns fd, so no close is
    // needed here.
    g_object_unref(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    if (!message) {
        error = QStringLiteral("the file holds no message");
        return false;
    }
    header.Subject = Utf8(g_mime_message_get_subject(message));
    if (InternetAddressList* from = g_mime_message_get_from(message)) {
        for (int i = 0; i < internet_address_list_length(from); ++i) {
            InternetAddress* a = internet_address_list_get_address(from, i);
            // Address groups are passed over; the first plain mailbox supplies the sender, and
            // without one it stays empty and adds no prefix.
            if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
                header.Sender = NoControls(GetValidFilename(Utf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)))));
                break;
            }
        }
    }
    if (GDateTime* date = g_mime_message_get_date(message)) {
        header.Sent = QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date)).toLocalTime();
    } else {
        // Without a usable date the time of reading stands in, so the stamp in the names is never
        // blank.
        header.Sent = QDateTime::currentDateTime();
    }
    header.Stamp = header.Sent.toString(QStringLiteral("yyyyMMddHHmmss"));
    TWalk w{options, header, onPart, limits};
    w.Prefix = QStringLiteral("MSG") + header.Stamp + QLatin1Char('_') + NoControls(GetValidFilenameNoDots(header.Subject));
    bool ok = true;
    if (GMimeObject* top = g_mime_message_get_mime_part(message)) ok = w.Object(top, 0);
    g_object_unref(message);
    if (!ok) error = w.Error;
    return ok;
}
