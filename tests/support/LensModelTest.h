#pragma once

#include <gtest/gtest.h>

#include <string>

#include "PseudoTerminal.h"
#include "TempDir.h"

namespace qel::test {

// A daemon's directory and the lens model's projector on a pseudo-terminal,
// for the tests that run the daemon against it.
class LensModelTest : public testing::Test {
protected:
    // The daemon's configuration for the lens model on the port, more lines
    // appended.
    std::string config(const std::string& more = "") const;

    TempDir dir_;
    PseudoTerminal port_;
};

}  // namespace qel::test
