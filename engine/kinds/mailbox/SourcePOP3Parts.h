#pragma once

// Saving the parts of one fetched message into the rule's download folder,
// shared by the POP3 and IMAP4 source cycles: each part through its
// ".tmpdwnld" file, then under a free local name (never over a
// file still waiting for its delivery), and registered for the destinations.

#include "MailMime.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

class TDmRule;
struct TMailMessageResult;

struct TMailMessageSave {
    QString Tag;            // "[POP3]" or "[IMAP4]"
    int SourceType = 4;     // FileSourceType of the registered files
    bool Register = true;   // the rule delivers (move or copy)
    QString Folder;         // the download folder, trailing "/"
    TMailSaveOptions Options;
    // Called when the message is saved whole (Ok, some file), before any of
    // its files takes its name or can be delivered.
    std::function<void(const TMailMessageResult&)> BeforeHandOn;
};

struct TMailMessageResult {
    TMailHeader Header;
    bool Ok = true;          // every part the options save was saved (and registered)
    QStringList Files;       // local paths of the saved files
    std::vector<qint64> Sizes;  // their sizes
};

// The spool file of one fetched message, written through a buffer (a
// message comes in runs of lines, each far smaller than a good write).
class TMailSpool {
public:
    explicit TMailSpool(QString path);
    ~TMailSpool();
    bool Opened() const { return FFd >= 0; }
    const QString& Path() const { return FPath; }
    // Raises on a failed write.
    void Add(const char* data, size_t size);
    // Writes what is buffered and closes; false when a write failed.
    bool Close();
    void Remove();

private:
    void Flush();
    QString FPath;
    int FFd = -1;
    std::string FBuffer;
};

// Saves what the options choose from the message in spool. The message is
// fit for removal only when Ok and at least one file came from it.
TMailMessageResult POP3SaveMessageParts(TDmRule& rule, const TMailMessageSave& how, const QString& spool);

// True when every file was handed on by the destination stage and is gone
// from the download folder (delivered; a failed delivery keeps its file).
bool MailFilesDelivered(TDmRule& rule, const QStringList& files);

// The no-file event and command at the end of a cycle that found nothing
// (and the event's success when it found something).
void MailNoFileStep(TDmRule& rule, const QString& tag, int eventId, bool found, const QString& ctrlInfo);
// The error event of a failed connect, when the event includes connect errors.
void MailConnectErrorEvent(TDmRule& rule, int eventId, const QString& where, const QString& ctrlInfo);
