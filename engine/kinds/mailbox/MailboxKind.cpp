/*
 * Describes the POP3 and IMAP4 kinds to the registry and registers their source cycles.
 * RegisterMailboxKind adds both descriptions before it registers the sources.
 */
#include "MailboxKind.h"

#include "SourceIMAP4.h"
#include "SourcePOP3.h"

TKindInfo Pop3KindInfo()
{
    TKindInfo k;
    k.Tag = QStringLiteral("[POP3]");
    k.SourceSlot = QStringLiteral("DmPOP3");
    k.SourceClass = QStringLiteral("TDmPOP3");
    k.SourceCreateLog = QStringLiteral("CreatePOP3( ");
    k.SourceLogTag = QStringLiteral("[POP3]");
    k.CycleLine = QStringLiteral("Cyclus [POP3]");
    k.KeepsNames = false;
    k.SourceStep = 5;
    return k;
}

TKindInfo Imap4KindInfo()
{
    TKindInfo k;
    k.Tag = QStringLiteral("[IMAP4]");
    // This slot name and the class below must match the strings RegisterImap4Source and
    // CyclusIMAP4 use; otherwise the cycle finds no module and returns silently.
    k.SourceSlot = QStringLiteral("DmIMAP4");
    k.SourceClass = QStringLiteral("TDmIMAP4");
    k.SourceCreateLog = QStringLiteral("CreateIMAP4( ");
    k.SourceLogTag = QStringLiteral("[IMAP4]");
    k.CycleLine = QStringLiteral("Cyclus [IMAP4]");
    k.KeepsNames = false;
    k.SourceStep = 10;
    return k;
}

void RegisterMailboxKind()
{
    TKindRegistry::Global().Add(Pop3KindInfo());
    TKindRegistry::Global().Add(Imap4KindInfo());
    RegisterPop3Source();
    RegisterImap4Source();
}
