#pragma once
// A client end for tests: its own reply queue, raw requests to the service queue and the
// replies as bytes.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/uuid/uuid.hpp>

#include "packagedownloadservice/protocol/protocol.h"
#include "platform/ipc_folder.h"

using Bytes = std::vector<std::uint8_t>;

class TestClient
{
public:
    explicit TestClient(std::string name) : m_Name(std::move(name))
    {
        hv::platform::RemoveQueue(m_Name);
        m_Queue = hv::platform::CreateQueue(m_Name, DAZodOravazore::kClientQueueMessages,
                                            DAZodOravazore::kClientQueueMessageSize);
    }
    ~TestClient() { hv::platform::RemoveQueue(m_Name); }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    const std::string& Name() const { return m_Name; }
    hv::platform::MessageQueue& Queue() { return *m_Queue; }

    // A zeroed request of `size` bytes with version 2, the type and this client's name.
    Bytes Request(DAZodOravazore::ServerMessageType type, std::size_t size,
                  std::int32_t version = DAZodOravazore::kProtocolVersion) const
    {
        Bytes bytes(size, 0);
        const std::uint8_t header[] = {
            static_cast<std::uint8_t>(version), static_cast<std::uint8_t>(version >> 8),
            static_cast<std::uint8_t>(version >> 16), static_cast<std::uint8_t>(version >> 24),
            static_cast<std::uint8_t>(type)};
        std::memcpy(bytes.data(), header, std::min(size, sizeof(header)));
        for (std::size_t i = 0; i < m_Name.size() && 5 + i < size && i < 11; ++i) {
            bytes[5 + i] = static_cast<std::uint8_t>(m_Name[i]);
        }
        return bytes;
    }
    Bytes UuidRequest(DAZodOravazore::ServerMessageType type, const boost::uuids::uuid& uid) const
    {
        Bytes bytes = Request(type, 36);
        std::memcpy(bytes.data() + 20, uid.data, 16);
        return bytes;
    }

    // True once the service's queue is made and laid out: its file appears before that.
    static bool ServerQueueUsable()
    {
        try {
            hv::platform::OpenQueue(DAZodOravazore::kServerQueueName,
                                    DAZodOravazore::kServerQueueMessages,
                                    DAZodOravazore::kServerQueueMessageSize);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    static void SendToServer(const Bytes& bytes, unsigned int priority = 0)
    {
        const auto queue = hv::platform::OpenQueue(DAZodOravazore::kServerQueueName,
                                                   DAZodOravazore::kServerQueueMessages,
                                                   DAZodOravazore::kServerQueueMessageSize);
        const std::uint8_t none = 0; // an empty message still needs a valid address
        queue->send(bytes.empty() ? &none : bytes.data(), bytes.size(), priority);
    }
    void Send(const Bytes& bytes) const { SendToServer(bytes); }

    std::optional<Bytes> Receive(int milliseconds = 5000)
    {
        Bytes bytes(DAZodOravazore::kClientQueueMessageSize);
        std::size_t size = 0;
        unsigned int priority = 0;
        const auto deadline = boost::posix_time::microsec_clock::universal_time() +
                              boost::posix_time::milliseconds(milliseconds);
        if (!m_Queue->timed_receive(bytes.data(), bytes.size(), size, priority, deadline)) {
            return std::nullopt;
        }
        bytes.resize(size);
        return bytes;
    }
    // Reply type of every message waiting now, in delivery order.
    std::vector<int> DrainTypes()
    {
        std::vector<int> types;
        while (auto reply = Receive(0)) {
            types.push_back(reply->size() > 4 ? (*reply)[4] : -1);
        }
        return types;
    }

    // A version request answered: everything this client sent before has been handled.
    bool RoundTrip()
    {
        Send(Request(DAZodOravazore::ServerMessageType::QueryServerVersion, 20));
        for (;;) {
            const auto reply = Receive();
            if (!reply) {
                return false;
            }
            if (reply->size() == 168 && (*reply)[4] == 5) {
                return true;
            }
            m_Other.push_back(*reply);
        }
    }
    // Replies that arrived while RoundTrip waited for its answer.
    std::vector<Bytes> TakeOther() { return std::exchange(m_Other, {}); }

private:
    std::string m_Name;
    std::unique_ptr<hv::platform::MessageQueue> m_Queue;
    std::vector<Bytes> m_Other;
};
