#pragma once

#include <string_view>

namespace qel {

// The control panel's one page (HTML, CSS and script), compiled into the
// binary so that it needs no files and no network beside it.
class PanelPage {
public:
    static std::string_view html();
};

}  // namespace qel
