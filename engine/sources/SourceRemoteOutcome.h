#pragma once

#include <QString>

class TDmRule;

// What the FTP and SFTP source cycles tell of their work: each file's
// outcome through the events and commands, and the end-of-cycle no-file
// reaction. EventId is the kind's (6 FTP, 11 SFTP); Prefix the step text.
struct TRemoteOutcome {
    TDmRule& Rule;
    QString Prefix;
    QString Tag;
    int EventId;

    // A failure: the rule's error flag and the error event.
    void Error(const QString& rootPath, const QString& name, const QString& subPath, const QString& writePath,
               const QString& ctrlInfo) const;
    // A file's outcome: the success event and after-success command where
    // those modules take part in the source's moves (UseTempEvents,
    // UseTempDirCommand), or the error event and after-error command.
    void File(bool ok, const QString& rootPath, const QString& name, const QString& subPath,
              const QString& localFolder, const QString& localName, const QString& ctrlInfo) const;
    // End of a cycle: the no-file event (a failure when nothing was found,
    // a success that re-arms it) and, when nothing was found, the no-file
    // command.
    void NoFile(bool found, const QString& ctrlInfo) const;
};
