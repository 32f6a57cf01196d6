#include "PjlinkCommands.h"

#include <utility>

#include "JsonValue.h"
#include "ToolVersion.h"

namespace qel {

namespace {

const char* const err1 = "ERR1";  // no such command here
const char* const err2 = "ERR2";  // a parameter out of range
const char* const err3 = "ERR3";  // not now
const char* const err4 = "ERR4";  // the projector (its line) failed

// A lastsent entry: its value and when it was sent; null when never sent.
struct Sent {
    const JsonValue* value = nullptr;
    std::string at;
};

Sent lastSent(const JsonValue* state, const std::string& name) {
    Sent sent;
    const JsonValue* all = state ? state->member("lastsent") : nullptr;
    const JsonValue* entry = all ? all->member(name) : nullptr;
    if (entry && entry->type() == JsonValue::Type::object) {
        sent.value = entry->member("value");
        const JsonValue* at = entry->member("at");
        if (at && at->type() == JsonValue::Type::string) {
            sent.at = at->text();
        }
    }
    return sent;
}

bool is(const Sent& sent, const char* word) {
    return sent.value && sent.value->type() == JsonValue::Type::string &&
           sent.value->text() == word;
}

std::string textMember(const JsonValue* state, const std::string& name) {
    const JsonValue* value = state ? state->member(name) : nullptr;
    return value && value->type() == JsonValue::Type::string ? value->text() : std::string();
}

// Whether a mute is on: the later of the shared AV mute and the mute of its
// own, the own one winning a tie (the times have whole seconds).
bool muted(const Sent& own, const char* ownOn, const Sent& av) {
    const bool ownKnown = own.value != nullptr;
    const bool avKnown = av.value != nullptr;
    if (ownKnown && (!avKnown || own.at >= av.at)) {
        return is(own, ownOn);
    }
    return avKnown && is(av, "on");
}

}  // namespace

PjlinkCommands::PjlinkCommands(const PjlinkConfig& config, std::set<std::string> model,
                               std::string modelName)
    : config_(config), model_(std::move(model)), modelName_(std::move(modelName)) {
    const bool picture =
        config_.videoMute == PjlinkConfig::VideoMute::PictureMute ||
        (config_.videoMute == PjlinkConfig::VideoMute::Auto && model_.count("PICMUTE") > 0);
    videoOn_ = picture ? "PICMUTE" : "SHON";
    videoOff_ = picture ? "PICUNMUTE" : "SHOFF";
    videoState_ = picture ? "picturemute" : "shutter";

    const std::vector<Mapping> rows = {
        {'1', "POWR", "1", "ON"},      {'1', "POWR", "0", "OFF"},
        {'1', "AVMT", "11", videoOn_}, {'1', "AVMT", "10", videoOff_},
        {'1', "AVMT", "21", "MUTE"},   {'1', "AVMT", "20", "UNMUTE"},
        {'1', "AVMT", "31", "AVMUTE"}, {'1', "AVMT", "30", "AVUNMUTE"},
        {'2', "FREZ", "1", "FREEZE"},  {'2', "FREZ", "0", "UNFREEZE"},
    };
    for (const Mapping& row : rows) {
        if (model_.count(row.command) > 0 && classOffered(row.cls)) {
            table_.push_back(row);
        }
    }
    if (model_.count("INPUT") > 0) {
        for (const auto& [code, number] : config_.inputs) {
            table_.push_back({'1', "INPT", code, "INPUT " + std::to_string(number)});
        }
    }
}

std::string PjlinkCommands::inputList(char cls) const {
    std::string list;
    for (const auto& [code, number] : config_.inputs) {
        // Class 1 knows the types 1..5 and the numbers 1..9 only.
        if (cls == '1' && (code[0] > '5' || code[1] > '9')) {
            continue;
        }
        list += (list.empty() ? "" : " ") + code;
    }
    return list;
}

PjlinkCommands::Step PjlinkCommands::step(const PjlinkRequest& request) const {
    using Kind = Step::Kind;
    const auto answer = [](const std::string& text) { return Step{Kind::Answer, text}; };
    if (!classOffered(request.cls)) {
        return answer(err1);
    }
    const std::string& body = request.body;
    const bool anyClass = body == "POWR" || body == "INPT" || body == "AVMT" || body == "ERST" ||
                          body == "LAMP" || body == "INST" || body == "NAME" || body == "INF1" ||
                          body == "INF2" || body == "INFO" || body == "CLSS";
    const bool known = anyClass || (request.cls == '2' && body == "FREZ");
    if (!known) {
        return answer(err1);
    }
    if (body == "LAMP") {
        // qel cannot know the lamp's hours.
        return answer(err1);
    }
    if (!request.separated) {
        return answer(err2);
    }
    if (request.isQuery()) {
        if (body == "POWR" || body == "AVMT" || body == "INPT" || body == "ERST" ||
            body == "INFO" || body == "FREZ") {
            return Step{Kind::Query, ""};
        }
        if (body == "INST") {
            return answer(inputList(request.cls));
        }
        if (body == "NAME") {
            return answer(config_.name);
        }
        if (body == "INF1") {
            return answer(config_.manufacturer);
        }
        if (body == "INF2") {
            const std::string product = config_.product.empty() ? modelName_ : config_.product;
            return answer(product.empty() ? "qel" : product.substr(0, 32));
        }
        return answer(config_.search ? "2" : "1");  // CLSS
    }
    // A set command: a row of the table, or an error.
    if (body == "INPT") {
        Step result{Kind::Answer, ""};
        result.text = inputStep(request, result);
        return result;
    }
    const bool setBody = body == "POWR" || body == "AVMT" || body == "FREZ";
    if (!setBody) {
        return answer(err2);  // the queries take "?" only
    }
    bool parameterKnown = false;
    for (const Mapping& row : table_) {
        if (row.body == body && row.parameter == request.parameter) {
            return Step{Kind::Send, row.command};
        }
    }
    const std::vector<std::pair<std::string, std::string>> all = {
        {"POWR", "1"},  {"POWR", "0"},  {"AVMT", "11"}, {"AVMT", "10"}, {"AVMT", "21"},
        {"AVMT", "20"}, {"AVMT", "31"}, {"AVMT", "30"}, {"FREZ", "1"},  {"FREZ", "0"}};
    for (const auto& [b, p] : all) {
        parameterKnown = parameterKnown || (b == body && p == request.parameter);
    }
    // A parameter PJLink has that the model cannot carry out is no command
    // here; one PJLink lacks is out of range.
    return answer(parameterKnown ? err1 : err2);
}

std::string PjlinkCommands::inputStep(const PjlinkRequest& request, Step& step) const {
    const std::string& code = request.parameter;
    const bool shape = code.size() == 2 && code[0] >= '1' &&
                       code[0] <= (request.cls == '1' ? '5' : '6') &&
                       ((code[1] >= '1' && code[1] <= '9') ||
                        (request.cls == '2' && code[1] >= 'A' && code[1] <= 'Z'));
    if (!shape) {
        return err2;
    }
    if (model_.count("INPUT") == 0) {
        return err1;
    }
    const auto found = config_.inputs.find(code);
    if (found == config_.inputs.end()) {
        return err2;
    }
    step.kind = Step::Kind::Send;
    return "INPUT " + std::to_string(found->second);
}

std::string PjlinkCommands::fromState(const PjlinkRequest& request, const JsonValue* state) const {
    if (!state || state->type() != JsonValue::Type::object) {
        return err3;
    }
    const std::string& body = request.body;
    const std::string link = textMember(state, "link");
    if (body == "ERST") {
        return link == "offline" || link == "stalled" ? "000002" : "000000";
    }
    if (body == "INFO") {
        std::string version = textMember(state, "version");
        if (version.empty()) {
            version = ToolVersion::version;
        }
        return ("qel " + version + " " + (link.empty() ? "none" : link)).substr(0, 32);
    }
    if (body == "POWR") {
        const Sent power = lastSent(state, "power");
        if (power.value && power.value->type() == JsonValue::Type::string) {
            return is(power, "on") ? "1" : "0";
        }
        if (config_.assumePower) {
            return *config_.assumePower ? "1" : "0";
        }
        return err3;
    }
    if (body == "AVMT") {
        const Sent av = lastSent(state, "avmute");
        const bool video =
            muted(lastSent(state, videoState_), videoState_ == "shutter" ? "closed" : "on", av);
        const bool sound = muted(lastSent(state, "soundmute"), "on", av);
        return video && sound ? "31" : video ? "11" : sound ? "21" : "30";
    }
    if (body == "FREZ") {
        return is(lastSent(state, "freeze"), "on") ? "1" : "0";
    }
    // INPT: the code of the input last sent; the class's own codes first.
    const Sent input = lastSent(state, "input");
    if (!input.value || input.value->type() != JsonValue::Type::number) {
        return err3;
    }
    const std::string& number = input.value->text();
    std::string code;
    for (const auto& [key, value] : config_.inputs) {
        const bool classOne = key[0] <= '5' && key[1] <= '9';
        if (std::to_string(value) == number && (request.cls == '2' || classOne)) {
            code = key;
            break;
        }
    }
    return code.empty() ? err3 : code;
}

std::string PjlinkCommands::fromOutcome(Outcome outcome, const std::string& reason) {
    switch (outcome) {
        case Outcome::Ok:
            return "OK";
        case Outcome::Refused:
            return err2;
        case Outcome::Failed:
            return err4;
        case Outcome::Dropped:
            // The line is gone: the projector failed. Queue full, a restart
            // or stop pending: the daemon cannot take it now.
            return reason.find("offline") != std::string::npos ? err4 : err3;
        case Outcome::NoAnswer:
            break;
    }
    return err3;
}

}  // namespace qel
