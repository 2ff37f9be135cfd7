#pragma once
// Byte offsets in a message-queue file, in the message-queue library's layout on 64-bit Linux:
// a 16-byte segment header whose first word is 2 once the queue is built; the queue header;
// the index, one slot pointer per message, each stored as the distance from the entry itself;
// the slots, each a length, a priority and the message. The index entries from `first` on,
// `count` of them in ring order, hold the waiting messages by rising priority (the last one is
// taken next); the other entries hold the free slots.
#include <cstddef>
#include <cstdint>

namespace hv::platform::queue_file_layout {

constexpr std::size_t kStateField = 0;
constexpr std::uint32_t kInitialised = 2;
constexpr std::size_t kHeader = 16;
constexpr std::size_t kMaxMessagesField = kHeader + 8;
constexpr std::size_t kMaxSizeField = kHeader + 16;
constexpr std::size_t kCountField = kHeader + 24;
constexpr std::size_t kMutex = kHeader + 32;
constexpr std::size_t kReceiveCondition = kHeader + 72;
constexpr std::size_t kSendCondition = kHeader + 120;
constexpr std::size_t kFirstField = kHeader + 168;
constexpr std::size_t kBlockedSendersField = kHeader + 176;
constexpr std::size_t kBlockedReceiversField = kHeader + 184;
constexpr std::size_t kIndex = kHeader + 192;
// A slot: length (8), priority (4), pad (4), then the message.
constexpr std::size_t kSlotPriority = 8;
constexpr std::size_t kSlotHeader = 16;

} // namespace hv::platform::queue_file_layout
