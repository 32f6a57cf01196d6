#pragma once

#include <string>

#include "ProjectVersion.h"

namespace qel {

// The version constants, fixed when the program is built; the number is the
// project's.
class Version {
public:
    static constexpr const char* programName = "qel";
    static constexpr const char* version = "v" QEL_PROJECT_VERSION;
    static constexpr const char* releaseName = "Lumen";
    static constexpr const char* freeText = "projector control daemon";
    static constexpr const char* buildNumber = "2393";
    static constexpr const char* buildTimestamp = "2019-06-13, 16:23:26";

    // qel v1.11.0 "Lumen" projector control daemon (build 2393 @ 2019-06-13, 16:23:26)
    static std::string banner();

    // "qel 1.11.0", as --version prints it.
    static std::string shortVersion();

    // 1.11.0/Lumen/2393/2019-06-13/16:23:26
    static std::string internalVersion();
};

}  // namespace qel
