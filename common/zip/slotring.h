#pragma once
// A fixed ring of slots passed in order from one producer thread to one consumer thread: the
// producer fills the next free slot and pushes it, the consumer takes the oldest pushed slot
// and pops it when done, which frees it. Whatever passes through, memory stays at the slots
// given at construction. Closing wakes both sides: the producer gets no more free slots, the
// consumer still gets the slots pushed before.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace ZipArchive {

template <class Slot> class SlotRing
{
public:
    explicit SlotRing(std::vector<Slot> slots) : m_Slots(std::move(slots)) {}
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
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            ++m_Pushed;
        }
        m_Filled.notify_one();
    }

    // Consumer: the oldest pushed slot, once there is one; nullptr when the ring was closed
    // and every pushed slot popped.
    Slot* Next()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Filled.wait(lock, [this] { return m_Closed || m_Popped < m_Pushed; });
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

    // Producer: waits until the consumer has popped every pushed slot.
    void WaitEmpty()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Freed.wait(lock, [this] { return m_Popped == m_Pushed; });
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
    std::mutex m_Mutex;
    std::condition_variable m_Filled;
    std::condition_variable m_Freed;
    std::uint64_t m_Pushed = 0;
    std::uint64_t m_Popped = 0;
    bool m_Closed = false;
};

} // namespace ZipArchive
