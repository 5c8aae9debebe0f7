#pragma once

#include "DeliveryHandle.h"
#include "RtlTypes.h"

#include <QDateTime>
#include <QString>

class TStringList;

// One file on its way through a rule: the object of an entry of the rule's
// hand-over list (key = local folder followed by the name).
class TRuleFileInfo : public TObject {
public:
    // FileStatus values.
    static constexpr int StatusTodo = 1;
    static constexpr int StatusDone = 0;
    static constexpr int StatusRedo = 2;
    static constexpr int StatusNone = -1;
    // FileSourceType of a file an earlier run left in the temporary folder.
    static constexpr int SourceOrphan = 255;

    QString FilePrefix;
    QString FileName;
    qint64 FileSize = 0;
    QDateTime FileATime;
    QDateTime FileCTime;
    QDateTime FileMTime;
    QDateTime FileMTimeUTC;
    QString FileChecksum;
    QString FilePath;      // folder holding the file now, trailing "/"
    QString FileBasePath;  // root the scan started from
    int FileFunction = 0;
    int FileSourceType = 0;
    int FileStatus = StatusTodo;
    QString FileSourceName;
    int FileType = 0;
    // A download copy whose original stays on its server and is fetched
    // again after a loss (a copy rule that remembers nothing): losing a copy
    // made of it loses nothing the next cycle does not bring back.
    bool FileOriginalKept = false;
    // The file as the scan saw it (folder sources).
    TDeliveryHandle Handle;
};

// Comparison of two entries of a hand-over list by sort order 1..6 (odd
// ascending, even descending: name; path and name; UTC last write time to
// the millisecond). Entries without a record compare equal.
int CompareRuleFileInfo(int sortOrder, const TStringList& list, int index1, int index2);

// Sorts the (locked) hand-over list by the sort order; order 0 keeps it.
void SortRuleFileInfos(TStringList& list, int sortOrder);
