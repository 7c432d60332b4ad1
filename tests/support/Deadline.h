#pragma once
// Waiting on a descriptor until a deadline: what is left of it as poll()
// takes a time-out.
#include <chrono>

namespace vyr::test {

// Milliseconds from now to Deadline; 0 once it has passed.
inline int MillisecondsLeft(std::chrono::steady_clock::time_point Deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now())
            .count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace vyr::test
