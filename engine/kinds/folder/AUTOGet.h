#pragma once

#include "Persistent.h"

// The settings of a removable-drive source ("DmAUTOGet" of an "[AUTO]"
// rule): which drives the folder source scans, filtered by their size in
// MB. The scan itself is the folder module's.
class TDmAUTOGet : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(int DriveType MEMBER DriveType)
    Q_PROPERTY(bool InclDirSizeLarger MEMBER InclDirSizeLarger)
    Q_PROPERTY(int InclDirSizeLargerMB MEMBER InclDirSizeLargerMB)
    Q_PROPERTY(bool InclDirSizeSmaller MEMBER InclDirSizeSmaller)
    Q_PROPERTY(int InclDirSizeSmallerMB MEMBER InclDirSizeSmallerMB)
public:
    Q_INVOKABLE explicit TDmAUTOGet(QObject* parent = nullptr);

    int DriveType = 0;  // 0 removable, the only kind
    bool InclDirSizeLarger = false;
    int InclDirSizeLargerMB = 0;
    bool InclDirSizeSmaller = false;
    int InclDirSizeSmallerMB = 0;
};

// Registers the module's class and its preparation.
void RegisterAUTOGet();
