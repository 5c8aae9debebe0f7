#pragma once

// The browser windows as the main window opens them: a rule's module copied
// in by InitFTP/InitSFTP, against proftpd (explicit TLS) or sshd on
// loopback, the user's answers from a table.

#include "BrowserOpen.h"
#include "EditorPrompt.h"
#include "SftpModule.h"
#include "TestSupport.h"
#include "TfrmVisualFTP.h"
#include "UnitFTP.h"
#include "support_FtpPeer.h"
#include "support_SftpPeer.h"

#include <QStringList>

#include <memory>

// Questions answered from the table, and a modal run that only shows.
class TWindowPrompt : public TWidgetPrompt {
public:
    TWindowPrompt();
    ~TWindowPrompt() override;
    TTableQuestion Table;
    int Ask(TQuestionKind kind, const QString& caption, const QString& text, int buttons, int defaultButton) override
    {
        return Table.Ask(kind, caption, text, buttons, defaultButton);
    }
    bool WasAsked(const QString& part) const;
    QString AskedText() const { return Table.Asked.join(QStringLiteral(" | ")); }
};

// Every line a browser logged, with its level.
struct TLevelLines {
    explicit TLevelLines(TElLogger* logger);
    QList<QPair<TElLogLevel, QString>> Lines;
    bool Has(const QString& part, int level = -1) const;
    QString Text() const;
};

// Waits for the next Finished of operation.
bool WaitOperation(TElBrowserOperations& ops, const QString& operation, const std::function<void()>& start,
                   bool* ok = nullptr);

// "AA:BB:..." upper-case SHA-256 of a PEM certificate's DER.
QString CertificateSha256(const QString& pemFile);

struct TFtpWindowRig {
    explicit TFtpWindowRig(const QStringList& extra = {});
    // Copies Module into a new window (Window); true when InitFTP agreed.
    bool Open(bool trustPeerCertificate = true);
    bool Connect();
    // Starts a download of one listed file into Local.
    void StartGet(const QString& name);
    bool Select(const QStringList& names);

    TFtpPeer Peer;
    TTempDir Local;
    TWindowPrompt Prompt;
    TdmFTP Module;
    // The lines outlive the window, which logs while it goes.
    std::unique_ptr<TLevelLines> Log;
    std::unique_ptr<TfrmVisualFTP> Window;
    QString InitError;
};

struct TSftpWindowRig {
    TSftpWindowRig();
    void Store(const QStringList& lines) const { TSftpPeer::WriteKnownHosts(StoreFile, lines); }
    bool Open();
    bool Connect();

    TSftpPeer Peer;
    TTempDir Local;
    QString StoreFile;
    TWindowPrompt Prompt;
    TDmSFTP Module;
    std::unique_ptr<TLevelLines> Log;
    std::unique_ptr<TfrmVisualSFTP> Window;
};
