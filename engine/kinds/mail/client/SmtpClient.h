#pragma once

#include "SmtpData.h"
#include "SmtpTypes.h"

#include "Proxy.h"
#include "ReplyBuffer.h"
#include "Tls.h"
#include "TlsAlerts.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QIODevice;
class TElSimpleMIMEMessage;

// The SMTP client: one session with a mail server at a time, used by one
// thread. Every wait has a limit (SocketTimeout, or 60 s when that is 0).
class TElSMTPClient {
public:
    using TCodes = std::vector<int>;
    static constexpr int kDefaultTimeout = 60000;

    TElSMTPClient();
    ~TElSMTPClient();
    TElSMTPClient(const TElSMTPClient&) = delete;
    TElSMTPClient& operator=(const TElSMTPClient&) = delete;

    // --- settings ---
    QString Address;
    int Port = 25;
    bool AllowAuthentication = true;
    bool AllowBinaryMode = false;
    int BinaryChunkSize() const { return FBinaryChunkSize; }
    void SetBinaryChunkSize(int v)
    {
        if (v >= 1024) FBinaryChunkSize = v;
    }
    QString Domain;
    QString Username, Password;
    bool RemoveBCC = true;
    int SendBufferSize() const { return FSendBufferSize; }
    void SetSendBufferSize(int v);
    TSBSSLMode SSLMode = TSBSSLMode::smExplicit;
    bool UseSSL = false;
    // The session must end up encrypted: an explicit-TLS session that would
    // stay plain fails before any authentication.
    bool RequireTLS = false;
    // Credentials go only over an encrypted session unless this is on.
    bool AllowAuthWithoutTLS = false;
    TSBVersions Versions = sbTLS12;       // TLS 1.2 and newer
    QString CAFile;                       // trusted certificates beside the system store (PEM)
    int SocketTimeout = kDefaultTimeout;  // ms; 0: the default limit
    TSBSMTPDSNOptions DSNOptions = 0;
    TSBSMTPDSNReturnType DSNReturnType = TSBSMTPDSNReturnType::srtHeaders;
    // A SOCKS or HTTP CONNECT proxy the session goes through.
    net::TProxySettings NetProxy;
    // Port knocking: called before the connection is opened (true) and after
    // a session opened that way is closed (false). A failed knock before
    // connecting fails Open.
    std::function<void(bool beforeConnect, const std::string& server, const net::TDeadline& deadline)> OnPortKnock;
    // Where a composed message is written before it is sent (empty: the
    // system's temporary folder).
    QString SpoolFolder;

    // --- events ---
    // total, current, cancel: setting cancel closes the session without QUIT;
    // Send then returns without an error and Active() is false.
    std::function<void(qint64, qint64, bool&)> OnProgress;
    std::function<void(const QStringList& RcptTo, QString& envId)> OnDSNEnvIDGenerate;
    std::function<void(const QString& RcptTo, TSBSMTPDSNOptions& options)> OnDSNOptions;
    // The trace of the session: command lines (credentials masked) and replies.
    std::function<void(const QString&)> OnControlSendAsString;
    std::function<void(const QString&)> OnControlReceiveAsString;
    // The server certificate check; when unset only a certificate that
    // verifies against the trust store and the host name is accepted.
    std::function<bool(const net::TCertCheck&)> OnCertificateValidate;
    // The TLS layer's errors: each alert of the session (code, fatal, sent
    // by the server), and a handshake that did not finish in time
    // (kSMTPErrTlsTimeout, fatal, not remote).
    net::TTlsAlertSink OnError;

    // --- state, refreshed by every EHLO ---
    bool ExtensionChunkingSupported() const { return FExt.Chunking; }
    bool ExtensionBinarySupported() const { return FExt.Binary; }
    bool ExtensionSizeSupported() const { return FExt.Size; }
    bool ExtensionAuthPlainSupported() const { return FExt.AuthPlain; }
    bool ExtensionAuthLoginSupported() const { return FExt.AuthLogin; }
    bool ExtensionDSNSupported() const { return FExt.DSN; }
    bool ExtensionStatusCodesSupported() const { return FExt.StatusCodes; }
    bool ExtensionSASLLoginSupported() const { return FExt.SASL; }
    bool Extension8BitMimeSupported() const { return FExt.EightBitMime; }
    bool ExtensionSMTPUTF8Supported() const { return FExt.SMTPUTF8; }
    QStringList ExtSASLMechanisms() const { return FExt.SASLMechanisms; }
    long long MaxMessageSize() const { return FExt.MaxMessageSize; }
    bool SSLActive() const { return FState == TSBSMTPState::ssEncrypted; }
    TSBSMTPState State() const { return FState; }
    bool Active() const { return FStream != nullptr; }
    // The whole text of the last reply (the arguments of AUTH exchanges masked).
    QString LastReply() const { return FLastReply; }

    // --- client mechanism list: "NAME=priority" lines ---
    void SetSASLMechanism(const QString& name, bool value);
    bool GetSASLMechanism(const QString& name) const;
    void SetSASLMechanismPriority(const QString& name, int value);
    int GetSASLMechanismPriority(const QString& name) const;
    // The allowed mechanisms the server announced, highest priority first.
    QStringList OrderedSASLMechanisms() const;

    // --- session ---
    void Open();
    void Login();
    void Close(bool silent);
    void EstablishSSLSession();
    // From another thread: wakes a wait with an error.
    void Interrupt();

    // --- transactions ---
    // Envelope from the message's Sender/From and To/Cc/Bcc fields.
    void Send(QIODevice& message);
    // A composed message: envelope from its own address lists (Sender or
    // From; To, Cc, Bcc), never parsed back from its header text.
    void Send(const TElSimpleMIMEMessage& message);
    void Send(const QString& MailFrom, const QStringList& RcptTo, QIODevice& message);
    void Send(const QString& MailFrom, const QStringList& RcptTo, const QStringList& lines);

    // The effective limit of every wait, in ms.
    int Timeout() const { return SocketTimeout > 0 ? SocketTimeout : kDefaultTimeout; }

private:
    void SendCommand(const QString& command, const TCodes& accept, const QString& traceText = QString());
    int SendCommandCode(const QString& command, const TCodes& accept, const QString& traceText = QString());
    void WriteLine(const QString& command, const QString& traceText);
    int ReadReply();
    void FillBuffer();
    void Ehlo();
    QString EhloName() const;
    QByteArray EncodeArgument(const QString& text, bool allowUtf8, const QString& what) const;
    void CheckAddress(const QString& address) const;
    void MakeTlsContext();
    void Handshake();
    void AuthPlain();
    void AuthLogin();
    bool AuthSASL(const QStringList& mechanisms);
    void CheckCredentialsMaySend(const QString& mechanism) const;
    void Transaction(const QString& MailFrom, const QStringList& RcptTo, QIODevice& message);
    void SendChunks(const QByteArray& header, qint64 size, QIODevice& message, bool& inChunk);
    QString EnvelopeId(const QStringList& RcptTo) const;
    void WriteData(const std::string& bytes, bool force);
    void Progress(qint64 total, qint64 current);
    net::TDeadline Deadline() const { return net::TDeadline::After(Timeout()); }

    int FBinaryChunkSize = 65536;
    int FSendBufferSize = 1048576;
    QStringList FMechanisms{QStringLiteral("DIGEST-MD5=0"), QStringLiteral("CRAM-MD5=0"),
                            QStringLiteral("NTLM=0")};

    TSBSMTPState FState = TSBSMTPState::ssPlain;
    TSMTPExtensions FExt;
    bool FEhloOk = false;
    bool FMaskReplies = false;
    bool FKnocked = false;
    std::unique_ptr<net::TTlsContext> FTls;
    std::unique_ptr<net::TStream> FStream;
    net::TReplyBuffer FReplies;
    QString FLastReply;
    std::string FSendBuffer;
};
