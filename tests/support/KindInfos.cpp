// Linked into the test programs that run rules and stages without a host:
// every kind is known to the registry, as the hosts make it, while none of
// the kinds' modules is registered.

#include "Kinds.h"

namespace {

const bool kKindsKnown = [] {
    AddKindInfos();
    return true;
}();

}  // namespace
