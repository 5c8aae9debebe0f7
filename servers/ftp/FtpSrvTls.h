#pragma once

#include <string>

typedef struct ssl_ctx_st SSL_CTX;

// The server side of TLS for the built-in FTP server: a context made from
// the certificate, key and CA files, failing closed (no context) when they do
// not load or do not match.
struct TFtpSrvTlsSetup {
    std::string CertFile;
    std::string KeyFile;
    std::string KeyPassword;  // plain
    std::string CaFile;       // trusted issuers of client certificates
    int VerifyMode = 0;       // bit 1 verify the client, 2 require its certificate, 4 once per connection
    int MinVersion = 0x0303;
    int MaxVersion = 0;
};

// A context, or nullptr with the reason in error.
SSL_CTX* FtpSrvMakeTlsContext(const TFtpSrvTlsSetup& setup, std::string& error);
void FtpSrvFreeTlsContext(SSL_CTX* ctx);
// A context for one control connection and its data connections, with the
// certificate, key, trust and settings of the server's context but a
// session cache and ticket keys of its own; nullptr with the reason in error.
SSL_CTX* FtpSrvConnectionTlsContext(SSL_CTX* server, std::string& error);

// The host's own key and self-signed certificate below folder ("FtpSrv.key",
// "FtpSrv.crt", both 0600), made on first use and kept. made tells whether
// they were made now; fingerprint is the certificate's SHA-256 in hex.
bool FtpSrvEnsureHostKey(const std::string& folder, std::string& certFile, std::string& keyFile,
                         std::string& fingerprint, bool& made, std::string& error);

// SHA-256 of the first certificate in a PEM file, in hex with colons.
std::string FtpSrvCertFingerprint(const std::string& certFile);
