/*
 * Checks a written file against its input by checksum and reports the outcome as log lines and an
 * optional event. The input's checksum comes from a companion file or from the data itself, while
 * the output's is computed from the file on disk. Both results then meet in one comparison. A
 * match can also store a checksum file for the output, and anything else can end with the output
 * deleted.
 */
#include "DestFolders.h"
#include "FileNameBytes.h"

#include <sys/stat.h>
#include <unistd.h>

#include "GlobalChecksums.h"
#include "UnitTypesSmall.h"

namespace {

// A refused unlink is tried once more after adding the owner's write bit, so mode 0444 becomes
// 0644 first. Only the last unlink decides the result.
bool PlainDelete(const QString& fileName)
{
    const QByteArray path = NameToBytes(fileName);
    if (::unlink(path.constData()) == 0) return true;
    struct stat st;
    if (::lstat(path.constData(), &st) != 0) return false;
    ::chmod(path.constData(), (st.st_mode & 07777) | S_IWUSR);
    return ::unlink(path.constData()) == 0;
}

}  // namespace

bool WinVerifyFile(const TVerifyHooks& hooks, const QString& stepText, bool debug, int eventId,
                   const QString& inputFileName, const QString& readFolder, const QString& readSubFolder,
                   qint64 inputFileSize, const QDateTime& inputFileDateTime, const QString& inputFile,
                   const QString& outputFile, const TDmVerify& verify, bool backupCheck)
{
    if (!verify.Active()) return true;
    const QString tag = backupCheck ? QStringLiteral("[DST]") : QStringLiteral("[WINPUT]");
    const QString outWord = backupCheck ? QStringLiteral("Backup File ") : QStringLiteral("Output File ");
    auto log = [&](const QString& text) {
        if (hooks.Log) hooks.Log(1, tag, text);
    };
    const int algorithm = verify.Algorithm();
    // The data may be read from another path, while the companion lookup and the messages keep
    // using inputFile.
    const QString readFrom = hooks.InputReadFrom.isEmpty() ? inputFile : hooks.InputReadFrom;
    const QString shown = hooks.OutputShownAs.isEmpty() ? outputFile : hooks.OutputShownAs;

    bool inError = true;
    QString inName, inCrc;
    // Only a missing or empty companion falls back to the source's own
    // checksum; one that holds no usable checksum fails the verification.
    bool garbled = false;
    if (verify.ReadCRCFile()) {
        QString ext;
        QStringList report;
        inCrc = ReadCrcFromFile(debug, inputFile, algorithm, inError, ext, &report, &garbled);
        for (const QString& line : report) log(QStringLiteral("Checksum File: ") + line);
    }
    // This also runs after a failed companion read, and then overwrites inError, so the earlier
    // failure no longer counts.
    if (!verify.ReadCRCFile() || (inError && !garbled))
        inCrc = GetCrcFromFile(debug, readFrom, algorithm, inError, inName);
    bool outError = true;
    QString outName;
    const QString outCrc = GetCrcFromFile(debug, outputFile, algorithm, outError, outName);
    // The output's algorithm name comes first because inName stays empty when the companion
    // supplied the checksum.
    QString name = !outName.isEmpty() ? outName : inName;
    if (name.isEmpty()) {
        const TChecksumAlgorithm* alg = ChecksumAlgorithm(algorithm);
        name = QString::fromLatin1(alg ? alg->Name : "MD5");
    }

    if (inError)
        log(QStringLiteral("Input File ") + inputFile + QLatin1Char(' ') + name +
            QStringLiteral(" Checksum Error"));
    if (outError) log(outWord + shown + QLatin1Char(' ') + name + QStringLiteral(" Checksum Error"));
    // Two empty checksums would compare equal, so an empty one is ruled out explicitly.
    const bool equal = !inError && !outError && !inCrc.isEmpty() && inCrc == outCrc;

    if (equal) {
        log(name + QStringLiteral(" Checksum Successful between ") + inputFile + QStringLiteral(" and ") + shown);
        if (verify.LogCRC()) log(name + QStringLiteral(" Checksum ") + outCrc);
        // A checksum file that cannot be written is only logged; the verification still succeeds.
        if (verify.DestCRCFile() && !WriteCrcFile(outCrc, verify.DestCRCFileEOL(), algorithm, outputFile,
                                                  verify.ReplaceFileExt(), verify.UseLowerCaseCrc()))
            log(QStringLiteral("Create Checksum File in Destination Error, ") + outputFile);
        if (hooks.RaiseEvent)
            hooks.RaiseEvent(true, eventId, 5, inputFileName, readFolder, readSubFolder, outCrc,
                             inputFileSize, inputFileDateTime);
        return true;
    }

    log(name + QStringLiteral(" Checksum Error between ") + inputFile + QStringLiteral(" and ") + shown);
    if (verify.LogCRC()) {
        log(QStringLiteral("Input File ") + name + QStringLiteral(" Checksum ") + inCrc);
        log(outWord + name + QStringLiteral(" Checksum ") + outCrc);
    }
    if (hooks.RaiseEvent)
        hooks.RaiseEvent(false, eventId, 6, inputFileName, readFolder, readSubFolder, outCrc, inputFileSize,
                         inputFileDateTime);
    // Reached for a checksum that could not be obtained as well as for a real mismatch, so an
    // unreadable input also costs the output file. A failed deletion changes only the log text.
    if (verify.DeleteIfFail()) {
        const bool deleted = hooks.DeleteFile ? hooks.DeleteFile(outputFile) : PlainDelete(outputFile);
        log((backupCheck ? QStringLiteral("Delete Backup File") : QStringLiteral("Delete Output File")) +
            outputFile + (deleted ? QStringLiteral(" Successful") : QStringLiteral(" Error")));
    }
    return false;
}
