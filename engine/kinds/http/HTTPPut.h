#pragma once

// The HTTP destination ("DmHTTPPut" + id, worker module TDmHTTP).

class TDestStage;

// Registers the HTTP block of the destination stage.
void RegisterHttpKindBlock(TDestStage& stage);
// Registers the Init routine "DmHTTPPut".
void RegisterDestinationHttpModules();
