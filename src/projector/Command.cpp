#include "Command.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string_view>

#include "StringUtil.h"

namespace qel {

namespace {

// A base-10 number at the start of the word that fits 32 bits; anything may
// follow it. strtoll rather than strtol: long has 32 bits on the target.
bool readsAsInteger(const std::string& word) {
    const char* start = word.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(start, &end, 10);
    return end != start && errno != ERANGE && value >= INT_MIN && value <= INT_MAX;
}

// A number the C library reads at the start of the word, without a range
// error. "nan" in any spelling is none: no projector value can be made of it.
bool readsAsDecimal(const std::string& word) {
    const char* start = word.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(start, &end);
    return end != start && errno != ERANGE && !std::isnan(value);
}

// Blank space as the C locale has it: space, \t, \n, \v, \f, \r.
bool isBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isHexPairs(const std::string& text) {
    if (text.empty() || text.size() % 2 != 0) {
        return false;
    }
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

bool passes(const std::string& type, const std::string& word) {
    if (type == "integer") {
        return readsAsInteger(word);
    }
    if (type == "decimal") {
        return readsAsDecimal(word);
    }
    return type == "raw";
}

const std::set<std::string>& nameSet() {
    static const std::set<std::string> set = [] {
        std::set<std::string> values;
        for (const auto& entry : Command::names()) {
            values.insert(entry.second);
        }
        return values;
    }();
    return set;
}

}  // namespace

Command::Command(const std::string& line) {
    // Words split by hand: a string stream costs more than the rest of a
    // command's way to the port.
    std::size_t at = 0;
    const auto nextWord = [&]() -> std::string_view {
        while (at < line.size() && isBlank(line[at])) {
            ++at;
        }
        const std::size_t from = at;
        while (at < line.size() && !isBlank(line[at])) {
            ++at;
        }
        return std::string_view(line).substr(from, at - from);
    };
    name_ = nextWord();

    const auto type = argumentTypes().find(name_);
    for (auto word = nextWord(); !word.empty(); word = nextWord()) {
        if (type == argumentTypes().end()) {
            break;
        }
        std::string text(word);
        if (passes(type->second, text)) {
            arguments_.push_back(std::move(text));
        }
    }

    if (name_ == "RAW") {
        std::string joined;
        for (const auto& word : arguments_) {
            joined += word;
        }
        arguments_.clear();
        if (isHexPairs(joined)) {
            arguments_.push_back(joined);
        }
    }

    text_ = name_;
    if (!arguments_.empty()) {
        text_ += " (";
        for (std::size_t i = 0; i < arguments_.size(); ++i) {
            text_ += (i > 0 ? "," : "") + arguments_[i];
        }
        text_ += ")";
    }
    // Received bytes reach the console and the log through this text: no raw
    // control bytes, which could drive an operator's terminal.
    text_ = StringUtil::escape(text_);
}

bool Command::isValid() const {
    return nameSet().count(name_) > 0;
}

bool Command::takesArguments() const {
    return argumentTypes().count(name_) > 0;
}

std::string Command::nameOf(const std::string& identifier) {
    const auto it = names().find(identifier);
    return it == names().end() ? std::string() : it->second;
}

const std::map<std::string, std::string>& Command::names() {
    static const std::map<std::string, std::string> table = {
        {"CMD_ARC_BOTTOM", "ARCBOTTOM"},
        {"CMD_ARC_LEFT", "ARCLEFT"},
        {"CMD_ARC_RESET", "ARCRESET"},
        {"CMD_ARC_RIGHT", "ARCRIGHT"},
        {"CMD_ARC_TOP", "ARCTOP"},
        {"CMD_ASPECT_RATIO", "ASPECTRATIO"},
        {"CMD_AV_MUTE", "AVMUTE"},
        {"CMD_AV_UNMUTE", "AVUNMUTE"},
        {"CMD_BRIGHTNESS", "BRIGHTNESS"},
        {"CMD_CLEAR_FLAGS", "CLEARFLAGS"},
        {"CMD_CLEAR_MEMORY", "MEMCLEAR"},
        {"CMD_CONTRAST", "CONTRAST"},
        {"CMD_CORNER_CORRECTION_RESET", "CORCORRESET"},
        {"CMD_CURVED_HORIZONTAL_ARC", "CURVEDHORIARC"},
        {"CMD_CURVED_HORIZONTAL_BALANCE", "CURVEDHORIBAL"},
        {"CMD_CURVED_HORIZONTAL_KEYSTONE", "CURVEDHORIKEYSTONE"},
        {"CMD_CURVED_LENS_THROW_RATIO", "CURVEDTHROWRATIO"},
        {"CMD_CURVED_MAINTAIN_ASPECT_RATIO", "CURVEDMAINTASPRATIO"},
        {"CMD_CURVED_VERTICAL_ARC", "CURVEDVERTARC"},
        {"CMD_CURVED_VERTICAL_BALANCE", "CURVEDVERTBAL"},
        {"CMD_CURVED_VERTICAL_KEYSTONE", "CURVEDVERTKEYSTONE"},
        {"CMD_FOCUS_ABS", "FOCUS"},
        {"CMD_FOCUS_ABS_MINUS", "AF-"},
        {"CMD_FOCUS_ABS_PLUS", "AF+"},
        {"CMD_FOCUS_ABS_STEPS", "FOCUSX"},
        {"CMD_FOCUS_CALIBRATION_END", "FOCALEND"},
        {"CMD_FOCUS_CALIBRATION_START", "FOCALSTART"},
        {"CMD_FOCUS_MINUS", "F-"},
        {"CMD_FOCUS_MINUS2", "F--"},
        {"CMD_FOCUS_MINUS3", "F---"},
        {"CMD_FOCUS_PLUS", "F+"},
        {"CMD_FOCUS_PLUS2", "F++"},
        {"CMD_FOCUS_PLUS3", "F+++"},
        {"CMD_FOCUS_RESET", "FOCUSRESET"},
        {"CMD_FREEZE", "FREEZE"},
        {"CMD_GEOMETRY", "GEOMETRY"},
        {"CMD_HORIZONTAL_CORNER_CORRECTION_LINEARITY", "HORICORCORLIN"},
        {"CMD_HORIZONTAL_CORNER_CORRECTION_LOWER_LEFT", "HORICORCORLL"},
        {"CMD_HORIZONTAL_CORNER_CORRECTION_LOWER_RIGHT", "HORICORCORLR"},
        {"CMD_HORIZONTAL_CORNER_CORRECTION_UPPER_LEFT", "HORICORCORUL"},
        {"CMD_HORIZONTAL_CORNER_CORRECTION_UPPER_RIGHT", "HORICORCORUR"},
        {"CMD_HORIZONTAL_PIN_BARREL", "HORIBARREL"},
        {"CMD_IMAGE_ORIENTATION", "IMGORIENT"},
        {"CMD_INFO", "INFO"},
        {"CMD_INPUT_SELECT", "INPUT"},
        {"CMD_INTENSITY", "INTENSITY"},
        {"CMD_KEYSTONE_HORIZONTAL", "KEYSTONEHORI"},
        {"CMD_KEYSTONE_HORIZONTAL_BALANCE", "KEYSTONEHORIBAL"},
        {"CMD_KEYSTONE_LENS_THROW_RATIO", "KEYSTONETHROWRATIO"},
        {"CMD_KEYSTONE_RESET", "KEYSTONERESET"},
        {"CMD_KEYSTONE_VERTICAL", "KEYSTONEVERT"},
        {"CMD_KEYSTONE_VERTICAL_BALANCE", "KEYSTONEVERTBAL"},
        {"CMD_LENS_RESET", "LENSRESET"},
        {"CMD_LENS_SHIFT_DOWN", "SHIFTDOWN"},
        {"CMD_LENS_SHIFT_LEFT", "SHIFTLEFT"},
        {"CMD_LENS_SHIFT_RESET", "SHIFTRESET"},
        {"CMD_LENS_SHIFT_RIGHT", "SHIFTRIGHT"},
        {"CMD_LENS_SHIFT_UP", "SHIFTUP"},
        {"CMD_LIGHT_OUTPUT", "LIGHTOUT"},
        {"CMD_LOAD_MEMORY", "MEMLOAD"},
        {"CMD_MAX_LIGHT_OUTPUT", "MAXLIGHTOUT"},
        {"CMD_MUTE", "MUTE"},
        {"CMD_NATIVE_CLEAR_MEMORY", "NATMEMCLEAR"},
        {"CMD_NATIVE_LOAD_MEMORY", "NATMEMLOAD"},
        {"CMD_NATIVE_SAVE_MEMORY", "NATMEMSAVE"},
        {"CMD_OPERATING_MODE", "OPMODE"},
        {"CMD_OVERRIDE_FOCUS_POSITION", "OVERRIDEFOPOS"},
        {"CMD_OVERRIDE_ZOOM_POSITION", "OVERRIDEZOPOS"},
        {"CMD_PICTURE_MUTE", "PICMUTE"},
        {"CMD_PICTURE_UNMUTE", "PICUNMUTE"},
        {"CMD_PIN_BARREL_RESET", "BARRELRESET"},
        {"CMD_POWER_OFF", "OFF"},
        {"CMD_POWER_ON", "ON"},
        {"CMD_QUIT", "QUIT"},
        {"CMD_RAW", "RAW"},
        {"CMD_RESTART", "RESTART"},
        {"CMD_ROTATION", "ROTATION"},
        {"CMD_ROTATION_RESET", "ROTATIONRESET"},
        {"CMD_SAVE_MEMORY", "MEMSAVE"},
        {"CMD_SET_DELAY", "SETDELAY"},
        {"CMD_SET_FOCUS_RESET_STEPS", "SETFORSTSTEPS"},
        {"CMD_SET_ZOOM_RESET_STEPS", "SETZORSTSTEPS"},
        {"CMD_SHARPNESS", "SHARPNESS"},
        {"CMD_SHUTTER_OFF", "SHOFF"},
        {"CMD_SHUTTER_ON", "SHON"},
        {"CMD_STATUS", "STATUS"},
        {"CMD_TEST_PATTERN", "TEST"},
        {"CMD_UNFREEZE", "UNFREEZE"},
        {"CMD_UNMUTE", "UNMUTE"},
        {"CMD_VERTICAL_CORNER_CORRECTION_LINEARITY", "VERTCORCORLIN"},
        {"CMD_VERTICAL_CORNER_CORRECTION_LOWER_LEFT", "VERTCORCORLL"},
        {"CMD_VERTICAL_CORNER_CORRECTION_LOWER_RIGHT", "VERTCORCORLR"},
        {"CMD_VERTICAL_CORNER_CORRECTION_UPPER_LEFT", "VERTCORCORUL"},
        {"CMD_VERTICAL_CORNER_CORRECTION_UPPER_RIGHT", "VERTCORCORUR"},
        {"CMD_VERTICAL_PIN_BARREL", "VERTBARREL"},
        {"CMD_ZOOM_ABS", "ZOOM"},
        {"CMD_ZOOM_ABS_MINUS", "AZ-"},
        {"CMD_ZOOM_ABS_PLUS", "AZ+"},
        {"CMD_ZOOM_ABS_STEPS", "ZOOMX"},
        {"CMD_ZOOM_CALIBRATION_END", "ZOCALEND"},
        {"CMD_ZOOM_CALIBRATION_START", "ZOCALSTART"},
        {"CMD_ZOOM_MINUS", "Z-"},
        {"CMD_ZOOM_MINUS2", "Z--"},
        {"CMD_ZOOM_MINUS3", "Z---"},
        {"CMD_ZOOM_PLUS", "Z+"},
        {"CMD_ZOOM_PLUS2", "Z++"},
        {"CMD_ZOOM_PLUS3", "Z+++"},
        {"CMD_ZOOM_RESET", "ZOOMRESET"},
    };
    return table;
}

const std::map<std::string, std::string>& Command::argumentTypes() {
    static const std::map<std::string, std::string> table = {
        {"ARCBOTTOM", "integer"},
        {"ARCLEFT", "integer"},
        {"ARCRIGHT", "integer"},
        {"ARCTOP", "integer"},
        {"ASPECTRATIO", "integer"},
        {"BRIGHTNESS", "integer"},
        {"CONTRAST", "integer"},
        {"CURVEDHORIARC", "decimal"},
        {"CURVEDHORIBAL", "integer"},
        {"CURVEDHORIKEYSTONE", "decimal"},
        {"CURVEDMAINTASPRATIO", "integer"},
        {"CURVEDTHROWRATIO", "decimal"},
        {"CURVEDVERTARC", "decimal"},
        {"CURVEDVERTBAL", "integer"},
        {"CURVEDVERTKEYSTONE", "decimal"},
        {"FOCALEND", "integer"},
        {"FOCUS", "integer"},
        {"FOCUSX", "integer"},
        {"GEOMETRY", "integer"},
        {"HORIBARREL", "integer"},
        {"HORICORCORLIN", "integer"},
        {"HORICORCORLL", "integer"},
        {"HORICORCORLR", "integer"},
        {"HORICORCORUL", "integer"},
        {"HORICORCORUR", "integer"},
        {"IMGORIENT", "integer"},
        {"INPUT", "integer"},
        {"INTENSITY", "integer"},
        {"KEYSTONEHORI", "decimal"},
        {"KEYSTONEHORIBAL", "integer"},
        {"KEYSTONETHROWRATIO", "decimal"},
        {"KEYSTONEVERT", "decimal"},
        {"KEYSTONEVERTBAL", "integer"},
        {"LIGHTOUT", "integer"},
        {"MAXLIGHTOUT", "integer"},
        {"MEMLOAD", "integer"},
        {"MEMSAVE", "integer"},
        {"NATMEMCLEAR", "integer"},
        {"NATMEMLOAD", "integer"},
        {"NATMEMSAVE", "integer"},
        {"OPMODE", "integer"},
        {"OVERRIDEFOPOS", "integer"},
        {"OVERRIDEZOPOS", "integer"},
        {"RAW", "raw"},
        {"ROTATION", "integer"},
        {"SETDELAY", "integer"},
        {"SETFORSTSTEPS", "integer"},
        {"SETZORSTSTEPS", "integer"},
        {"SHARPNESS", "integer"},
        {"TEST", "integer"},
        {"VERTBARREL", "integer"},
        {"VERTCORCORLIN", "integer"},
        {"VERTCORCORLL", "integer"},
        {"VERTCORCORLR", "integer"},
        {"VERTCORCORUL", "integer"},
        {"VERTCORCORUR", "integer"},
        {"ZOCALEND", "integer"},
        {"ZOOM", "integer"},
        {"ZOOMX", "integer"},
    };
    return table;
}

}  // namespace qel
