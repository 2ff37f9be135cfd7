#pragma once
// The outcome that goes with a transfer's result to the server communication.
#include <cstdint>

namespace DAZodOravazore {

// A transfer that another follows: its result reaches only the clients that asked for it.
constexpr std::int32_t OUTCOME_NONE = 0;
constexpr std::int32_t OUTCOME_SUCCESS = 1;
constexpr std::int32_t OUTCOME_FAILURE = 2;
constexpr std::int32_t OUTCOME_ALREADY_PRESENT = 3;

} // namespace DAZodOravazore
