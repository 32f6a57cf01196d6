#pragma once

#include <cerrno>

namespace qel {

// Makes a system call again as long as a signal interrupts it (a result
// below 0 with errno EINTR); the call's own result otherwise. The call is
// evaluated afresh each time, so a time-out worked out from a deadline
// shrinks with every try.
template <typename Call>
auto retryOnInterrupt(Call&& call) -> decltype(call()) {
    for (;;) {
        const auto result = call();
        if (!(result < 0 && errno == EINTR)) {
            return result;
        }
    }
}

}  // namespace qel
