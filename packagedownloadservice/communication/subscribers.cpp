/*
 * Holds a client's subscriptions as three separate name sets, one per purpose, and Set picks the
 * set; All merges them into one sorted list.
 */
#include "packagedownloadservice/communication/subscribers.h"

namespace DAZodOravazore {

// insert fills only Answer and Transfer, while erase also clears FollowUp, so an erased name is
// left with no purpose at all.
void CSubscribers::insert(const std::string& queueName)
{
    m_Answer.insert(queueName);
    m_Transfer.insert(queueName);
}

void CSubscribers::erase(const std::string& queueName)
{
    m_Answer.erase(queueName);
    m_Transfer.erase(queueName);
    m_FollowUp.erase(queueName);
}

void CSubscribers::Add(const std::string& queueName, SubscriptionPurpose purpose)
{
    Set(purpose).insert(queueName);
}

void CSubscribers::Clear(SubscriptionPurpose purpose)
{
    Set(purpose).clear();
}

const std::set<std::string>& CSubscribers::Of(SubscriptionPurpose purpose) const
{
    // Set only returns a reference, so casting away const here changes nothing.
    return const_cast<CSubscribers*>(this)->Set(purpose);
}

std::vector<std::string> CSubscribers::All() const
{
    std::set<std::string> names = m_Answer;
    names.insert(m_Transfer.begin(), m_Transfer.end());
    names.insert(m_FollowUp.begin(), m_FollowUp.end());
    return {names.begin(), names.end()};
}

std::set<std::string>& CSubscribers::Set(SubscriptionPurpose purpose)
{
    switch (purpose) {
    case SubscriptionPurpose::Answer:
        return m_Answer;
    case SubscriptionPurpose::Transfer:
        return m_Transfer;
    case SubscriptionPurpose::FollowUp:
        // FollowUp breaks to the return below, so any value outside the three cases also lands in
        // m_FollowUp.
        break;
    }
    return m_FollowUp;
}

} // namespace DAZodOravazore
