#pragma once

// One suite of cases every remote source and destination kind passes
// against its real server on loopback (ConformanceSuite.cpp): round trips
// of awkward sizes and names both ways, existing-file handling, the
// temporary name, listing with sub-folders, and a move's server or local
// file going only after its delivery.
//
// Adding a kind:
//  1. Derive from TConformanceKind (in the kind's own test file):
//     - Start() brings up the kind's peer (tests/peers/) and answers an
//       empty text, or why not ("skip: ..." skips the case, anything else
//       fails it).
//     - Put/Get/Exists/Remove/MakeFolder/Files reach the server's store
//       apart from the code under test: the peer's folder on disk, or its
//       own API through another client. Paths are "/"-separated, relative
//       to the root the kind's source reads and its destination writes.
//     - MakeSource() turns the rig's rule into a source of the kind over
//       that root; AddDestination() adds one destination of the kind
//       writing to the root itself (no sub-folder) and returns its module.
//     - Features() lists what the kind can do; a case needing a feature
//       the kind lacks skips. The option setters are called only for the
//       features named.
//  2. Instantiate the suite in a test file of its own (it_*.cpp where it
//     starts a server) linking cx_test_conformance (an object library: its
//     cases must be linked directly) and the kind's libraries:
//       INSTANTIATE_TEST_SUITE_P(MyKind, Conformance,
//           ::testing::Values(TConformanceParam{"Plain", [] { return std::make_unique<TMyKind>(false); }},
//                             TConformanceParam{"Tls", [] { return std::make_unique<TMyKind>(true); }}),
//           ConformanceParamName);
//     tests/engine/conformance/it_ConformanceWebDAV.cpp is the example; the
//     folder, FTP and SFTP kinds sit beside it, and the mailboxes
//     (it_ConformanceMailbox.cpp) for a kind with a source only.

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

class TDmRule;
struct TSourceRig;

enum TConformanceFeature : unsigned {
    cfMove = 1u << 0,          // the source's move deletes the server's file after delivery
    cfSubFolders = 1u << 1,    // the source walks sub-folders when the rule includes them
    cfExistingFile = 1u << 2,  // the destination honours FailIfExistId 0, 2, 3 and 4
    cfTempName = 1u << 3,      // the destination sends to a temporary name, then renames
    // The file filter's prefix limits the listing to names it begins; with
    // cfPrefixAnyCase in any letter case. (WebDAV and Drive only log it; S3
    // takes it as the key prefix, in its case.)
    cfPrefix = 1u << 4,
    cfPrefixAnyCase = 1u << 5,
    // The source's connect talks to the server, so an unreachable one fails
    // the connect (WebDAV and S3 connect without traffic: theirs fails the
    // listing). The kind implements MakeSourceUnreachable.
    cfConnects = 1u << 6,
    cfDownloads = 1u << 7,  // the source fetches into the rule's download folder
    // The remote cycle's "Get" hook ("On FTP Get" and its kin) and the
    // file's outcome told by the events that take part in source moves.
    cfRemoteCycle = 1u << 8,
    // MaxFilesAtOnce counts the files added since the latest folder listing
    // began (WebDAV, Drive), not those of the whole cycle.
    cfCountPerListing = 1u << 9,
    // The folder filter's date and size tests weigh the sub-folders (the FTP
    // and SFTP folder scans apply its masks and depths only).
    cfFolderFilter = 1u << 10,
    // --- the delivery table (RemoteDelivery) ---
    cfFolders = 1u << 11,        // the destination makes its sub-folders (DestDirSetup)
    cfStartFolder = 1u << 12,    // a missing configured folder is made (SetDestinationFolder)
    cfExistDelete = 1u << 13,    // FailIfExistId 13 deletes the old file first
    cfOnlyNewer = 1u << 14,      // FailIfExistId 1 replaces only an older file (else: 1 fails)
    cfFileTimes = 1u << 15,      // AdjustFileTimes gives the stored file the source's time (MTime)
    cfLoadCount = 1u << 16,      // load balancing counts the destination's files
    // Verify checks the upload against the server's checksum of its file;
    // Append adds to a file of the name there.
    cfVerify = 1u << 17,
    // --- kinds with one side or without the file filter ---
    cfSourceOnly = 1u << 18,  // no destination of the kind in this row: the delivery cases skip
    // The source saves every part its options choose (the mailboxes): no
    // file filter, file memory or file count applies to it.
    cfNoFileFilter = 1u << 19,
    // The source runs the "On Temp File" hook on each complete copy.
    cfTempHook = 1u << 20,
    // The source knows a file by its name alone (HTTP: a link): the file
    // filter's masks apply, its sizes, dates and name patterns cannot.
    cfMasksOnly = 1u << 21,
};

// The port of an address with or without its scheme ("host:port/..."),
// and the address with another port.
int UrlPort(const QString& url);
QString WithUrlPort(const QString& url, int port);

class TConformanceKind {
public:
    virtual ~TConformanceKind() = default;

    virtual QString Start() = 0;
    virtual unsigned Features() const = 0;

    // --- the server's store, apart from the code under test ---
    // Writes a file, making its folders.
    virtual bool Put(const QString& path, const QByteArray& data) = 0;
    virtual std::optional<QByteArray> Get(const QString& path) = 0;
    virtual bool Exists(const QString& path) = 0;
    virtual bool Remove(const QString& path) = 0;
    virtual bool MakeFolder(const QString& path) = 0;
    // Every file below the root, sorted.
    virtual QStringList Files() = 0;

    // --- the code under test ---
    // function: 0 move, 1 copy.
    virtual void MakeSource(TSourceRig& rig, int function) = 0;
    virtual QObject* AddDestination(TDmRule& rule) = 0;
    virtual void SetExistingFile(QObject* module, int failIfExistId) = 0;
    virtual void SetTempName(QObject* module, bool on) = 0;
    // The name a delivery of name goes to before its rename.
    virtual QString TempNameOf(const QString& name) const = 0;
    // After MakeSource, for cfConnects: points the source at a port nothing
    // listens on.
    virtual bool MakeSourceUnreachable(TSourceRig&) { return false; }
    // The name under which the source claims a server file in the
    // program's locked-files store.
    virtual QString LockedNameOf(const QString& path) const { return path; }

    // --- the delivery table (RemoteDelivery) ---
    // The kind's event id, and the write path of its connect-error event.
    virtual int EventId() const { return 0; }
    virtual QString ConnectErrorPath(QObject* module) const { return {}; }
    // Points the destination at a port nothing listens on.
    virtual bool MakeDestinationUnreachable(QObject*) { return false; }
    // For cfStartFolder: the destination's configured folder, below the root.
    virtual void SetDestinationFolder(QObject*, const QString&) {}
    // For cfFileTimes: the stored file's modification time.
    virtual QDateTime MTime(const QString&) { return {}; }
    // The name an encrypted delivery of name is stored under.
    virtual QString EncryptedName(const QString& name) const { return name + QStringLiteral(".crypto"); }
    // The port the destination reaches its server on (0: none to tell),
    // and pointing it at another one on this machine (a relay in front).
    virtual int DestinationPort(QObject*) const { return 0; }
    virtual bool SetDestinationPort(QObject*, int) { return false; }
    // How many bytes to the server a relay lets pass before it drops the
    // connection, to cut a delivery of some 300 kB part of the way.
    virtual long long DropPoint() const { return 100000; }

protected:
    // For MakeSource: the rig's rule made a rule of the source procedure tag
    // ("[WebDAV]") reading source; the kind then makes and sets its module
    // and ends with SourceRuleDone.
    static void SourceRule(TSourceRig& rig, const QString& tag, const QString& source, int function);
    static void SourceRuleDone(TSourceRig& rig);
};

// What the clients of the process trust, shared by the instances of a kind
// that run at once (two servers of one kind): add joins the text kept
// under key (certificates, known hosts) and the whole is returned, for the
// one file the process-wide setting names. Forget empties it.
QByteArray SharedTrust(const QString& key, const QByteArray& add);
void ForgetSharedTrust(const QString& key);

// A kind whose server keeps its files in a folder on this machine (apache,
// sshd, proftpd): the store's operations work on that folder. As root the
// files made are given to Owner (the server's user) when it is set.
class TFolderStoreKind : public TConformanceKind {
public:
    bool Put(const QString& path, const QByteArray& data) override;
    std::optional<QByteArray> Get(const QString& path) override;
    bool Exists(const QString& path) override;
    bool Remove(const QString& path) override;
    bool MakeFolder(const QString& path) override;
    QStringList Files() override;
    QDateTime MTime(const QString& path) override;

protected:
    QString StoreRoot;  // no trailing "/"
    int Owner = -1;     // uid and gid, -1: keep

private:
    QString Disk(const QString& path) const { return StoreRoot + QLatin1Char('/') + path; }
    bool Own(const QString& path) const;
};

struct TConformanceParam {
    std::string Name;
    std::function<std::unique_ptr<TConformanceKind>()> Make;
};

inline std::ostream& operator<<(std::ostream& out, const TConformanceParam& p)
{
    return out << p.Name;
}

inline std::string ConformanceParamName(const ::testing::TestParamInfo<TConformanceParam>& info)
{
    return info.param.Name;
}

class Conformance : public ::testing::TestWithParam<TConformanceParam> {
protected:
    void SetUp() override;
    void TearDown() override;
    bool Has(unsigned feature) const { return (Kind->Features() & feature) == feature; }

    std::unique_ptr<TConformanceKind> Kind;
};

// The delivery table: each case on every remote destination kind, HTTP
// included (ConformanceDelivery.cpp). Instantiated beside Conformance.
class RemoteDelivery : public Conformance {};
