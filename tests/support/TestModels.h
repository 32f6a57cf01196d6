#pragma once

#include <string>

#include "Projector.h"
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

    // How one argument is written into a template.
    static Projector::Argument argument(int pos, int len, char type, int min = -999, int max = 999);

    // The model of the definition file's worked example: ON, OFF and
    // BRIGHTNESS with a three-digit level from 0 to 100.
    static Projector workedExample(int checksum = 0);
};

}  // namespace qel::test
