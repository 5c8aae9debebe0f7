/*
 * Plays a wave file by running an external player program and waiting for it under a time limit.
 * PlayWaveFile checks the file, asks FindSoundPlayer for a program, starts it and waits as long as
 * SoundPlayBound allows for the length WaveHeaderLength reads. The header only sets that limit: a
 * file whose header gives no length is still handed to the player. The search folders are shared
 * by all threads and guarded by gLock.
 */
#include "SoundPlayer.h"

#include "CommandLine.h"
#include "JvCreateProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <unistd.h>

namespace {

std::mutex gLock;
QStringList& SearchPath()
{
    static QStringList folders;
    return folders;
}

// The quint8 casts keep bytes from 0x80 up from being sign-extended into the higher bits. The
// bytes 44 AC 00 00 (hex) give 0xAC44, which is 44100.
quint32 Le32(const char* p)
{
    return quint32(quint8(p[0])) | quint32(quint8(p[1])) << 8 | quint32(quint8(p[2])) << 16 |
           quint32(quint8(p[3])) << 24;
}

}  // namespace

std::chrono::milliseconds WaveHeaderLength(const QString& fileName)
{
    using std::chrono::milliseconds;
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return milliseconds(-1);
    char riff[12];
    if (f.read(riff, 12) != 12 || memcmp(riff, "RIFF", 4) != 0 || memcmp(riff + 8, "WAVE", 4) != 0)
        return milliseconds(-1);
    quint32 byteRate = 0;
    // Walk the chunks (a bounded number: a header of junk must not loop long).
    for (int chunk = 0; chunk < 64; ++chunk) {
        char head[8];
        if (f.read(head, 8) != 8) break;
        const quint32 size = Le32(head + 4);
        if (memcmp(head, "fmt ", 4) == 0) {
            char fmt[16];
            if (size < 16 || f.read(fmt, 16) != 16) return milliseconds(-1);
            byteRate = Le32(fmt + 8);
            // A chunk of odd size is followed by one pad byte that its size does not count. After
            // the 16 bytes read, a size of 18 leaves 2 to skip, a size of 17 leaves 1 and the pad.
            if (!f.seek(f.pos() + (size - 16) + (size & 1))) break;
        } else if (memcmp(head, "data", 4) == 0) {
            // Without a rate from an earlier fmt chunk there is no length, and the division below
            // would be by zero.
            if (byteRate == 0) return milliseconds(-1);
            // Widened first, since size * 1000 outgrows 32 bits from about 4.3 MB. 352800 bytes at
            // 176400 bytes per second give 2000 ms.
            return milliseconds(qint64(size) * 1000 / byteRate);
        } else if (!f.seek(f.pos() + qint64(size) + (size & 1))) {
            break;
        }
    }
    return milliseconds(-1);
}

std::chrono::milliseconds SoundPlayBound(std::chrono::milliseconds headerLength)
{
    using namespace std::chrono;
    const milliseconds cap = minutes(5);
    // An unknown length counts as 0: -1 gives a bound of 2 s, 10 s gives 12 s, and 10 min is cut
    // to 5 min.
    const milliseconds length = headerLength.count() < 0 ? milliseconds(0) : headerLength;
    return std::min(cap, length + seconds(2));
}

void SetSoundPlayerSearchPath(const QStringList& folders)
{
    std::lock_guard g(gLock);
    SearchPath() = folders;
}

QString FindSoundPlayer()
{
    // Copied under the lock, so the file checks below run without holding it.
    QStringList folders;
    {
        std::lock_guard g(gLock);
        folders = SearchPath();
    }
    if (folders.isEmpty())
        folders = QString::fromLocal8Bit(qgetenv("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    static const char* const players[] = {"pw-play", "paplay", "aplay"};
    // The player's rank goes before the folder's: pw-play in the last folder wins over aplay in
    // the first.
    for (const char* player : players) {
        for (const QString& folder : folders) {
            if (!folder.startsWith(QLatin1Char('/'))) continue;
            const QString file = QDir(folder).filePath(QString::fromLatin1(player));
            // X_OK also holds for a folder that may be entered, so the file check is needed too.
            if (::access(QFile::encodeName(file).constData(), X_OK) == 0 && QFileInfo(file).isFile())
                return file;
        }
    }
    return QString();
}

TSoundResult PlayWaveFile(const QString& fileName, const TProcessStop* stop, QString* error)
{
    try {
        const QFileInfo info(fileName);
        if (fileName.trimmed().isEmpty() || !info.isFile() || !info.isReadable()) {
            if (error) *error = QStringLiteral("no readable file ") + fileName;
            return TSoundResult::NoFile;
        }
        const QString player = FindSoundPlayer();
        if (player.isEmpty()) {
            if (error) *error = QStringLiteral("no sound player (pw-play, paplay, aplay)");
            return TSoundResult::NoPlayer;
        }
        TJvCreateProcess process;
        process.SetApplicationName(player);
        process.SetCommandLine(QuoteCommandLineItem(info.absoluteFilePath()));
        // The player's chatter stays out of our output.
        process.SetConsoleOptions(coRedirect);
        process.SetOutputBound(4096);
        QString startError;
        if (!process.Run(&startError)) {
            if (error) *error = startError;
            return TSoundResult::Failed;
        }
        process.CloseInput();
        // On a timeout or a stop the result alone tells what happened; error is left as it was.
        switch (process.WaitFor(SoundPlayBound(WaveHeaderLength(fileName)), stop)) {
            case poExited:
                if (process.ExitCode() == 0) return TSoundResult::Played;
                if (error)
                    *error = QFileInfo(player).fileName() + QStringLiteral(" ended with ") +
                             QString::number(process.ExitCode());
                return TSoundResult::Failed;
            case poTimedOut:
                return TSoundResult::TimedOut;
            case poStopped:
                return TSoundResult::Stopped;
            default:
                if (error) *error = process.ErrorText();
                return TSoundResult::Failed;
        }
    } catch (const std::exception& e) {
        if (error) *error = QString::fromLocal8Bit(e.what());
    } catch (...) {
    }
    return TSoundResult::Failed;
}
