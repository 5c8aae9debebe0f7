#pragma once

// The HTTP destination ("DmHTTPPut" + id, worker module TDmHTTP).

class TDestStage;

// The stage's number of the kind, also in events and logs.
constexpr int dkHTTP = 8;

// Registers the HTTP block of the destination stage.
void RegisterHttpKindBlock(TDestStage& stage);
// Registers the Init routine "DmHTTPPut".
void RegisterDestinationHttpModules();
