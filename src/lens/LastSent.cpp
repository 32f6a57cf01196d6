#include "LastSent.h"

#include "Command.h"
#include "MutexLocker.h"

namespace qel {

void LastSent::record(const Command& command) {
    if (!command.isValid()) {
        return;
    }
    What what;
    const char* value = nullptr;
    switch (command.id()) {
        case CommandId::powerOn:
        case CommandId::powerOff:
            what = power;
            value = command.is(CommandId::powerOn) ? "on" : "off";
            break;
        case CommandId::shutterOn:
        case CommandId::shutterOff:
            what = shutter;
            value = command.is(CommandId::shutterOn) ? "closed" : "open";
            break;
        case CommandId::pictureMute:
        case CommandId::pictureUnmute:
            what = pictureMute;
            value = command.is(CommandId::pictureMute) ? "on" : "off";
            break;
        case CommandId::avMute:
        case CommandId::avUnmute:
            what = avMute;
            value = command.is(CommandId::avMute) ? "on" : "off";
            break;
        case CommandId::mute:
        case CommandId::unmute:
            what = soundMute;
            value = command.is(CommandId::mute) ? "on" : "off";
            break;
        case CommandId::freeze:
        case CommandId::unfreeze:
            what = freeze;
            value = command.is(CommandId::freeze) ? "on" : "off";
            break;
        case CommandId::inputSelect:
            if (command.arguments().empty()) {
                return;
            }
            what = input;
            break;
        default:
            return;
    }
    Entry entry;
    entry.set = true;
    entry.at = std::time(nullptr);
    if (value != nullptr) {
        entry.value = value;
    } else {
        // An integer that passed its check: "+3" reads as 3.
        entry.value = std::to_string(std::stoi(command.arguments().front()));
        entry.numeric = true;
    }
    MutexLocker lock(mutex_);
    entries_[what] = std::move(entry);
}

std::array<LastSent::Entry, LastSent::count> LastSent::entries() const {
    MutexLocker lock(mutex_);
    return entries_;
}

const char* LastSent::key(What what) {
    switch (what) {
        case power:
            return "power";
        case shutter:
            return "shutter";
        case pictureMute:
            return "picturemute";
        case avMute:
            return "avmute";
        case soundMute:
            return "soundmute";
        case input:
            return "input";
        case freeze:
        case count:
            break;
    }
    return "freeze";
}

}  // namespace qel
