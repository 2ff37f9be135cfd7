/*
 * Keeps two tables in step: m_Owners maps each admitted queue name to the owner it was counted
 * for, and m_Counts holds how many names each owner has, never keeping a zero count. Admit asks
 * the caller for the names still subscribed only when a bound is reached, and Forget is where both
 * tables shrink.
 */
#include "packagedownloadservice/communication/subscriberbound.h"

#include <iterator>

namespace DAZodOravazore {

CSubscriberBound::CSubscriberBound(std::size_t perOwner, std::size_t total)
    : m_PerOwner(perOwner), m_Total(total)
{
}

CSubscriberBound::Verdict CSubscriberBound::Admit(const std::string& name, uid_t owner,
                                                  const Collect& subscribed)
{
    const auto known = m_Owners.find(name);
    // A name already counted for the same owner is admitted again without taking another place.
    if (known != m_Owners.end()) {
        if (known->second == owner) {
            return Verdict::Admitted;
        }
        // The name now leads to another user's queue: it counts for that user.
        Forget(known);
    }
    // The collect callback runs only when this owner or the whole table is full, so an ordinary
    // admission does no file checks; next is taken before Forget because erasing invalidates the
    // entry's iterator.
    if (Full(owner)) {
        const std::set<std::string> still = subscribed();
        for (auto entry = m_Owners.begin(); entry != m_Owners.end();) {
            const auto next = std::next(entry);
            if (still.count(entry->first) == 0) {
                Forget(entry);
            }
            entry = next;
        }
    }
    // Example with the default bounds: after the sweep, 4096 names still subscribed give AllFull
    // to every owner, and an owner with 64 still-subscribed names gets OwnerFull.
    if (m_Owners.size() >= m_Total) {
        return Verdict::AllFull;
    }
    const auto count = m_Counts.find(owner);
    if (count != m_Counts.end() && count->second >= m_PerOwner) {
        return Verdict::OwnerFull;
    }
    m_Owners.emplace(name, owner);
    ++m_Counts[owner];
    return Verdict::Admitted;
}

bool CSubscriberBound::Full(uid_t owner) const
{
    const auto count = m_Counts.find(owner);
    return m_Owners.size() >= m_Total || (count != m_Counts.end() && count->second >= m_PerOwner);
}

void CSubscriberBound::Forget(std::map<std::string, uid_t>::iterator entry)
{
    const auto count = m_Counts.find(entry->second);
    if (count != m_Counts.end() && --count->second == 0) {
        m_Counts.erase(count);
    }
    m_Owners.erase(entry);
}

} // namespace DAZodOravazore
