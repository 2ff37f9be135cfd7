#pragma once
// Bounds the client queues that hold subscriptions: so many per owner of the queue file, so many
// in all, so that no member can make the service keep an ever longer table of clients.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace DAZodOravazore {

class CSubscriberBound
{
public:
    static constexpr std::size_t kPerOwner = 64;
    static constexpr std::size_t kTotal = 4096;

    enum class Verdict
    {
        Admitted,
        OwnerFull, // the owner's queues hold their bound
        AllFull,   // the table holds its bound
    };

    // The names that still hold a subscription, collected only when a bound is reached.
    using Collect = std::function<std::set<std::string>()>;

    explicit CSubscriberBound(std::size_t perOwner = kPerOwner, std::size_t total = kTotal);

    // Admits the queue `name` of `owner` (a queue admitted before always is). At a bound the
    // queues that no longer hold any subscription are forgotten first.
    Verdict Admit(const std::string& name, uid_t owner, const Collect& subscribed);
    // How many queues are counted.
    std::size_t Size() const { return m_Owners.size(); }

private:
    bool Full(uid_t owner) const;
    void Forget(std::map<std::string, uid_t>::iterator entry);

    const std::size_t m_PerOwner;
    const std::size_t m_Total;
    std::map<std::string, uid_t> m_Owners;
    std::map<uid_t, std::size_t> m_Counts;
};

} // namespace DAZodOravazore
