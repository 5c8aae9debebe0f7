#pragma once

// What a rule asks of its schedule and change notification.

// The rule's schedule and change notification: started and stopped on the
// main thread only.
class IRuleTrigger {
public:
    virtual ~IRuleTrigger() = default;
    virtual void StartAll() = 0;
    virtual void StopAll() = 0;
};

// Change notification: a reported change waits for a cycle.
class IRuleChangeNotify : public IRuleTrigger {
public:
    // Clears the waiting-change flag and stops the re-fire timer.
    virtual void ChangeServed() = 0;
};
