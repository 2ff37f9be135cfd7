#pragma once
// Guards the blocking hand-overs from the client's receiver thread to the GUI thread.
// The receiver enters the gate before it blocks on the GUI thread; the GUI thread closes
// the gate for good and drains the hand-overs in flight before it waits for the receiver to
// be joined, so that it never waits for a thread that waits for the GUI thread.
#include <atomic>
#include <functional>

class CHandOverGate
{
public:
    // Receiver side: true when a blocking hand-over may start; Leave() must follow it.
    bool Enter();
    void Leave();

    // GUI side: refuses new blocking hand-overs, then calls `pump` (which must deliver or
    // drop the pending hand-overs) until none is in flight.
    void CloseAndDrain(const std::function<void()>& pump);

private:
    std::atomic<int> m_InFlight{0};
    std::atomic<bool> m_Open{true};
};

// Enters the gate for one scope.
class CHandOverScope
{
public:
    explicit CHandOverScope(CHandOverGate& gate) : m_Gate(gate), m_Entered(gate.Enter()) {}
    ~CHandOverScope()
    {
        if (m_Entered)
            m_Gate.Leave();
    }
    CHandOverScope(const CHandOverScope&) = delete;
    CHandOverScope& operator=(const CHandOverScope&) = delete;

    explicit operator bool() const { return m_Entered; }

private:
    CHandOverGate& m_Gate;
    bool m_Entered;
};
