/*
 * Turns a parsed FTP or SFTP listing entry into the one record that the list view and the batch
 * workers share, and judges whether a listed name may become part of a path. Both factories settle
 * the name and the kind before they look up the icon, which depends on the two. The look-up
 * function is a single shared static, and while it is unset the icon index is -1.
 */
#include "ElExtraFileData.h"

#include "FtpsListing.h"
#include "SftpClient.h"

std::function<int(const QString&, bool)>& TElExtraFileData::ImageLookup()
{
    static std::function<int(const QString&, bool)> lookup;
    return lookup;
}

void TElExtraFileData::LookUpImage()
{
    const auto& lookup = ImageLookup();
    // A folder is looked up as "." whatever its name, a file by its own name.
    ImageIndex = lookup ? lookup(IsFolder ? QStringLiteral(".") : LocalFileName, IsFolder) : -1;
}

void TElExtraFileData::SetName(const QString& name)
{
    LocalFileName = name;
    LookUpImage();
}

TElExtraFileData TElExtraFileData::FromFtp(const TElFTPFileInfo& entry)
{
    TElExtraFileData d;
    d.LocalFileName = entry.Name;
    // MLSD tells a link by its type fact ("OS.unix=symlink", "OS.unix=slink:..."),
    // which the parser leaves as an unknown type.
    const bool factLink = entry.FileType == TSBFileEntryType::fetUnknown &&
                          (entry.RawData.contains(QLatin1String("=symlink"), Qt::CaseInsensitive) ||
                           entry.RawData.contains(QLatin1String("=slink"), Qt::CaseInsensitive));
    // A name that starts with "/" counts as a link too, which keeps IsFolder false on the next
    // line.
    d.IsLink = entry.FileType == TSBFileEntryType::fetSymlink || factLink || entry.Name.startsWith(QLatin1Char('/'));
    d.IsFolder = !d.IsLink && (entry.FileType == TSBFileEntryType::fetDirectory ||
                               entry.FileType == TSBFileEntryType::fetCurrentDirectory ||
                               entry.FileType == TSBFileEntryType::fetParentDirectory);
    d.LinkTarget = entry.LinkTarget;
    d.SizeInBytes = entry.Size;
    d.FileDate = entry.FileDate;
    d.LookUpImage();
    return d;
}

TElExtraFileData TElExtraFileData::FromSftp(const TSftpEntry& entry)
{
    TElExtraFileData d;
    d.LocalFileName = entry.Name;
    d.IsLink = entry.Link || entry.Name.startsWith(QLatin1Char('/'));
    // A link to a directory stays a link only, so the collector lists it as one and does not walk
    // into it.
    d.IsFolder = entry.Directory && !entry.Link;
    d.SizeInBytes = entry.Size;
    d.FileDate = entry.MTimeUTC;
    d.LookUpImage();
    return d;
}

bool IsSafeEntryName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}
