#pragma once
// A reply put on a client's queue the way the service sends it: through the bounded queue
// access, which wakes a client waiting on the queue's message count (a plain library send
// would be found only when that wait ends by itself).
#include <chrono>
#include <cstddef>
#include <string>

// Sends `size` bytes with `priority` to the client queue `queueName` in the IPC folder,
// waiting while the queue is full until `deadline`. False with `reason` when it could not.
bool SendAsTheService(const std::string& queueName, const void* bytes, std::size_t size,
                      unsigned int priority, std::chrono::steady_clock::time_point deadline,
                      std::string& reason);
