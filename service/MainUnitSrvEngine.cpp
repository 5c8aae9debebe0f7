// The engine's per-kind parts the service host carries: the source
// procedures, the worker-module constructors and the destination stage.
// Each subsystem registers its own; the host calls them once before the
// rules are loaded.

#include "MainUnitSrvRuleIO.h"

#if __has_include("SourceFolder.h")
#include "SourceFolder.h"
#define CX_SRV_FOLDER_SOURCE 1
#endif
#if __has_include("WINPut.h") && __has_include("DestStage.h")
#include "DestStage.h"
#include "WINPut.h"
#define CX_SRV_FOLDER_DESTINATION 1
#endif

#include <mutex>

void SrvRegisterEngineModules()
{
    static std::once_flag once;
    std::call_once(once, [] {
#ifdef CX_SRV_FOLDER_SOURCE
        RegisterFolderSources();
#endif
#ifdef CX_SRV_FOLDER_DESTINATION
        RegisterDestinationFileModules();
        InstallDestinationStage();
#endif
    });
}
