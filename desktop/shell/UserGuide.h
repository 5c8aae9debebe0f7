#pragma once

#include <QString>

// The user guide that Help opens: guide/index.html beside the program
// unless another file is named here (tests name their own).
QString UserGuideFile();
void SetUserGuideFile(const QString& file);
