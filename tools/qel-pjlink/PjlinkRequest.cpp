#include "PjlinkRequest.h"

namespace qel {

std::optional<PjlinkRequest> PjlinkRequest::parse(const std::string& line) {
    if (line.size() < 6 || line[0] != '%' || line[1] < '0' || line[1] > '9') {
        return std::nullopt;
    }
    for (std::size_t i = 2; i < 6; ++i) {
        // Echoed in the answer: printable, and no "=" that would end it early.
        const auto c = static_cast<unsigned char>(line[i]);
        if (c <= 0x20 || c >= 0x7f || c == '=') {
            return std::nullopt;
        }
    }
    PjlinkRequest request;
    request.cls = line[1];
    request.body = line.substr(2, 4);
    request.separated = line.size() > 6 && line[6] == ' ';
    if (request.separated) {
        request.parameter = line.substr(7);
    }
    return request;
}

std::string PjlinkRequest::answer(const std::string& result) const {
    return std::string("%") + cls + body + "=" + result + "\r";
}

}  // namespace qel
