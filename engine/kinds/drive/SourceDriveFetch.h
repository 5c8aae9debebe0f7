#pragma once

// A Drive file's copy in two steps, so that one file's MD5 is made while
// the next one is on its way: Begin fetches the content into local +
// ".tmpdwnld" (made O_EXCL and O_NOFOLLOW), Complete waits for its digest,
// checks size and checksum against the listing, flushes it when asked and
// puts it in place. A copy counts as fetched only once Complete said so;
// a fetch dropped before leaves nothing behind.

#include "DmDrive.h"
#include "DriveSink.h"

#include <QString>

#include <memory>

class TDmRule;

struct TDriveFetch {
    TDriveItem Item;
    QString Local;
    bool Flush = false;
    int Fd = -1;
    std::unique_ptr<TDriveSink> Sink;

    TDriveFetch() = default;
    TDriveFetch(const TDriveFetch&) = delete;
    TDriveFetch& operator=(const TDriveFetch&) = delete;
    ~TDriveFetch();
    QString Partial() const { return Local + QStringLiteral(".tmpdwnld"); }
};

// False with the log line in why; nothing is left behind then.
bool BeginDriveFetch(TDmDrive& m, TDmRule& rule, const TDriveItem& item, const QString& local, bool flush,
                     TDriveFetch& f, QString& why);
// False with the log line in why; the partial copy is gone then.
bool CompleteDriveFetch(TDmDrive& m, TDriveFetch& f, QString& why);
