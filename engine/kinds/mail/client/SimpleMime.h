#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

enum class TMailPriority { Lowest, Low, Normal, High, Highest };

// One mail made of its parts and written out in MIME: header texts and
// display names as RFC 2047 words where they are not ASCII, file names as
// RFC 2231 parameters, the text as UTF-8 quoted-printable, files base64,
// every line ended by CR LF.
//
// A file is opened when it is added (a missing one fails there, before any
// session) and read in small pieces while the message is written, so the
// message is never held in memory as a whole.
//
// The envelope comes from these lists, never from header text read back:
// Bcc recipients are in the envelope only, the header does not name them.
class TElSimpleMIMEMessage {
public:
    TElSimpleMIMEMessage();
    ~TElSimpleMIMEMessage();
    TElSimpleMIMEMessage(const TElSimpleMIMEMessage&) = delete;
    TElSimpleMIMEMessage& operator=(const TElSimpleMIMEMessage&) = delete;

    // Mailboxes are "Name <local@domain>" or a bare address. Control
    // characters are dropped from every header value as it is written.
    QString From;
    QString Sender;  // empty: no Sender field; the envelope then uses From
    QStringList To, Cc, Bcc;
    QString ReplyTo;
    QString Subject;
    QString Text;  // the plain-text body
    TMailPriority Priority = TMailPriority::Normal;

    // Adds a file (EElMIMEError when it cannot be opened for reading).
    // displayName: the name the recipient sees; empty: the file's own.
    void AddAttachment(const QString& fileName, const QString& displayName = QString());
    // Adds an open file: read from its start through a description of its
    // own, so the caller's descriptor and offset are left as they are.
    void AddAttachmentFd(int fd, const QString& displayName);
    int AttachmentCount() const { return int(FAttachments.size()); }

    // MAIL FROM: the address of Sender, else of From (EElSMTPError when
    // there is none). RCPT TO: the addresses of To, Cc and Bcc in order.
    QString EnvelopeFrom() const;
    QStringList EnvelopeRecipients() const;

    // Writes the message to fd. EElMIMEError when composing or writing fails.
    void WriteTo(int fd) const;
    // The message written into an unnamed temporary file in folder (empty:
    // the system's temporary folder), positioned at its start; the caller
    // owns the descriptor.
    int Spool(const QString& folder) const;

private:
    struct TAttachment {
        int Fd = -1;
        QString DisplayName;
    };
    std::vector<TAttachment> FAttachments;
};

// A header value with every control character (below 0x20, 0x7F) removed.
QString HeaderSafe(const QString& text);
// "Name <local@domain>" or "local@domain": the display name and the address,
// both trimmed and without control characters.
void SplitMailbox(const QString& text, QString& name, QString& address);
