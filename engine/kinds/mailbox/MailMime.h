#pragma once

// The parts of a fetched message, read by GMime from its spool file: which
// parts the options save, under which names, and their decoded bytes.
// Names in a message are outside input: they pass SafeAttachmentName
// before they become local names.

#include <QDateTime>
#include <QString>

#include <functional>

// Once, before any rule thread runs (GMime's set-up is not thread-safe).
void MailMimeInit();

struct TMailSaveOptions {
    bool SaveTextBody = false;
    bool SaveHtmlBody = false;
    bool SaveMsgParts = true;
    bool SaveAttachments = true;
    bool AddAttMsgPrefix = false;
    bool AddSenderToBody = false;
    bool AddSenderToMsgParts = false;
    bool AddSenderToAtt = false;
    // The mailbox source's choice of parts: every attachment is saved, a
    // text part with a name only with SaveTextBody, other inline parts not.
    bool ImapRules = false;
    // Characters the subject may take in a body's name (the folder, the
    // extension and ".tmpdwnld" within 255); 0: no cut.
    int BodyNameBudget = 0;
};

struct TMailHeader {
    QString Sender;  // the first sender address, cleaned for a file name
    QString Subject;
    QDateTime Sent;  // local time
    QString Stamp;   // yyyymmddhhnnss of Sent
};

struct TMailPart {
    enum TKind { Body, NamedPart, Attachment, Nameless };
    TKind Kind = Body;
    int Number = 0;  // 1-based among the leaf parts of the message
    QString ContentType;
    QString SourceName;  // the name before the sender prefix
    QString FileName;    // the local name (not yet made unique)
    QString RefusedName; // a name the message gave that the rules refused
    // Writes the decoded bytes to fd; false with the reason.
    std::function<bool(int fd, QString& error)> Write;
};

struct TMailWalkLimits {
    int MaxDepth = 32;
    int MaxParts = 1000;
};

// Reads the message in spool and hands each part the options save to
// onPart (its answer: whether the part was saved). False with the reason
// when the file is no message or passes the limits; the parts handed on
// before stay handed on.
bool WalkMailMessage(const QString& spool, const TMailSaveOptions& options, TMailHeader& header,
                     const std::function<bool(const TMailPart&)>& onPart, QString& error,
                     const TMailWalkLimits& limits = TMailWalkLimits());

// A name from a message made fit for a local file: folders stripped ("/"
// and "\"), trimmed; "", ".", "..", NUL and control characters refused
// (empty result); cut to 255 bytes of UTF-8 on a character boundary.
QString SafeAttachmentName(const QString& name);
// Cuts text to at most maxBytes of UTF-8 without splitting a character.
QString CutUtf8(const QString& text, int maxBytes);
