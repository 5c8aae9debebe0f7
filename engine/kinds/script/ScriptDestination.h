#pragma once

// The script destination ("DmPSCPut" + id): each file is handed to the
// destination's own script, whose exit code 1 alone means delivered. A
// destination without a script of its own (empty, or still the template
// that only answers 1) delivers nothing: it fails with "No script", so a
// move never removes sources that went nowhere.

class TDestStage;

// The stage's number of the kind, also in events and logs.
constexpr int dkPS = 4;
class TDmPSC;
class TDmRule;

// The rule's preparation of a script destination module: an empty script
// becomes the template, the rename tables are loaded or closed; logs
// "InitDmPSCPut Successful". False without a module.
bool InitDmPSCPut(TDmRule& rule, TDmPSC* DmPSCPut);

// Whether a script destination's script would deliver nothing: no line, or
// the template's lines.
bool IsPlaceholderScript(const TDmPSC& module);

// The block of the destination stage.
void RegisterScriptKindBlock(TDestStage& stage);

// The script module's constructor, the Init routines of the script options
// (the eight hooks) and of script destinations, and the block of the
// program-wide stage.
void RegisterScriptModules();
