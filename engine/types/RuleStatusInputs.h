#pragma once

// What a rule's status code is made of (the options' Active, HoldState and
// DestRuleFunction, the source thread running and told to end, the rule's
// error mark, whether it is initialised, and the code itself, which some
// rules keep) counts every change in one process-wide counter. The status
// pass goes over every rule every 200 ms; while the counter stands where the
// last pass left it, no code can have changed and the pass reads no rule.
// A change is counted after the value is written: a pass that sees the count
// also sees the value, a pass that does not is followed by one that does.

#include <QtGlobal>

#include <atomic>

quint64 RuleStatusInputsVersion();
void RuleStatusInputChanged();

// An atomic value of the status code's inputs: a store that changes it is
// counted.
template <class T>
class TStatusInput {
public:
    constexpr TStatusInput(T value = T{}) noexcept : FValue(value) {}
    TStatusInput(const TStatusInput&) = delete;
    TStatusInput& operator=(const TStatusInput&) = delete;

    T load() const noexcept { return FValue.load(); }
    operator T() const noexcept { return FValue.load(); }
    void store(T value) noexcept { exchange(value); }
    TStatusInput& operator=(T value) noexcept
    {
        exchange(value);
        return *this;
    }
    T exchange(T value) noexcept
    {
        const T old = FValue.exchange(value);
        if (old != value) RuleStatusInputChanged();
        return old;
    }

private:
    std::atomic<T> FValue;
};
