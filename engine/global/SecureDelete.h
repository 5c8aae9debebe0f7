#pragma once

// Overwriting erasers: the file's contents are overwritten in place, pass by
// pass, each pass flushed to the device before the next, and the file is
// then removed.
//
// What overwriting can and cannot do: on copy-on-write file systems (btrfs,
// ZFS, bcachefs), on file systems that journal data (ext4 data=journal) or
// keep snapshots, and on SSDs, flash media and thin-provisioned storage with
// wear levelling, writing over a file does NOT guarantee that its old blocks
// are gone: the new data may land in fresh blocks while the old ones stay
// readable until they are reused. Only whole-device erasure or encryption at
// rest gives that guarantee there.
//
// Safety: a symbolic link is never followed, only a regular file is erased,
// and a file with more than one hard link is refused (overwriting it would
// destroy the data of its other names). Once the first byte has been
// overwritten the file is removed even when a later pass fails: its content
// is damaged, and keeping it would only let it be delivered as if intact.

#include <QByteArray>
#include <QString>

#include <functional>

class TSDBaseObject {
public:
    explicit TSDBaseObject(const QString& fileName);
    virtual ~TSDBaseObject();
    TSDBaseObject(const TSDBaseObject&) = delete;
    TSDBaseObject& operator=(const TSDBaseObject&) = delete;

    // True when every pass was written in full and flushed and the file was
    // removed; false otherwise (LastError says why).
    virtual bool EraseFile() = 0;

    QString LastError() const { return FLastError; }
    // Called after each pass has been written and flushed, with the pass
    // number (from 1); the file is still there. For tests.
    std::function<void(int pass)> OnPassWritten;

    int EraseHandle = -1;
    QByteArray EraseBuffer;
    qint64 EraseFileSize = 0;
    qint32 EraseClusterCount = 0;
    qint32 EraseBufferClusters = 0;
    qint32 EraseBufferSize = 0;
    qint32 EraseClusterSize = 0;
    quint64 EraseBytesWritten = 0;
    qint32 ErasePassCount = 0;
    quint32 EraseTotalPasses = 0;
    QString EraseFileName;

protected:
    bool PrepareErase();
    void FillPattern(quint8 value);
    void FillTriplePattern(quint8 a, quint8 b, quint8 c);
    // count bytes from the buffer's start, each 0..254.
    void FillRandom(qint32 count);
    bool WritePass();
    bool WriteRandomPass();
    // Closes and removes the file; ok is the outcome of the passes.
    bool FinishErase(bool ok);
    bool Fail(const QString& text);

private:
    bool WriteClusters(bool random);
    bool WriteAll(const char* data, qint64 length);
    QString FLastError;
    bool FTouched = false;  // a byte of the file was overwritten
};

class TSDZeroErase : public TSDBaseObject {
public:
    using TSDBaseObject::TSDBaseObject;
    bool EraseFile() override;
};

class TSDDodErase : public TSDBaseObject {
public:
    using TSDBaseObject::TSDBaseObject;
    bool EraseFile() override;
};

class TSDGutmannErase : public TSDBaseObject {
public:
    using TSDBaseObject::TSDBaseObject;
    bool EraseFile() override;
};

// Block size used for a file system that reports none.
constexpr qint32 kEraseDefaultClusterSize = 4096;
