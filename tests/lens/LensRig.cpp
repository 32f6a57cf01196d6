#include "LensRig.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "LensAxis.h"
#include "Logger.h"
#include "MainConfig.h"
#include "Projector.h"
#include "ProjectorDefinitionFile.h"
#include "SerialSettings.h"
#include "Status.h"
#include "TestModels.h"

namespace qel::test {

namespace {

std::vector<std::string> split(const std::string& bytes) {
    std::vector<std::string> commands;
    std::size_t from = 0;
    for (auto end = bytes.find('\r'); end != std::string::npos; end = bytes.find('\r', from)) {
        commands.push_back(bytes.substr(from, end - from));
        from = end + 1;
    }
    if (from < bytes.size()) {
        commands.push_back(bytes.substr(from));  // a torn command shows as such
    }
    return commands;
}

}  // namespace

std::string commandLines(const std::vector<std::string>& names) {
    std::string lines;
    for (const auto& name : names) {
        lines += "    command " + name + " \"" + name + "\\r\"\n";
    }
    return lines;
}

LensRig::LensRig(const std::vector<std::string>& commands, int delay) {
    connect(
        "projector T\n"
        "    baudrate 9600\n"
        "    timeout 0\n"
        "    delay " +
            std::to_string(delay) + "\n" + commandLines(commands),
        "T", "");
}

LensRig::LensRig(const std::vector<std::string>& commands, const std::string& device) {
    // A later line of the configuration wins.
    connect("projector T\n    baudrate 9600\n" + commandLines(commands), "T",
            "serial.device = " + device + "\n");
}

LensRig::LensRig(const std::string& source, const std::string& model, int delay) {
    connect(source, model, "serial.delay = " + std::to_string(delay) + "\n");
}

LensRig::~LensRig() {
    Logger::setFile("");
    Status::reset();
}

void LensRig::connect(const std::string& source, const std::string& model,
                      const std::string& serialKeys) {
    Status::reset();
    Logger::setFile(dir_.file("qel.log"));
    ProjectorDefinitionFile file(TestModels::write(dir_, "qel.ccd", source));
    projector_ = file.getProjector(model);
    const auto settings = file.getSerialSettings(model);
    if (!projector_ || !settings) {
        throw std::runtime_error("no model " + model + " in the source");
    }
    settings->load(*MainConfig::createFromFile(
        dir_.write("serial.cfg", "serial.device = " + pty_.path() + "\n" + serialKeys)));
    testing::internal::CaptureStdout();  // the connector's init line
    try {
        projector_->connect(settings);
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    testing::internal::GetCapturedStdout();
}

std::shared_ptr<LensAxis> LensRig::axis(int number) const {
    return std::make_shared<LensAxis>(number == 0 ? Axis::zoom : Axis::focus, projector_);
}

std::vector<std::string> LensRig::next(std::size_t count) {
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string one = pty_.readUntil("\r", patience);
        bytes += one;
        if (one.empty() || one.back() != '\r') {
            break;
        }
    }
    return split(bytes);
}

std::vector<std::string> LensRig::upTo(const std::string& command) {
    auto commands = split(pty_.readUntil(command + "\r", patience));
    if (!commands.empty() && commands.back() == command) {
        commands.pop_back();
    }
    return commands;
}

std::vector<std::string> LensRig::rest() {
    return split(pty_.readQuiet(quiet));
}

std::vector<std::string> LensRig::logTexts() const {
    std::vector<std::string> texts;
    std::istringstream in(TempDir::read(dir_.file("qel.log")));
    for (std::string line; std::getline(in, line);) {
        const std::string text = line.substr(line.find(' ') + 1);
        if (text.rfind("sending ", 0) != 0) {
            texts.insert(texts.begin(), text);
        }
    }
    return texts;
}

}  // namespace qel::test
