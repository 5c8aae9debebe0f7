#pragma once

class TDmRule;
class TDmAWSS3;

// The source procedure of "[AWSS3]" rules (one cycle).
void CyclusAWSS3Get(TDmRule& rule);
// Registers the procedure, the "TDmAWSS3" module constructor and the Init
// routine of "DmAWSS3Get" (which takes back the moves an earlier run left
// waiting for their delivery).
void RegisterAWSS3Source();

// What the Init routine does for a source module: copies an earlier boot
// left unflushed are removed with the journal (DownloadBoot.h), then the
// moves still waiting for their delivery are taken back.
void RestoreAWSS3Moves(TDmRule& rule, TDmAWSS3& module);
// The part of a key up to and including its last "/", and the part after it.
#include <QString>
QString ExtractRemoteFilePath(const QString& key);
QString ExtractRemoteFileName(const QString& key);
int CountPathLevels(const QString& path);
