#pragma once

#include "ProjectVersion.h"

namespace qel {

// The version the tools report: the project's.
class ToolVersion {
public:
    static constexpr const char* version = QEL_PROJECT_VERSION;
};

}  // namespace qel
