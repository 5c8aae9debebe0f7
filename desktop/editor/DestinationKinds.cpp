/*
 * Holds the fixed table of destination kinds and finds the row that belongs to a tag or to a whole
 * list entry. An entry is an id followed by a bracketed tag and a summary; DestinationKindOfEntry
 * cuts the tag out and looks it up in the table. Text that leads to no row gives null, so callers
 * must test the result unless they pass a tag known to be in the table.
 */
#include "DestinationKinds.h"

#include "GlobalKinds.h"

const std::vector<TDestinationKind>& DestinationKinds()
{
    // Built once, at the first call, and constant from then on, so pointers to its rows stay valid
    // after a lookup returns.
    static const std::vector<TDestinationKind> kinds = {
        {"btnAddWIN", "Add &WIN ", "Add Windows Directory to Destination List", "[WIN]", "TDmWINPut", "DmWINPut",
         "WIN", "WIN Destination already exists. Are you sure?"},
        {"btnAddFTP", "Add &FTP  ", "Add Ftp Directory to Destination List", "[FTP]", "TdmFTP", "DmFTPPut", "FTP",
         "FTP Destination already exists. Are you sure?"},
        {"btnAddSFTP", "Add &SFTP ", "Add SFtp Directory to Destination List", "[SFTP]", "TDmSFTP", "DmSFTPPut",
         "SFTP", "FTP Destination already exists. Are you sure?"},
        {"btnAddSMTP", "Add S&MTP", "Add SMTP to Destination List", "[SMTP]", "TDmSMTP", "DmSMTPPut", "SMTP",
         "SMTP Destination already exists. Are you sure?"},
        {"btnAddPS", "Add &PS   ", "Add Pascal Script to Destination List", "[PS]", "TDmPSC", "DmPSCPut", "PS",
         "PSC Destination already exists. Are you sure?"},
        {"btnAddZIP", "Add (UN)&ZIP", "Add ZIP to Destination List", "[ZIP]", "TDmZIP", "DmZIPPut", "ZIP",
         "ZIP Destination already exists. Are you sure?"},
        {"btnAddAWSS3", "Add  &AWSS3", "Add AWSS3 to Destination List", "[AWSS3]", "TDmAWSS3", "DmAWSS3Put", "AWSS3",
         "AWSS3 Destination already exists. Are you sure?"},
        {"btnAddWebDAV", "Add We&bDAV", "Add WebDAV to Destination List", "[WebDAV]", "TDmWebDAV", "DmWebDAVPut",
         "WebDAV", "WebDAV Destination already exists. Are you sure?"},
        {"btnAddHTTP", "Add &HTTP ", "Add HTTP to Destination List", "[HTTP]", "TDmHTTP", "DmHTTPPut", "HTTP",
         "HTTP Destination already exists. Are you sure?"},
        {"btnAddDrive", "Add Dri&ve ", "Add Google Drive to Destination List", "[DRIVE]", "TDmDrive", "DmDrivePut",
         "DRIVE", "DRIVE Destination already exists. Are you sure?"},
    };
    return kinds;
}

const TDestinationKind* DestinationKindByTag(const QString& tag)
{
    // The comparison is case-sensitive: "[WebDAV]" is found, "[WEBDAV]" is not.
    for (const TDestinationKind& k : DestinationKinds())
        if (tag == QLatin1String(k.Tag)) return &k;
    return nullptr;
}

QString DestinationTagOf(const QString& entry)
{
    // In "ID1[WIN]/d/" the brackets are at 3 and 7, so mid(3, 5) gives "[WIN]". The search for the
    // closing one starts at the opening one, and a tag left unclosed counts as none.
    const int open = entry.indexOf(QLatin1Char('['));
    if (open < 0) return QString();
    const int close = entry.indexOf(QLatin1Char(']'), open);
    return close < 0 ? QString() : entry.mid(open, close - open + 1);
}

const TDestinationKind* DestinationKindOfEntry(const QString& entry)
{
    return DestinationKindByTag(DestinationTagOf(entry));
}

QString DestinationTextAfterId(const QString& entry)
{
    // Needs only the opening bracket, so an unclosed tag still yields its text here, unlike in
    // DestinationTagOf.
    const int open = entry.indexOf(QLatin1Char('['));
    return open < 0 ? QString() : entry.mid(open);
}
