#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace qel::test {

// What an action prints on standard output; the capture ends even when the
// action throws.
class StdoutCapture {
public:
    template <typename Action>
    static std::string of(Action&& action) {
        testing::internal::CaptureStdout();
        try {
            std::forward<Action>(action)();
        } catch (...) {
            testing::internal::GetCapturedStdout();
            throw;
        }
        return testing::internal::GetCapturedStdout();
    }
};

}  // namespace qel::test
