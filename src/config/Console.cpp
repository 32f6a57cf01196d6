#include "Console.h"

#include <cstdio>

namespace qel {

void Console::write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void Console::line(const std::string& text) {
    write(text + "\n");
}

}  // namespace qel
