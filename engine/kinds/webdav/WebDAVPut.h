#pragma once

// The WebDAV destination ("DmWebDAVPut" + id, worker module TDmWebDAV).

class TDestStage;

// Registers the WebDAV block of the destination stage.
void RegisterWebDAVKindBlock(TDestStage& stage);
// Registers the Init routine "DmWebDAVPut" (the module constructor comes
// with the WebDAV source's registration).
void RegisterDestinationWebDAVModules();
