#pragma once

#include "StringList.h"

// The macro lists the editor's pickers offer next to fields that accept
// macros. Each entry is the token, ";" and its description. Built once, on
// first use (thread-safe), and never changed afterwards.

const TStringList& MacroListSubDir();        // destination sub-folder templates
const TStringList& MacroListBackupSubDir();  // the backup sub-folder template
const TStringList& MacroListRename();        // rename replacements, single file names, HTTP contents
const TStringList& MacroListCommand();       // program and parameters of commands
const TStringList& MacroListDirFilter();     // directory-name filters
const TStringList& MacroListFileFilter();    // regular-expression file filters
const TStringList& MacroListRuleParam();     // file-contents file names, prefix filter, SQL destination
const TStringList& MacroListMail();          // mail subject and body, event-log text

// Builds all lists now (program start), so no thread pays for it later.
void CreateMacroLists();
