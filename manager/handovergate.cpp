#include "manager/handovergate.h"

#include <chrono>
#include <thread>

bool CHandOverGate::Enter()
{
    // Count first, then look at the gate: together with the closing side (close first,
    // then look at the count) one of the two always sees the other.
    m_InFlight.fetch_add(1);
    if (m_Open.load())
        return true;
    m_InFlight.fetch_sub(1);
    return false;
}

void CHandOverGate::Leave()
{
    m_InFlight.fetch_sub(1);
}

void CHandOverGate::CloseAndDrain(const std::function<void()>& pump)
{
    m_Open.store(false);
    while (m_InFlight.load() > 0) {
        pump();
        if (m_InFlight.load() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
