#include "FleetList.h"

#include <set>
#include <stdexcept>

namespace qel {

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool nameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.';
}

// Letters, digits, '-' and '.': a host name or a numeric IPv4 address.
bool hostCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.';
}

FleetList::Member member(const std::string& entry) {
    const auto fault = [&](const std::string& why) {
        return std::runtime_error("fleet: " + why + ": \"" + entry + "\" (each entry is "
                                  "Name@host:port)");
    };
    const auto at = entry.find('@');
    if (at == std::string::npos) {
        throw fault("no @ between the name and the address");
    }
    FleetList::Member out;
    out.name = entry.substr(0, at);
    if (out.name.empty() || out.name.size() > FleetList::maxNameLength) {
        throw fault("a name is 1 to " + std::to_string(FleetList::maxNameLength) + " characters");
    }
    for (const char c : out.name) {
        if (!nameCharacter(c)) {
            throw fault("a name has only letters, digits, '_', '-' and '.'");
        }
    }
    const std::string address = entry.substr(at + 1);
    const auto colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        throw fault("no host:port after the @");
    }
    out.host = address.substr(0, colon);
    for (const char c : out.host) {
        if (!hostCharacter(c)) {
            throw fault("the host is an IPv4 address or a host name");
        }
    }
    const std::string portText = address.substr(colon + 1);
    int port = 0;
    for (const char c : portText) {
        if (c < '0' || c > '9' || port > 65535) {
            port = -1;
            break;
        }
        port = port * 10 + (c - '0');
    }
    if (portText.empty() || port < 1 || port > 65535) {
        throw fault("the port is 1 to 65535");
    }
    out.port = port;
    return out;
}

}  // namespace

std::vector<FleetList::Member> FleetList::parse(const std::string& text) {
    std::vector<Member> members;
    if (trimmed(text).empty()) {
        return members;
    }
    std::set<std::string> names;
    std::set<std::string> endpoints;
    std::size_t start = 0;
    while (true) {
        const auto comma = text.find(',', start);
        const std::string entry =
            trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (entry.empty()) {
            throw std::runtime_error("fleet: an empty entry (two commas, or one at an end): " + text);
        }
        Member one = member(entry);
        if (!names.insert(one.name).second) {
            throw std::runtime_error("fleet: the name " + one.name + " is given twice");
        }
        if (!endpoints.insert(one.endpoint()).second) {
            throw std::runtime_error("fleet: the address " + one.endpoint() + " is given twice");
        }
        members.push_back(std::move(one));
        if (members.size() > maxMembers) {
            throw std::runtime_error("fleet: more than " + std::to_string(maxMembers) +
                                     " projectors");
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return members;
}

}  // namespace qel
