#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Overwrites a file in place and then removes it. Each pass writes its pattern
// (repeated over the file; an empty pattern means random bytes) over the size
// rounded up to whole blocks of its file system, in buffers of 65536 bytes,
// and is flushed to the disk before the next one starts. A symbolic link is
// refused rather than followed: erasing must never reach another file.
using TErasePasses = QList<QByteArray>;

TErasePasses ZeroErasePasses();     // one pass of zeros
TErasePasses DodErasePasses();      // 0, 255, 0, 255, 0, 255, random
TErasePasses GutmannErasePasses();  // the 35 passes of the Gutmann method

bool SecureEraseFile(const QString& fileName, const TErasePasses& passes, QString* error = nullptr);
