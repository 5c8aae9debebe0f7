#pragma once

// The messages of a mailbox source whose files were saved but which are not
// removed from the server yet, and which of those files were delivered. It
// lives beside the download folder, one line per event, so that a restart
// between the delivery of a message's files and the removal of the message
// removes it instead of fetching it a second time.
//
// Nothing in it is flushed, and nothing needs to be: a line lost in a crash
// only costs a second fetch. A "delivered" line is written after the
// delivery's own flush, so one that survives tells the truth; a message whose
// files are neither delivered nor whole in the download folder is fetched
// again.

#include "DeliveredFiles.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

class TDmRule;

class TMailJournal : public IDeliveredFiles {
public:
    struct TEntry {
        QString Id;  // the message's name on the server
        QString Subject;
        QStringList Files;          // local paths
        std::vector<qint64> Sizes;  // as saved
    };
    enum class TState {
        Delivered,  // every file was delivered
        Waiting,    // the others wait whole in the download folder
        Lost        // a file is gone undelivered, or not as it was saved
    };

    explicit TMailJournal(QString path);
    ~TMailJournal() override;

    // Before any file of the message can be delivered.
    void Saved(const TEntry& entry);
    void Delivered(const QString& localPath) override;

    std::vector<TEntry> Entries() const;
    TState State(const TEntry& entry) const;
    bool AllDelivered(const QStringList& files) const;
    // The messages gone from the server (or to be fetched afresh).
    void Forget(const QStringList& ids);

private:
    void Append(const QByteArray& line);
    void Load();
    void Rewrite();

    const QString FPath;
    mutable std::mutex FLock;
    std::vector<TEntry> FEntries;
    QHash<QString, bool> FDelivered;  // file -> delivered, for the files of FEntries
    int FFd = -1;
};

// The journal of the rule's mailbox source (kind: "pop3" or "imap4"), made
// and handed to the rule's delivery on first use.
std::shared_ptr<TMailJournal> MailJournalOf(TDmRule& rule, const QString& kind);
