#include "FtpSession.h"

#include "GlobalDebug.h"
#include "GlobalPaths.h"

#include <exception>

namespace {

QString Message(const std::exception& e)
{
    return QString::fromUtf8(e.what()).trimmed();
}

}  // namespace

TExistProbe FTPFileExist(const QString& prefix, bool debug, TElSimpleFTPSClient& client, const QString& path,
                         const QString& fileName)
{
    const QString dir = RemotePathWithTrailingSlash(path);
    const QString name = fileName.trimmed();
    if (name.isEmpty()) return TExistProbe::Free;
    DebugLog(debug, prefix + QStringLiteral("FTPFileExist, FileExists ") + dir + name);
    if (name.contains(QLatin1Char('/'))) {
        DebugLog(debug, prefix + QStringLiteral("FTPFileExist, not a bare name: ") + name);
        return TExistProbe::Failed;
    }
    try {
        // MLST settles both ways: 250 the entry is there, 550 it is not.
        if (client.ExtMLSTSupported) {
            const int code = client.SendCmd(QStringLiteral("MLST ") + client.QuoteParameter(dir + name), {250, 550});
            return code == 250 ? TExistProbe::Taken : TExistProbe::Free;
        }
        // SIZE only settles "there": a refusal may be a folder of that name.
        if (client.ExtSIZESupported && client.UseSIZECmd && client.GetFileSize(dir + name) >= 0)
            return TExistProbe::Taken;
        // The folder's own listing, and only an entry of exactly that name:
        // a listing of the name itself would list a folder's contents, or
        // the matches of a name that holds wildcards.
        TElFTPFileInfoList listing;
        client.ListDirectory(RemotePathNoTrailingSlash(dir.isEmpty() ? QStringLiteral("/") : dir), listing,
                             QStringLiteral("*"), true, true, true);
        for (const TElFTPFileInfo& e : listing)
            if (e.Name == name) return TExistProbe::Taken;
        return TExistProbe::Free;
    } catch (const std::exception& e) {
        DebugLog(debug, prefix + QStringLiteral("FTPFileExist, FileExists Exception: ") + Message(e));
        return TExistProbe::Failed;
    }
}

bool FTPFilenameIfExist(const QString& prefix, bool debug, TElSimpleFTPSClient& client, int mode,
                        const QString& fileName, const QString& path, QString& result, QString& error)
{
    DebugLog(debug, prefix + QStringLiteral("FTPFilenameIfExist, Check FileName: ") + fileName + QStringLiteral(" in ") + path);
    const QString dir = RemotePathWithTrailingSlash(path);
    const QString probePrefix = prefix + QStringLiteral("FTPFilenameIfExist, ");
    return FilenameIfExist(
        mode, fileName,
        [&](const QString& candidate) { return FTPFileExist(probePrefix, debug, client, dir, candidate); }, result,
        error);
}
