#pragma once

#include "ConnectionTestLines.h"
#include "SftpClient.h"

#include <QString>

#include <atomic>
#include <vector>

// The SFTP setup's "Connect" test, run on a worker thread with the options
// the setup built from its controls: connect (host key against the store),
// authenticate, report the server's offers, resolve and test the folder.
struct TSftpTestOutcome {
    bool Connected = false;
    bool Cancelled = false;
    QString Error;
    // A host key the store does not hold (or holds another one for): the
    // setup asks and tests again on Yes with that key trusted.
    bool TrustNeeded = false;
    bool TrustChanged = false;
    QString KeyText, KeySha256, KeyEntry;
};

TSftpTestOutcome RunSftpConnectTest(TSftpClient& client, const TSftpOptions& options, const QString& directory,
                                    const TTestLines& out, const std::atomic<bool>& cancel);
void RunSftpDisconnect(TSftpClient& client, const QString& address, const TTestLines& out);

// The " Encryption Algorithms " list: item i is the old client's algorithm
// number i. Which items stand for a cipher the SSH names offer (the
// connector's lists): the others (NONE, DES, ARCFOUR, ...) are never ticked.
const std::vector<const char*>& SftpCipherItems();
std::vector<bool> SftpTickedCipherItems(const std::string& sshCiphers);
