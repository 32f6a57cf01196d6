#include "LensRig.h"

#include <sstream>

#include "LensAxis.h"

namespace qel::test {

LensRig::LensRig(const std::vector<std::string>& commands, int delay)
    : sink_(commands, std::chrono::milliseconds(delay)), motion_([] {}) {
    log_.setFile(dir_.file("qel.log"));
}

std::unique_ptr<LensAxis> LensRig::axis(int number) {
    return std::make_unique<LensAxis>(number == 0 ? Axis::zoom : Axis::focus, sink_, flags_, log_);
}

std::vector<std::string> LensRig::logTexts() const {
    std::vector<std::string> texts;
    std::istringstream in(TempDir::read(dir_.file("qel.log")));
    for (std::string line; std::getline(in, line);) {
        texts.insert(texts.begin(), line.substr(line.find(' ') + 1));
    }
    return texts;
}

}  // namespace qel::test
