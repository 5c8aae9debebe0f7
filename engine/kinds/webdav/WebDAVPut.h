#pragma once

// The WebDAV destination ("DmWebDAVPut" + id, worker module TDmWebDAV).

class TDestStage;

// The stage's number of the kind, also in events and logs.
constexpr int dkWebDAV = 7;

// Registers the WebDAV block of the destination stage.
void RegisterWebDAVKindBlock(TDestStage& stage);
// Registers the Init routine "DmWebDAVPut" (the module constructor comes
// with the WebDAV source's registration).
void RegisterDestinationWebDAVModules();
