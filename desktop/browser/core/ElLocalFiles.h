#pragma once

// The local side of the browsers' transfers: downloads go to a new file of
// their own beside the target and take its name only when whole, so a file
// that is there stays until its replacement is complete.

#include <QString>
#include <QStringList>

class TElLocalPart {
public:
    TElLocalPart() = default;
    ~TElLocalPart();  // removes the new file unless committed
    TElLocalPart(const TElLocalPart&) = delete;
    TElLocalPart& operator=(const TElLocalPart&) = delete;

    // Makes a new file (O_EXCL, a name of its own) in the target's folder.
    bool Open(const QString& target, QString& error);
    int Fd() const { return FFd; }
    const QString& Path() const { return FPath; }
    // Flushes the data, then gives the file the target's name: in place of
    // an existing file only with replace, else that fails.
    bool Commit(bool replace, QString& error);

private:
    int FFd = -1;
    QString FPath, FTarget;
    bool FDone = false;
};

// The canonical form of a folder (links resolved); empty when it is none.
QString CanonicalFolder(const QString& path);
// Whether the canonical path lies in (or is) the canonical folder.
bool PathIsInside(const QString& canonicalFolder, const QString& canonicalPath);

// Remote paths: joined with "/", the root kept as "/".
QString JoinRemote(const QString& folder, const QString& name);
QString NormalRemoteFolder(const QString& folder);
// The folder above (the root stays the root).
QString RemoteParent(const QString& folder);

// Lines of a CR LF (or LF) separated text, blank ones left out.
QStringList TextLines(const QString& text);
