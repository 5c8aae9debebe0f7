/*
 * Includes KindList.inc several times with a different macro defined, so one list yields the
 * headers, the infos and the registrations.
 */
#include "Kinds.h"

#include "DestStage.h"

#define CX_KIND_INCLUDES
#include "KindList.inc"
#undef CX_KIND_INCLUDES

#include <vector>

namespace {

std::vector<TKindInfo> AllKinds()
{
    std::vector<TKindInfo> all;
#define CX_KIND_INFO(info) all.push_back(info());
#include "KindList.inc"
#undef CX_KIND_INFO
    return all;
}

}  // namespace

void RegisterKinds()
{
#define CX_KIND_REGISTER(registration) registration();
#include "KindList.inc"
#undef CX_KIND_REGISTER
    RegisterBuiltInKindBlocks(DefaultDestinationStage());
}

void AddKindInfos()
{
    for (TKindInfo& kind : AllKinds()) TKindRegistry::Global().Add(std::move(kind));
}

void RegisterBuiltInKindBlocks(TDestStage& stage)
{
    for (TKindInfo& kind : AllKinds()) {
        // Done before the move below, which may leave kind without its RegisterBlock.
        if (kind.RegisterBlock) kind.RegisterBlock(stage);
        TKindRegistry::Global().Add(std::move(kind));
    }
}
