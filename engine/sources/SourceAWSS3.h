#pragma once

class TDmRule;

// The source procedure of "[AWSS3]" rules (one cycle).
void CyclusAWSS3Get(TDmRule& rule);
// Registers the procedure, the "TDmAWSS3" module constructor and the Init
// routine of "DmAWSS3Get" (which takes back the moves an earlier run left
// waiting for their delivery).
void RegisterAWSS3Source();
// The part of a key up to and including its last "/", and the part after it.
#include <QString>
QString ExtractRemoteFilePath(const QString& key);
QString ExtractRemoteFileName(const QString& key);
int CountPathLevels(const QString& path);
