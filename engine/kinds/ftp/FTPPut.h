#pragma once

// The FTP destination ("DmFTPPut" + id, worker module TdmFTP).

#include <QString>

class TDestStage;

// The stage's number of the kind, also in events and logs.
constexpr int dkFTP = 1;
class TdmFTP;

// Registers the FTP block of the destination stage.
void RegisterFtpKindBlock(TDestStage& stage);
// Registers the Init routine "DmFTPPut" (the module constructor comes with
// the FTP source's registration).
void RegisterDestinationFtpModules();

// Gives the uploaded folder + temp the name folder + name. An existing file
// of that name stays until the new one has it: renamed over in one step
// where the server allows it, else moved aside, the new one renamed in,
// and the old one deleted last (put back when the rename in failed).
void FtpRenameIn(TdmFTP& module, const QString& prefix, bool debug, const QString& folder, const QString& temp,
                 const QString& name);
