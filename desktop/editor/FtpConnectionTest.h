#pragma once

#include "ConnectionTestLines.h"
#include "Tls.h"

#include <QString>
#include <QStringList>

#include <atomic>

class TElSimpleFTPSClient;

// The FTP setup's "Connect" test, run on a worker thread with a client that
// the setup configured from its controls: open, log in, report what the
// server offers, resolve and enter the folder, and (extended logging) list
// it. Every step adds its line; nothing is stored.
struct TFtpTestInput {
    QString Directory;
    bool ExtendedLogging = false;
    bool UseIPv6 = false;
    int VerifyMode = 0;
    // Fingerprints the module has pinned, and the one trusted in this setup
    // (the person's Yes); either lets a self-signed certificate through.
    QStringList StoredPins;
    QString TrustedForTest;
    QStringList Secrets;  // never shown on the Control page
};

struct TFtpTestOutcome {
    bool LoggedIn = false;
    bool Cancelled = false;
    QString Error;  // the step that failed, for the status bar
    // A self-signed certificate that the settings allow once trusted: the
    // setup asks and tests again on Yes.
    bool TrustNeeded = false;
    bool TrustChanged = false;  // a pin exists and this certificate is another
    net::TCertCheck Certificate;
};

// The client's events are bound to lines here; cancel (with the client's
// Interrupt from the window's thread) ends the test at the next step.
TFtpTestOutcome RunFtpConnectTest(TElSimpleFTPSClient& client, const TFtpTestInput& in, const TTestLines& out,
                                  const std::atomic<bool>& cancel);
// Closes a test connection: "Disconnecting from ", "Disconnected".
void RunFtpDisconnect(TElSimpleFTPSClient& client, const TTestLines& out);
