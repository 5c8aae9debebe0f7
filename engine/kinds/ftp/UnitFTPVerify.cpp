/*
 * Checks a transferred file by comparing a checksum of the local copy with one the server computes
 * for the remote copy. The configured algorithm number selects the server method and the matching
 * local algorithm together, and the server's announced features decide whether an X command or
 * HASH is sent. The direction decides which side is read locally: the input on an upload, the
 * output on a download. With no usable server command the transfer passes, while a mismatch or an
 * error fails it and can delete the output file.
 */
#include "UnitFTP.h"

#include "GlobalChecksums.h"
#include "GlobalDebug.h"
#include "UnitTypesSmall.h"

#include <QFile>

#include <exception>

namespace {

struct TVerifyMethod {
    TSBFTPCheckMethod Method;
    int LocalIndex;  // GetCrcFromFile's algorithm
};

// Verify's Algorithm for FTP: 0 SHA-1, 1 MD5, 2 CRC-32.
bool MethodOf(int algorithm, TVerifyMethod& m)
{
    switch (algorithm) {
    // Both members of a row must stand for the same digest: one goes to the server, the other to
    // GetCrcFromFile, and a wrong pair would make intact files compare as different.
    case 0: m = {TSBFTPCheckMethod::cmSHA1, 0}; return true;
    case 1: m = {TSBFTPCheckMethod::cmMD5, 5}; return true;
    case 2: m = {TSBFTPCheckMethod::cmCRC, 9}; return true;
    default: return false;
    }
}

bool XCommandAnnounced(const TElSimpleFTPSClient& c, TSBFTPCheckMethod m)
{
    // These flags are cleared by Open, so the answer holds for the current session only.
    switch (m) {
    case TSBFTPCheckMethod::cmSHA1: return c.ExtXSHA1Supported;
    case TSBFTPCheckMethod::cmMD5: return c.ExtXMD5Supported;
    case TSBFTPCheckMethod::cmCRC: return c.ExtXCRCSupported;
    }
    return false;
}

}  // namespace

bool TdmFTP::VerifyFile(const QString& stepInfo, bool debug, bool inputIsWin32, const QString& inputFile,
                        const QString& outputFile, QString& sourceCRC, QString& destinationCRC)
{
    // Cleared before the first return, so a caller that gets true with two empty strings knows
    // that nothing was compared.
    sourceCRC.clear();
    destinationCRC.clear();
    if (!FVerify->Active()) return true;
    TVerifyMethod m{};
    const bool known = MethodOf(FVerify->Algorithm(), m);
    // The X command where the server has it, else HASH with that algorithm.
    const bool useX = known && XCommandAnnounced(ElFTPS, m.Method);
    const bool useHash = known && !useX && ElFTPS.HashSupported(m.Method);
    if (!useX && !useHash) {
        // Nothing to check against: the transfer stands, the trace says why.
        DebugLog(debug, stepInfo + QStringLiteral("FTP Server doesn't supports File Verification"));
        return true;
    }
    // Servers may write hexadecimal digits in lower case and the comparison below is exact, so the
    // remote value is folded to upper case; the local one is used as GetCrcFromFile returns it.
    auto remote = [&](const QString& file) {
        return (useX ? ElFTPS.GetRemoteChecksum(file, m.Method) : ElFTPS.GetRemoteHash(file, m.Method)).toUpper();
    };
    bool result = false;
    try {
        bool error = false;
        QString algName;
        if (inputIsWin32) {
            // The local side goes first: if it cannot be read, the server is not asked to hash a
            // whole file for nothing.
            sourceCRC = GetCrcFromFile(debug, inputFile, m.LocalIndex, error, algName);
            if (error) {
                DebugLog(debug, stepInfo + QStringLiteral("Input File ") + inputFile + QLatin1Char(' ') + algName +
                                    QStringLiteral(" Checksum Error"));
            } else {
                destinationCRC = remote(outputFile);
                if (destinationCRC.isEmpty())
                    DebugLog(debug, stepInfo + QStringLiteral("Output File ") + outputFile + QLatin1Char(' ') + algName +
                                        QStringLiteral(" Checksum Error"));
                else
                    result = sourceCRC == destinationCRC;
            }
        } else {
            // On a download the roles swap: the local file is the output, and the server is asked
            // about the input.
            destinationCRC = GetCrcFromFile(debug, outputFile, m.LocalIndex, error, algName);
            if (error) {
                DebugLog(debug, stepInfo + QStringLiteral("Output File ") + outputFile + QLatin1Char(' ') + algName +
                                    QStringLiteral(" Checksum Error"));
            } else {
                sourceCRC = remote(inputFile);
                if (sourceCRC.isEmpty())
                    DebugLog(debug, stepInfo + QStringLiteral("Input File ") + inputFile + QLatin1Char(' ') + algName +
                                        QStringLiteral(" Checksum Error"));
                else
                    result = sourceCRC == destinationCRC;
            }
        }
    } catch (const std::exception& e) {
        DebugLog(debug, stepInfo + QStringLiteral("Verification Exception Error ") + QString::fromUtf8(e.what()));
        result = false;
    }
    // Reached on a mismatch, on a checksum that could not be had and on an exception alike, so the
    // output can be deleted without a proven difference. The early returns above keep unverifiable
    // transfers away from here.
    if (!result && FVerify->DeleteIfFail()) {
        if (inputIsWin32) {
            try {
                ElFTPS.Delete(outputFile);
                DebugLog(debug, stepInfo + QStringLiteral("FTP Delete Output File") + outputFile + QStringLiteral(" Successful"));
            } catch (const std::exception& e) {
                DebugLog(debug, stepInfo + QStringLiteral("FTP Delete Exception Error ") + QString::fromUtf8(e.what()));
                DebugLog(debug, stepInfo + QStringLiteral("FTP Delete Output File") + outputFile + QStringLiteral(" Error"));
            }
        } else if (QFile::remove(outputFile)) {
            DebugLog(debug, stepInfo + QStringLiteral("Delete Output File") + outputFile + QStringLiteral(" Successful"));
        } else {
            DebugLog(debug, stepInfo + QStringLiteral("Delete Output File") + outputFile + QStringLiteral(" Error"));
        }
    }
    return result;
}
