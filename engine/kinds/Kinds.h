#pragma once

class TDestStage;

// Registers on stage the delivery block of every kind that has one.
void RegisterBuiltInKindBlocks(TDestStage& stage);
