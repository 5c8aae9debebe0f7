#pragma once

#include <QString>

// Orders names the way a file manager lists them: runs of decimal digits
// compare by their value ("v2" before "v10"), everything else without regard
// to case. Names equal so far compare by their spelling, so the order is total.
// Negative, 0 or positive, as for strcmp.
int StrCmpLogicalW(const QString& a, const QString& b);
