/*
 * Keeps a known_hosts file by host name: one function puts a line in, the other lists the
 * fingerprints already held for the same names. Both compare the comma-separated names in a line's
 * first field, and one shared name is enough for a match. Neither raises: the first reports
 * failure through its result and error, the second returns an empty list.
 */
#include "SftpKnownHosts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

namespace {

// The line "a,b ssh-ed25519 AAAA" gives "a" and "b"; a blank line gives none.
QStringList Names(const QString& line)
{
    const QString first = line.trimmed().section(QLatin1Char(' '), 0, 0);
    return first.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

}  // namespace

bool AdmitKnownHostEntry(const QString& file, const QString& entry, QString& error)
{
    const QString line = entry.trimmed();
    const QStringList names = Names(line);
    // Two spaces at least, as a line has three fields: names, key type and key.
    if (names.isEmpty() || line.count(QLatin1Char(' ')) < 2) {
        error = QStringLiteral("not a known_hosts line");
        return false;
    }
    QStringList kept;
    QFile in(file);
    if (in.exists()) {
        if (!in.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read ") + file + QStringLiteral(": ") + in.errorString();
            return false;
        }
        for (const QString& old : QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'))) {
            if (old.trimmed().isEmpty()) continue;
            bool same = false;
            // An old line sharing any name is dropped whole, with its other names and whatever its
            // key type.
            for (const QString& n : Names(old))
                if (names.contains(n)) same = true;
            if (!same) kept << old;
        }
    }
    kept << line;
    QDir().mkpath(QFileInfo(file).absolutePath());
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failure before
    // that leaves the old store as it was.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write((kept.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0) {
        error = QStringLiteral("cannot write ") + file + QStringLiteral(": ") + out.errorString();
        return false;
    }
    // Public keys, no secret: the service (perhaps another user) reads the
    // same store; only its owner may change it.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                       QFileDevice::ReadOther);
    if (!out.commit()) {
        error = QStringLiteral("cannot write ") + file + QStringLiteral(": ") + out.errorString();
        return false;
    }
    return true;
}

QStringList KnownHostFingerprints(const QString& file, const QString& entry)
{
    QStringList out;
    const QStringList names = Names(entry);
    QFile in(file);
    if (names.isEmpty() || !in.open(QIODevice::ReadOnly)) return out;
    for (const QString& line : QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'))) {
        const QStringList parts = line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() < 3 || parts[0].startsWith(QLatin1Char('#'))) continue;
        bool same = false;
        for (const QString& n : Names(line))
            if (names.contains(n)) same = true;
        if (!same) continue;
        const QByteArray blob = QByteArray::fromBase64(parts[2].toLatin1());
        if (blob.isEmpty()) continue;
        // A SHA-256 digest is 32 bytes, in base64 44 characters with one "=" at the end; 43
        // remain.
        QByteArray digest = QCryptographicHash::hash(blob, QCryptographicHash::Sha256).toBase64();
        while (digest.endsWith('=')) digest.chop(1);
        out << QStringLiteral("SHA256:") + QString::fromLatin1(digest);
    }
    return out;
}
