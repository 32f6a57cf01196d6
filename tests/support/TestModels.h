#pragma once

#include <string>

#include "TempDir.h"

namespace qel::test {

// Definition files compiled from qeldef text, as users make them.
class TestModels {
public:
    // Compiles the source into a definition file in the directory; its path.
    static std::string write(const TempDir& dir, const std::string& name,
                             const std::string& source);

    // A model with every lens command the axes use: the native resets, single
    // and coarse steps, a brightness level and a decimal keystone value.
    static const std::string lensModel;

    // Main configuration lines for a daemon with the lens model on the given
    // serial device, and for one in dumb mode (a model name the file lacks),
    // each followed by more lines.
    static std::string lensConfig(const TempDir& dir, const std::string& device,
                                  const std::string& more = "");
    static std::string dumbConfig(const TempDir& dir, const std::string& more = "");
};

}  // namespace qel::test
