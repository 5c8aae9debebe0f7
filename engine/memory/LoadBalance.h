#pragma once

// Intelligent load balancing: each file goes to the destination that holds
// the fewest matching files, rotating among destinations with equal counts.

#include "FileMem.h"

#include <QString>

#include <utility>
#include <vector>

class TStringList;

// A destination module that can count the matching files of its folder
// (FTP, SFTP, WebDAV, S3 and Drive destinations). False when it could not
// count them (the server was not reached, the listing failed): such a
// destination is not a candidate in that recount.
class IDestinationFileCount {
public:
    virtual ~IDestinationFileCount() = default;
    virtual bool CountDestinationFiles(const QString& mask, bool incSubDir, int& count, QString& error) = 0;
};

class TDmLBI : public TPersistent, public IRuleLoadBalancing {
    Q_OBJECT
    Q_PROPERTY(bool Active READ Active WRITE SetActive)
    Q_PROPERTY(QString FilenameFilter READ FilenameFilter WRITE SetFilenameFilter)
    Q_PROPERTY(bool IncSubDir READ IncSubDir WRITE SetIncSubDir)
    Q_PROPERTY(int Recount READ Recount WRITE SetRecount)
public:
    explicit TDmLBI(QObject* parent = nullptr);
    ~TDmLBI() override;

    bool Active() const { return FActive; }
    void SetActive(bool v) { FActive = v; }
    QString FilenameFilter() const { return FFilenameFilter; }
    void SetFilenameFilter(const QString& v) { FFilenameFilter = v; }
    bool IncSubDir() const { return FIncSubDir; }
    void SetIncSubDir(bool v) { FIncSubDir = v; }
    int Recount() const { return FRecount; }
    void SetRecount(int v) { FRecount = v; }

    int RecountMem = 0;

    // Raises Recount to at least 1 and arms the first recount; logs
    // "InitdmLBI Successful" under "[LBI]".
    void InitdmLBI(const TMemoryLog& log);
    // lbId in: the previous choice; out: the chosen position in dirList (the
    // rule's destination list), unchanged when no destination can be counted.
    void GetLBIntelligentId(int& lbId, TStringList& dirList);
    bool CloseDB();

    // Counting of one entry; the default counts a Windows-folder destination
    // in its folder and the kinds that count by module through
    // IDestinationFileCount. False: not countable now.
    using TCounter = std::function<bool(int position, const QString& entry, TObject* module, int& count)>;
    void SetCounter(TCounter counter) { FCounter = std::move(counter); }

    // --- IRuleLoadBalancing ---
    void ResetRecount() override { RecountMem = FRecount; }

private:
    bool CountEntry(const QString& entry, TObject* module, int& count) const;

    bool FActive = false;
    QString FFilenameFilter;
    bool FIncSubDir = false;
    int FRecount = 1;
    bool FTableOpen = false;
    std::vector<std::pair<int, int>> FCounts;  // (LBId, FileCount) in list order
    TCounter FCounter;
};
