#include "StateReply.h"

#include <cstdio>
#include <ctime>
#include <sstream>

#include "CommandExecutor.h"
#include "CommandQueue.h"
#include "LastSent.h"
#include "LensAxis.h"
#include "LensMemory.h"
#include "StatusFlags.h"

namespace qel {

namespace {

std::string number(int value) {
    return value == -1 ? "null" : std::to_string(value);
}

std::string flag(bool value) {
    return value ? "true" : "false";
}

std::string axisObject(const LensAxis::Snapshot& axis) {
    const bool calibrated = axis.min != axis.maxReduced;
    std::string text = "{\"position\":" + number(axis.position);
    text += ",\"travel\":" + (calibrated ? number(axis.max) : "null");
    text += ",\"usable\":" + (calibrated ? number(axis.maxReduced) : "null");
    text += ",\"target\":" + (axis.moving && !axis.resetting ? number(axis.target) : "null");
    text += ",\"resetting\":" + flag(axis.resetting);
    text += ",\"calibrating\":" + flag(axis.calibrating);
    text += ",\"steps\":" +
            (axis.calibrating && !axis.resetting ? number(axis.position) : std::string("null"));
    return text + "}";
}

std::string utc(std::time_t at) {
    std::tm parts{};
    gmtime_r(&at, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace

StateReply::StateReply(std::string version, std::string model, const StatusFlags& flags,
                       const CommandQueue& queue, const CommandExecutor* executor)
    : version_(std::move(version)),
      model_(std::move(model)),
      flags_(flags),
      queue_(queue),
      executor_(executor) {}

std::string StateReply::quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string StateReply::reply() const {
    const bool dumb = executor_ == nullptr;
    const char* link = "online";
    if (dumb || flags_.isDebug()) {
        link = "none";
    } else if (flags_.isOffline()) {
        link = "offline";
    } else if (flags_.isStalled()) {
        link = "stalled";
    }
    LensAxis::Snapshot axes[2];
    if (!dumb) {
        axes[0] = executor_->zoom().snapshot();
        axes[1] = executor_->focus().snapshot();
    }
    const bool busy = !dumb && (axes[0].busy || axes[1].busy);
    const std::string executing = queue_.executing();

    std::string text = "{\"version\":" + quoted(version_);
    text += ",\"model\":" + (dumb ? std::string("null") : quoted(model_));
    text += ",\"dumb\":" + flag(dumb);
    text += std::string(",\"link\":\"") + link + "\"";
    text += ",\"busy\":" + flag(busy);
    text += ",\"executing\":" + (executing.empty() ? std::string("null") : quoted(executing));
    text += ",\"waiting\":" + std::to_string(queue_.waiting());
    text += ",\"zoom\":" + (dumb ? std::string("null") : axisObject(axes[0]));
    text += ",\"focus\":" + (dumb ? std::string("null") : axisObject(axes[1]));

    text += ",\"flags\":[";
    std::istringstream names(flags_.text());
    std::string name;
    bool first = true;
    while (names >> name) {
        text += (first ? "" : ",") + quoted(name);
        first = false;
    }
    text += "]";

    text += ",\"slots\":{";
    if (!dumb) {
        first = true;
        for (const auto& [slot, positions] : executor_->memory().publishedSlots()) {
            text += (first ? "\"" : ",\"") + std::to_string(slot) +
                    "\":{\"zoom\":" + number(positions.second) +
                    ",\"focus\":" + number(positions.first) + "}";
            first = false;
        }
    }
    text += "}";

    text += ",\"lastsent\":{\"note\":\"as last sent through qel, not read from the projector\"";
    std::array<LastSent::Entry, LastSent::count> sent{};
    if (!dumb) {
        sent = executor_->lastSent().entries();
    }
    for (std::size_t i = 0; i < LastSent::count; ++i) {
        const LastSent::Entry& entry = sent[i];
        text += std::string(",\"") + LastSent::key(static_cast<LastSent::What>(i)) + "\":";
        if (!entry.set) {
            text += "null";
            continue;
        }
        text += "{\"value\":" + (entry.numeric ? entry.value : quoted(entry.value)) + ",\"at\":\"" +
                utc(entry.at) + "\"}";
    }
    text += "}}\n";
    return text;
}

}  // namespace qel
