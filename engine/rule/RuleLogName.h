#pragma once

class TDmRule;
class THotLogger;

// The file log's name as the rule takes it: the configured name (below the
// log folder when relative, with the logger's SrvPrefix in front of the
// file-name part in the service), or the rule's default name when it is
// empty or another rule logs to it; the name is then counted as the rule's.
// Also for a log that is switched off, so that its name is kept free for it.
void ApplyHotLogName(TDmRule& rule, THotLogger& log);
