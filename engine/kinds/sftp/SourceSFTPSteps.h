#pragma once

// Steps of the SFTP source cycle kept apart from its driver (SourceSFTP.cpp):
// the move by a rename on the server, the folders recorded for the
// destinations, and the journal of moves whose server files wait.

#include "SftpModule.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <vector>

class TDmPSCVar;
class TDmRule;

using TSftpLog = std::function<void(int level, const QString& text)>;

// The rule's one SFTP destination when a move may be done by a rename on
// the server: rule function move, its UseMoveFile on, no encryption,
// verification or backup, and the same server and login as the source.
// Null otherwise.
TDmSFTP* SftpServerMoveDestination(TDmRule& rule, TDmSFTP& source);

struct TSftpServerMove {
    bool Moved = false;   // renamed on the server
    bool Outcome = true;  // false: left alone without an outcome
    QString Target;       // folder it went to, trailing "/"
    QString NewName;
};

// Renames subPath + name into the destination's folder under the name its
// rename rules, case and stripping options give; the session is the
// source's. Never raises.
TSftpServerMove SftpServerMove(TDmRule& rule, TDmSFTP& source, TDmSFTP& dest, const QString& prefix,
                               const QString& prefixName, const QString& subPath, const QString& name,
                               const QDateTime& mtimeUtc, const TDmPSCVar* vars, const TSftpLog& log);
