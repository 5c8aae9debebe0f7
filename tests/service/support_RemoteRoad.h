#pragma once

// The remote roads of the service tests: a real peer on loopback (proftpd,
// sshd, apache mod_dav, s3rver, the fake Drive service; for HTTP apache's
// keeping CGI script to deliver to and a page of links to fetch from) and a
// stored move rule between it and a local folder.

#include "PeerScript.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

class TDrivePeer;
class TJvCustomAppStorage;
class TTempDir;

namespace cxroad {

enum class TKind { Ftp, Ftps, Sftp, WebDAV, S3, Drive, Http };

std::string KindName(TKind k);

// Every file below a folder (hidden ones included), relative to it.
QStringList Tree(const QString& folder);
// The names among these that a delivery or a download writes first.
QStringList Temporaries(const QStringList& names);
QStringList Temporaries(const QString& folder);

// The processes below the peer's server (its sessions and workers), found by
// the peer script's command line, which names its work folder.
std::vector<pid_t> ServingProcesses(const QString& script, const QString& work);

// The server's address and account in one end of a stored rule, below its
// module's key (e.g. "Quillorex\RuleID5\DmFTPGet\").
// FTP on proftpd_peer.py; with TLS, explicit and the peer's certificate pinned.
void WriteFtpAccount(TJvCustomAppStorage& s, const QString& module, const TPeerScript& peer, bool tls);
// SFTP on sshd_peer.py, in a folder of its root.
void WriteSftpAccount(TJvCustomAppStorage& s, const QString& module, const TPeerScript& peer,
                      const QString& directory);
void WriteWebDAVAccount(TJvCustomAppStorage& s, const QString& module, const QString& url, bool tls, bool digest);
// s3rver's own account; plain HTTP with V2 signatures, HTTPS with V4.
void WriteS3Account(TJvCustomAppStorage& s, const QString& module, const QString& host, bool tls);
void WriteDriveAccount(TJvCustomAppStorage& s, const QString& module, const QString& rootUrl, bool tls);

// The data folder's store admits the sshd peer's host key (as the setup form would).
void AdmitSftpServer(const TPeerScript& peer, const QString& state);

class TRemoteRoad {
public:
    // rateKiB: the rule's speed limit both ways (0: none).
    TRemoteRoad(TKind kind, int rateKiB);
    ~TRemoteRoad();

    bool Start(std::string& why);

    // A move rule between the server and a local folder (fetch: from the
    // server), kept connected, its transfers slowed to the rate. HTTP
    // fetches the links of one page; its server keeps its files.
    void WriteRule(const QString& state, const QString& local, bool fetch, bool tempExt);

    // Where the server keeps the file of a name (Http: the page's files).
    QString Path(const QString& name) const;
    // The names of the files the server has (Http: the requests it kept).
    QStringList Names() const;
    // The server's files as a folder: the store itself, or for Drive a copy
    // of what it holds now, written into folder.
    QString InboxView(const QString& folder) const;

    // A file on the server, owned by the server's user so that it may remove
    // it (Http: a file of the pages, linked from the page the rule reads).
    void Put(const QString& name, const QByteArray& data) const;

    // Kills what serves the connections now; the server itself stays.
    int KillSessions() const;

    const TKind Kind;
    const int RateKiB;
    QString Script, Remote, Suffix;
    QString Pages;  // Http: the folder of the page of links and its files
    std::unique_ptr<TPeerScript> Peer;
    std::unique_ptr<TDrivePeer> Drive;

    bool NotInstalled = false;
    // The rule's session kept between cycles (else closed after each).
    bool StayConnected = true;
    // The module logs its session's every line (UseCtrlInfo).
    bool CtrlInfo = false;

private:
    bool Missing(std::string& why, const std::string& text);
    static bool Fail(std::string& why, const std::string& text);
    int Port() const;
};

// For a fixture's SetUp: starts the road's peer and makes the test's state
// folder and local folder in t. False where the test is not to go on: skipped
// where the service program or the peer's server is not installed, failed
// where the peer does not start.
bool PrepareRoad(TRemoteRoad& road, const TTempDir& t, QString& state, const QString& local);

QByteArray AllRuleLogs(const QString& state);
// The lines of the rules' logs that tell outcomes, for a failure's message.
std::string Outcomes(const QString& state);
// The end of the rules' logs, for a failure's message.
std::string RuleLogs(const QString& state);

}  // namespace cxroad
