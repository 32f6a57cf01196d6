#include "DaemonReply.h"

#include <string_view>

#include "CommandTags.h"

namespace qel {

std::optional<DaemonReply> DaemonReply::parse(const std::string& datagram) {
    if (datagram.empty() || datagram[0] != '@') {
        return std::nullopt;
    }
    const auto space = datagram.find(' ');
    if (space == std::string::npos ||
        !CommandTags::valid(std::string_view(datagram).substr(1, space - 1))) {
        return std::nullopt;
    }
    DaemonReply reply;
    reply.tag = datagram.substr(1, space - 1);
    const std::string content = datagram.substr(space + 1);
    std::string_view body = content;
    if (!body.empty() && body.back() == '\n') {
        body.remove_suffix(1);
        if (!body.empty() && body.back() == '\r') {
            body.remove_suffix(1);
        }
    }
    using Kind = DaemonClient::Kind;
    struct Form {
        std::string_view word;
        Kind kind;
    };
    static constexpr Form forms[] = {
        {"dropped", Kind::dropped}, {"refused", Kind::refused}, {"failed", Kind::failed}};
    if (body == "ok") {
        reply.outcome = {Kind::ok, ""};
        return reply;
    }
    for (const Form& form : forms) {
        if (body.substr(0, form.word.size()) != form.word) {
            continue;
        }
        const std::string_view rest = body.substr(form.word.size());
        if (rest.empty()) {
            reply.outcome = {form.kind, ""};
            return reply;
        }
        if (rest.substr(0, 2) == ": ") {
            reply.outcome = {form.kind, std::string(rest.substr(2))};
            return reply;
        }
    }
    reply.outcome = {Kind::reply, content};
    return reply;
}

}  // namespace qel
