#pragma once

#include <QString>
#include <QStringList>

class TDmPSCVar;
class TFileContents;

// Loading the rule's file-contents parameters (%FCA .. %FCE). Texts come
// back as items each ended by ";": info for the log at level 3, errInfo at
// level 1. A file is read as UTF-8 unless its byte-order mark says
// otherwise; one over 64 MiB is refused into errInfo like an unreadable one.

// The files a parameter's name stands for: the name with the variable
// macros expanded, or, when its file part holds "*" or "?", the matching
// files of its folder in name order.
QStringList FileContentsNames(const QString& fileName, const TDmPSCVar* vars);
// Loads one parameter: skipped when ReloadWhenChanges is on and no listed
// file changed (by CRC-32); otherwise the contents become the listed files'
// texts in order; no listed file clears them only with ClearIfFileNotExists.
void LoadFileContents(const TDmPSCVar* vars, TFileContents& fc, QString& info, QString& errInfo);
// Loads FCA .. FCE, in this order, each whose UpdateMode equals mode; both
// texts are emptied first.
void UpdateUserParams(TDmPSCVar& vars, int mode, QString& info, QString& errInfo);
