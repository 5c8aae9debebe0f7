#pragma once

// The delete function of a rule that deletes its files instead of
// delivering them (the delete methods themselves: DeleteFileByMethod).

#include <QString>

class TDestCall;

// The delete function (file function 2): deletes call.InputFile with the
// rule's delete retries; sets call.OverallResult and raises the outcome's
// event and command. A file already gone counts as deleted; an overwriting
// method counts only when it completed, whatever became of the file.
void RunDeleteFunction(TDestCall& call);
