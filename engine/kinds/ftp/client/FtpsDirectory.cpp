/*
 * Asks the server for listings, sizes and times and turns the replies into entries or single
 * values. Listing text arrives through ListCommand and goes line by line through ParseMLSDEntry or
 * ParseFileListEntry into a TElFTPFileInfo. Single answers are read from FLastReply straight after
 * SendCmd, before another command is sent. Size and time queries try the dedicated command first,
 * then MLST, then a plain listing, as the Ext flags allow. ListDirectory changes the session's
 * current folder for a while and FImageType records the transfer type, so calls on one client
 * affect each other.
 */
#include "FtpsClient.h"
#include "FtpsNameFilter.h"


void TElSimpleFTPSClient::GetFileList(TElFTPFileInfoList& entries, const QString& parameters)
{
    QStringList lines;
    GetFileList(lines, parameters);
    // One moment serves the whole listing, so every line is read against the same clock.
    const QDateTime now = QDateTime::currentDateTime();
    for (const QString& l : lines) {
        TElFTPFileInfo e;
        try {
            ParseFileListEntry(l, e, now);
        } catch (const EElFTPSError&) {
            // A line the parser refuses is skipped, and the entries around it still reach the
            // caller.
            continue;
        }
        entries.push_back(e);
    }
}

void TElSimpleFTPSClient::MLSD(QStringList& lines, const QString& path)
{
    ListCommand(path.isEmpty() ? QStringLiteral("MLSD") : QStringLiteral("MLSD ") + QuoteParameter(path), lines);
}

void TElSimpleFTPSClient::MLSD(TElFTPFileInfoList& entries, const QString& path)
{
    QStringList lines;
    MLSD(lines, path);
    for (const QString& l : lines) {
        TElFTPFileInfo e;
        // Nothing is caught here, unlike in GetFileList: a line that raises ends the call, and the
        // entries before it stay in the list.
        ParseMLSDEntry(l, e);
        entries.push_back(e);
    }
}

bool TElSimpleFTPSClient::MLST(const QString& path, TElFTPFileInfo& info)
{
    SendCmd(QStringLiteral("MLST ") + QuoteParameter(path), {250});
    QStringList lines = FLastReply.split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
    // The reply needs an opening line, the entry and a closing line. The entry is the second one,
    // and its first character, the leading space, is cut off before parsing.
    if (lines.size() < 3) return false;
    ParseMLSDEntry(lines[1].mid(1), info);
    return true;
}

void TElSimpleFTPSClient::ListDirectory(const QString& path, TElFTPFileInfoList& listing, const QString& mask,
                                        bool caseSensitive, bool includeFiles, bool includeDirectories)
{
    QString saved;
    if (!path.isEmpty()) {
        // The folder must be read before Cwd, or there would be nothing to return to.
        saved = GetCurrentDir();
        Cwd(path);
    }
    try {
        // Built inside the try, so an error raised over the mask still leads back to the saved
        // folder.
        const TFtpsNameFilter filter(mask, caseSensitive, true);
        const bool mlsd = ExtMLSTSupported;
        QStringList lines;
        ListCommand(mlsd ? QStringLiteral("MLSD") : QStringLiteral("LIST"), lines);
        const QDateTime now = QDateTime::currentDateTime();
        for (const QString& line : lines) {
            TElFTPFileInfo e;
            try {
                if (mlsd)
                    ParseMLSDEntry(line, e);
                else
                    ParseFileListEntry(line, e, now);
            } catch (const EElFTPSError& err) {
                Log(3, QStringLiteral("Listing line left out (%1): %2").arg(err.Message(), line));
                continue;
            }
            if (!e.ParseNote.isEmpty()) Log(3, QStringLiteral("Listing line: %1: %2").arg(e.ParseNote, line));
            // A symlink counts as a file here, so includeFiles decides about it.
            const bool isFile = e.FileType == TSBFileEntryType::fetFile || e.FileType == TSBFileEntryType::fetSymlink;
            const bool isDir = e.FileType == TSBFileEntryType::fetDirectory;
            if (!((isFile && includeFiles) || (isDir && includeDirectories))) continue;
            // The entries "." and ".." skip the name check below, but the filter still decides
            // whether they are listed.
            const bool dotDir = isDir && (e.Name == QLatin1String(".") || e.Name == QLatin1String(".."));
            if (!dotDir && IsUnsafeListedName(e.Name)) {
                Log(1, QStringLiteral("Listed name left out, it cannot be a local name: ") + line);
                continue;
            }
            if (filter.Matches(e)) listing.push_back(e);
        }
    } catch (...) {
        if (!path.isEmpty()) {
            try {
                // An error on the way back is dropped so that the caller sees the one that ended
                // the listing.
                Cwd(saved);
            } catch (const EElFTPSError&) {
            }
        }
        throw;
    }
    if (!path.isEmpty()) Cwd(saved);
}

qint64 TElSimpleFTPSClient::SizeCommand(const QString& fileName)
{
    // The refusal codes are accepted on purpose: they give -1 instead of an exception.
    if (SendCmd(QStringLiteral("SIZE ") + QuoteParameter(fileName), {200, 213, 500, 501, 550}) != 213) return -1;
    QString s = FLastReply.mid(4).trimmed();
    // Some replies carry a unit: "213 1234 bytes" leaves "1234 bytes" after the code, then 1234.
    s.remove(QLatin1String("bytes"));
    bool ok = false;
    const qint64 v = s.trimmed().toLongLong(&ok);
    return ok ? v : 0;
}

qint64 TElSimpleFTPSClient::GetFileSize(const QString& fileName)
{
    if (ExtSIZESupported && UseSIZECmd) {
        // In ASCII mode servers refuse SIZE (or count converted bytes); a
        // refusal would read as "no such file".
        if (!FImageType) {
            SendCmd(QStringLiteral("TYPE I"), {200, 220});
            FImageType = true;
        }
        return SizeCommand(fileName);
    }
    if (ExtMLSTSupported) {
        TElFTPFileInfo e;
        try {
            if (!MLST(fileName, e)) return -1;
        } catch (const EElFTPSUnacceptedReplyError&) {
            return -1;
        }
        return e.FileType == TSBFileEntryType::fetFile ? e.Size : -1;
    }
    TElFTPFileInfoList list;
    try {
        GetFileList(list, fileName);
    } catch (const EElFTPSUnacceptedReplyError&) {
        return -1;
    }
    // The name is passed as the listing's parameter and the first parsed entry is the answer;
    // anything but a file gives -1.
    return !list.empty() && list.front().FileType == TSBFileEntryType::fetFile ? list.front().Size : -1;
}

bool TElSimpleFTPSClient::FileExists(const QString& fileName)
{
    try {
        // An empty file has size 0 and so exists; only a negative size means no file.
        return GetFileSize(fileName) >= 0;
    } catch (const EElFTPSError&) {
        return false;
    }
}

QDateTime TElSimpleFTPSClient::GetFileTime(const QString& fileName)
{
    const QString missing = QStringLiteral("The server has no time for ") + fileName;
    if (ExtMDTMSupported) {
        SendCmd(QStringLiteral("MDTM ") + QuoteParameter(fileName), {213});
        const QDateTime t = ParseMachineTime(FLastReply.mid(4).trimmed());
        if (!t.isValid()) throw EElFTPSError(QStringLiteral("Invalid server reply"));
        return t;
    }
    TElFTPFileInfo e;
    if (ExtMLSTSupported) {
        if (!MLST(fileName, e)) throw EElFTPSError(missing);
    } else {
        TElFTPFileInfoList list;
        GetFileList(list, fileName);
        if (list.empty()) throw EElFTPSError(missing);
        e = list.front();
    }
    // Reached only without MDTM: a directory, a link or an entry without a usable date counts as
    // having no time.
    if (e.FileType != TSBFileEntryType::fetFile || !e.FileDate.isValid()) throw EElFTPSError(missing);
    return e.FileDate;
}

bool TElSimpleFTPSClient::SetFileTime(const QString& fileName, const QDateTime& newDate)
{
    if (!ExtMFMTSupported) return false;
    // The stamp is in UTC: 14:07:09 on 5 March 2024 at UTC+1 is sent as 20240305130709.
    const QString stamp = newDate.toUTC().toString(QStringLiteral("yyyyMMddHHmmss"));
    SendCmd(QStringLiteral("MFMT ") + QuoteParameter(stamp + QStringLiteral(" ") + fileName), {213});
    return true;
}
