#pragma once

class TDestStage;

// Every kind's registration, for the hosts: the kinds, their modules, source
// cycles and init routines, and their blocks on the program's stage.
void RegisterKinds();

// Adds what every kind is to the registry, registering none of its modules
// (for tests of the rule on its own).
void AddKindInfos();

// Adds every kind to the registry and puts the delivery blocks of those that
// have one on stage (a stage of its own, as tests make).
void RegisterBuiltInKindBlocks(TDestStage& stage);
