#include "packagedownloadservice/communication/subscribers.h"

#include <algorithm>
#include <iterator>

namespace DAZodOravazore {

void CSubscribers::insert(const std::string& queueName)
{
    m_Answer.insert(queueName);
    m_Transfer.insert(queueName);
}

void CSubscribers::erase(const std::string& queueName)
{
    m_Answer.erase(queueName);
    m_Transfer.erase(queueName);
}

void CSubscribers::Add(const std::string& queueName, SubscriptionPurpose purpose)
{
    (purpose == SubscriptionPurpose::Answer ? m_Answer : m_Transfer).insert(queueName);
}

void CSubscribers::Clear(SubscriptionPurpose purpose)
{
    (purpose == SubscriptionPurpose::Answer ? m_Answer : m_Transfer).clear();
}

std::vector<std::string> CSubscribers::All() const
{
    std::vector<std::string> names;
    std::set_union(m_Answer.begin(), m_Answer.end(), m_Transfer.begin(), m_Transfer.end(),
                   std::back_inserter(names));
    return names;
}

} // namespace DAZodOravazore
