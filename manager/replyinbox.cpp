/*
 * A mutex guards one list: Post appends to it, and TakeAll swaps it for an empty one.
 */
#include "manager/replyinbox.h"

#include <utility>

bool CReplyInbox::Post(Delivery delivery)
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_Deliveries.push_back(std::move(delivery));
    // True only for the first post after a take.
    return m_Deliveries.size() == 1;
}

std::vector<CReplyInbox::Delivery> CReplyInbox::TakeAll()
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return std::exchange(m_Deliveries, {});
}
