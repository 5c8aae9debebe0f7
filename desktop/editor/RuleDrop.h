#pragma once

#include <QString>
#include <QStringList>

class TDmRule;

// Files handed to a rule by drag and drop: each existing local file is
// registered in the rule's hand-over list as a file to do (past the file
// and directory filters), as the folder scan registers one, and the
// destination thread is asked for a pass. Returns the memo's lines: one per
// name (" dropped", " does not exist", or why it was not taken).
QStringList DropFilesOnRule(TDmRule& rule, const QStringList& names);
