#pragma once

// The S3 destination ("DmAWSS3Put" + id, worker module TDmAWSS3).

class TDestStage;

// The stage's number of the kind, also in events and logs.
constexpr int dkAWSS3 = 6;

// Registers the S3 block of the destination stage.
void RegisterAWSS3KindBlock(TDestStage& stage);
// Registers the Init routine "DmAWSS3Put" (the module constructor comes
// with the S3 source's registration).
void RegisterDestinationAWSS3Modules();
