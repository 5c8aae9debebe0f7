#pragma once

// The SFTP destination ("DmSFTPPut" + id, worker module TDmSFTP).

class TDestStage;

// The stage's number of the kind, also in events and logs.
constexpr int dkSFTP = 2;

// Registers the SFTP block of the destination stage.
void RegisterSftpKindBlock(TDestStage& stage);
// Registers the Init routine "DmSFTPPut" (the module constructor comes with
// the SFTP source's registration).
void RegisterDestinationSftpModules();
