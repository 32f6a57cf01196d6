#pragma once

#include <string_view>

namespace qel {

// The fleet page (HTML, CSS and script), compiled into the binary like the
// panel's.
class FleetPage {
public:
    static std::string_view html();
};

}  // namespace qel
