#pragma once
// A fixed ring of slots passed in order from one producer thread to one consumer thread: the
// producer fills the next free slot and pushes it, the consumer takes the oldest pushed slot
// and pops it when done, which frees it. Whatever passes through, memory stays at the slots
// given at construction. Closing wakes both sides: the producer gets no more free slots, the
// consumer still gets the slots pushed before. A waiting consumer is woken once `wakeAt` slots
// wait for it (or the ring closes), so that it takes them in batches instead of being woken
// for every slot.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace ZipArchive {

template <class Slot> class SlotRing
{
public:
    SlotRing(std::vector<Slot> slots, std::size_t wakeAt)
        : m_Slots(std::move(slots)),
          m_WakeAt(std::max<std::size_t>(1, std::min(wakeAt, m_Slots.size())))
    {
    }
    SlotRing(const SlotRing&) = delete;
    SlotRing& operator=(const SlotRing&) = delete;

    // Producer: the next slot to fill, once one is free; nullptr when the ring was closed.
    Slot* Free()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Freed.wait(lock, [this] { return m_Closed || m_Pushed - m_Popped < m_Slots.size(); });
        return m_Closed ? nullptr : &m_Slots[m_Pushed % m_Slots.size()];
    }

    // Producer: hands the slot that Free() gave to the consumer.
    void Push()
    {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            wake = ++m_Pushed - m_Popped >= m_WakeAt;
        }
        if (wake) {
            m_Filled.notify_one();
        }
    }

    // Consumer: the oldest pushed slot, once there is one; nullptr when the ring was closed
    // and every pushed slot popped.
    Slot* Next()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (m_Popped == m_Pushed) {
            m_Filled.wait(lock, [this] { return m_Closed || m_Pushed - m_Popped >= m_WakeAt; });
        }
        return m_Popped < m_Pushed ? &m_Slots[m_Popped % m_Slots.size()] : nullptr;
    }

    // Consumer: frees the slot that Next() gave.
    void Pop()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            ++m_Popped;
        }
        m_Freed.notify_one();
    }

    void Close()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Closed = true;
        }
        m_Freed.notify_all();
        m_Filled.notify_all();
    }

private:
    std::vector<Slot> m_Slots;
    const std::size_t m_WakeAt;
    std::mutex m_Mutex;
    std::condition_variable m_Filled;
    std::condition_variable m_Freed;
    std::uint64_t m_Pushed = 0;
    std::uint64_t m_Popped = 0;
    bool m_Closed = false;
};

} // namespace ZipArchive
