/*
 * Keeps one atomic change counter; the acquire read pairs with the increment's release half.
 */
#include "RuleStatusInputs.h"

namespace {

std::atomic<quint64> StatusInputs{0};

}  // namespace

quint64 RuleStatusInputsVersion()
{
    return StatusInputs.load(std::memory_order_acquire);
}

void RuleStatusInputChanged()
{
    StatusInputs.fetch_add(1, std::memory_order_acq_rel);
}
