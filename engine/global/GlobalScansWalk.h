#pragma once

#include <QByteArray>
#include <QString>

#include <dirent.h>

// One open folder, listed entry by entry without following links. Children
// are opened relative to their parent with O_NOFOLLOW, so a folder replaced
// by a link between listing and opening is not entered either.
class TDirReader {
public:
    enum class TType { File, Folder, Link, Other };
    struct TEntry {
        QByteArray Name;
        TType Type = TType::Other;
        bool Hidden() const { return Name.startsWith('.'); }
    };

    TDirReader() = default;
    ~TDirReader();
    TDirReader(const TDirReader&) = delete;
    TDirReader& operator=(const TDirReader&) = delete;

    // The base folder named by the caller (its own path may pass through links).
    bool Open(const QString& path);
    // A child folder of an open reader; fails for anything but a real folder.
    bool OpenChild(const TDirReader& parent, const QByteArray& name);
    bool IsOpen() const { return FDir != nullptr; }
    int Fd() const;
    // Next entry other than "." and ".."; false at the end.
    bool Next(TEntry& entry);

private:
    bool Adopt(int fd);
    DIR* FDir = nullptr;
};

// Path in the platform's byte form and back.
QByteArray NativePath(const QString& path);
QString FromNative(const QByteArray& name);
// Trimmed, with one trailing "/" when not empty.
QString FolderWithSlash(const QString& path);
