#pragma once

// The mail destination ("DmSMTPPut" + id): each delivered file goes out as
// the attachment of one mail. It counts as delivered only when the server
// took the whole message (250 after its data); until then a moved source
// stays where it is.

class TDestStage;

// The stage's number of the kind, also in events and logs.
constexpr int dkSMTP = 3;
class TDmRule;
class TDmSMTP;

// The rule's preparation of a mail destination module: its server settings
// into the client, its rename tables, the rule's debug switch; logs
// "InitDmSMTP Successful". False without a module.
bool InitDmSMTP(TDmRule& rule, TDmSMTP* DmSMTP);

// The module class and the Init routine for the rule loader.
void RegisterDestinationMailModules();
// The mail block of the destination stage.
void RegisterMailKindBlock(TDestStage& stage);
