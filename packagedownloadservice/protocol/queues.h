#pragma once
// Queue names, sizes, priorities and deadlines both ends of the message-queue protocol use.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace DAZodOravazore {

constexpr std::int32_t kProtocolVersion = 2;

constexpr const char* kServerQueueName = "HV_KessvarServerV1";
constexpr std::size_t kServerQueueMessages = 25;
constexpr std::size_t kServerQueueMessageSize = 10240;

constexpr std::size_t kClientQueueMessages = 25;
constexpr std::size_t kClientQueueMessageSize = 20480;

// Send deadlines in seconds from the current whole UTC second.
constexpr int kSendDeadlineSeconds = 5;
constexpr int kStopListenerDeadlineSeconds = 60;

// Priorities: higher ones are delivered first.
constexpr unsigned int kRequestPriority = 0;
constexpr unsigned int kStopListenerPriority = 10;
constexpr unsigned int kProgressPriority = 0;
constexpr unsigned int kStopReceiverPriority = 1;
constexpr unsigned int kAnswerPriority = 5;
constexpr unsigned int kFinishedPriority = 10;

// A client's reply queue: "HV_" and a number below kClientQueueNumbers in eight digits (it
// fills the request header's name field with its terminating zero).
constexpr long kClientQueueNumbers = 100000000;
inline std::string FormatClientQueueName(long number)
{
    char name[32];
    std::snprintf(name, sizeof(name), "HV_%08ld", number);
    return name;
}

} // namespace DAZodOravazore
