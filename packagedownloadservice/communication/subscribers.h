#pragma once
// The client queues subscribed to one package or notification UUID, kept by what they wait
// for, so that the end of one purpose does not end the other.
#include <set>
#include <string>
#include <vector>

namespace DAZodOravazore {

enum class SubscriptionPurpose
{
    // The answer to a query for package information.
    Answer,
    // The end of a download or upload that the client asked for.
    Transfer,
    // The end of a transfer that the one the client asked for comes after: a delta's clients
    // on the download of its base. The end of the transfer ends it as well.
    FollowUp,
};

class CSubscribers
{
public:
    // Set-like for a client that waits for everything (one subscribed to every transfer).
    void insert(const std::string& queueName);
    void erase(const std::string& queueName);

    void Add(const std::string& queueName, SubscriptionPurpose purpose);
    // Ends every subscription of the purpose.
    void Clear(SubscriptionPurpose purpose);

    const std::set<std::string>& Of(SubscriptionPurpose purpose) const;

    // Every client subscribed for any purpose, each once, in name order.
    std::vector<std::string> All() const;

private:
    std::set<std::string> m_Answer;
    std::set<std::string> m_Transfer;
    std::set<std::string> m_FollowUp;

    std::set<std::string>& Set(SubscriptionPurpose purpose);
};

} // namespace DAZodOravazore
