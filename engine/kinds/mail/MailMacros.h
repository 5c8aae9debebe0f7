#pragma once

// The macros of mail texts (sender, recipients, subject, body): the
// variable macros first, then %RRN, %SFD, %SFP, %DFD, %DFP, %SFS, %SPN,
// %SDN, %SFN, %SFW, %SFM, %SFE, %SFC, %SFZ, %LRT, %LCI, %CSC and the MP3
// tag macros, upper case and matched exactly. One pass from left to right:
// a value is put in as it is and never read for macros again, so a file
// name holding "%SFC" cannot pull a file's text into the mail.

#include <QDateTime>
#include <QString>

class TDmPSCVar;

struct TMailMacroValues {
    QString RuleName;            // %RRN
    QString FileName;            // %SFN, %SFW, %SFE, MP3 tags
    QString ReadPath;            // %SPN, %SDN, %SFS
    QString ReadSubPath;         // %SFP, %SFD, %SFS, MP3 tags
    QString WritePath;           // %DFP, %DFD
    qint64 FileSize = 0;         // %SFZ, the %SFC limit
    QDateTime FileDateTime;      // %SFM
    QString AttachmentFileName;  // %SFC reads this file
    int MaxAttachment = 0;       // KiB, 0 no limit: above it %SFC gives the name and ", FileSize too large"
    QString RunTimeLog;          // %LRT
    quint32 CounterValue = 0;    // %CSC
    QString CtrlInfo;            // %LCI
    const TDmPSCVar* PSCVar = nullptr;
};

// %SFC inserts at most this many bytes of the file, then a note.
constexpr qint64 kMailFileContentCap = 1024 * 1024;

QString ExpandMailMacros(const QString& text, const TMailMacroValues& values);

// The text %SFC inserts for the values (lines joined by CR LF).
QString MailFileContent(const TMailMacroValues& values);
