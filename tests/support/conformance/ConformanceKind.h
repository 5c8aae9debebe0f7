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
//     folder, FTP and SFTP kinds sit beside it.

#include <QByteArray>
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
};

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

protected:
    // For MakeSource: the rig's rule made a rule of the source procedure tag
    // ("[WebDAV]") reading source; the kind then makes and sets its module
    // and ends with SourceRuleDone.
    static void SourceRule(TSourceRig& rig, const QString& tag, const QString& source, int function);
    static void SourceRuleDone(TSourceRig& rig);
};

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
