#pragma once

#include "UnitFiltersMasks.h"

#include <QString>

class TDmPSCVar;
class TFileFilter;
class TPerlRegEx;

// Filter primitives: each answers whether one file or folder passes one test
// of a rule's filters. The caller runs the include side as it is and negates
// the exclude side, except for the mask tests (both lists at once) and the
// contents test (both sides itself). Texts to log come back through the
// optional error out-text; the caller writes them at error level and flags
// the rule.

// Trims the text, drops leading separators, ends it with one separator and
// replaces every separator by the replacement.
QString AdjustFileMask(const QString& Prefix, bool Debug, const QString& MaskText, const QString& Separator,
                       const QString& Replacement);

// Rebuilds Masks from a ";"-separated mask list. Blank items are skipped. An
// item that cannot be built is kept out of the usable masks but remembered,
// and its reason is appended to ErrorText (one line per mask): on the include
// side it matches nothing, on the exclude side it excludes every name. The
// DefaultMask is used only when the text holds no mask at all. False when any
// item was invalid.
bool BuildMaskArray(const QString& MaskText, const QString& DefaultMask, TMaskArray& Masks,
                    QString* ErrorText = nullptr);
void FreeMaskArray(TMaskArray& Masks);
// Checks a mask list as the editor accepts it; false with the reasons in ErrorText.
bool MaskTextIsValid(const QString& MaskText, QString* ErrorText = nullptr);

// A file name passes when no exclude mask matches (and the exclude list has
// no broken mask) and an include mask does. Not trimmed.
bool FileMatchesMasks(const QString& Name, const TMaskArray& InclMasks, const TMaskArray& ExclMasks);
// A sub-folder passes the same way, each mask tried against its name alone,
// its full path and its path relative to Root, each with and without a
// trailing "/". Root is stripped from the front of the path only.
bool DirMatchesMasks(const QString& Root, const QString& Folder, const QString& Name,
                     const TMaskArray& InclMasks, const TMaskArray& ExclMasks);

// True when Name matches one of the comma-text patterns (empty text: Default).
// Options bits: 1 caseless, 2 extended, 4 anchored, 8 ungreedy. The include
// side passes Default true, the exclude side false. A pattern that does not
// compile, or fails while matching, fails its side: it matches nothing on the
// include side and counts as a match (excluding the name) on the exclude
// side; its reason goes to ErrorText. RegEx is the filter's own object, used
// under its lock by the caller; nullptr uses a private one.
bool RegExNameFilterMatches(bool Default, TPerlRegEx* RegEx, const QString& Name, const QString& PatternText,
                            int Options, const TDmPSCVar* Vars, QString* ErrorText = nullptr);

// Both contents sides of the filter: the key (Name, or Path + Name with the
// AddFilePath switch) must not occur in the exclude contents and must occur
// in the include contents, searched anywhere in the text without regard to
// letter case. Contents 1 to 5 are FCA to FCE of Vars.
bool FileContentsFilterMatches(const TFileFilter* Filter, const QString& Path, const QString& Name,
                               const TDmPSCVar* Vars);
// True when key occurs anywhere in contents, letter case aside.
bool ContentsHoldKey(const QString& Contents, const QString& Key);
