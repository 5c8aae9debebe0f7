#pragma once

#include <QString>

// File types recognised by the signature at the start of a file, as bits:
// 1 JPG, 2 GIF, 4 BMP, 8 PNG, 16 TIF, 32 JLS, 64 PDF.
QString FileTypeName(int Bit);              // "JPG" ... ; "???" for any other value
QString FileTypeExtension(int Bit);         // ".jpg" ... ; ".???" for any other value
int FileTypeFromName(const QString& Name);  // case-sensitive; 0 when unknown

// Reads the first 5 bytes of the file; sets FileType to the detected bit when
// a signature matches (unchanged otherwise) and answers whether that bit is
// in TypeMask. LogText gets one line for the rule's log. A file shorter than
// 5 bytes, or one that cannot be read, answers false with the error text.
bool DetectFileType(QString& LogText, int& FileType, int TypeMask, const QString& FileName);

// True while another process holds the file open for writing or holds a lock
// on it. A test that cannot be carried out answers true ("in use, try again
// next cycle"); a missing file answers false.
bool IsFileInUse(const QString& Prefix, bool Debug, const QString& FileName);
