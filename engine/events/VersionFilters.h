#pragma once

#include <QString>

// Finding the older versions of versioned folders and files, for scripts that
// keep the newest n and hand the rest on (as a filter, or a list to delete).
// A version is told by its name: a folder named with "ip" or "v" and a
// number, a file with "_v", ".v" or "." and a number. A tag counts at its
// first occurrence, when one of the first 4, 3, 2 or 1 characters after it
// (the longest that reads) is an integer other than -1; so a longer number
// is read from its first four digits.

// 1: "ip" and a number; 2: "v" and a number; 0: neither. number gets the
// version number.
int ClassifyVersionFolderName(const QString& name, int* number = nullptr);
// 3: "_v", 4: ".v", 5: "." and a number (the first tag that fits, in that
// order); 0: none. key gets the name before the tag, "|" and the lower-cased
// rest after the number: "Report_v3.TXT" gives "Report|.txt".
int ClassifyVersionFileName(const QString& name, QString* key = nullptr);

// Appends the older version folders below source, each as the folder's path
// and "/*" followed by ";": per folder, the "ip" folders and the "v" folders
// each ordered by number (then name), all but the newest `versions` (below 0
// counts as 0). Folders that are no version are searched in turn; symbolic
// links are neither entered nor versions. True when the text is not empty
// afterwards (also when nothing was added to what it held).
bool psCustomDirFilter01(const QString& source, QString& dirFilter, int versions);

// Appends the older version files below source, each as its lower-cased key,
// "|" and its path (as it is spelled on disk) followed by ";": files of one key
// in one folder form a group, ordered the way a file manager lists names, and
// all but its newest `versions` are added. Folders that are no version folder
// are searched in turn; symbolic links to folders are not entered. True when
// the text is not empty afterwards.
bool psCustomFileFilter01(const QString& source, QString& fileFilter, int versions);
