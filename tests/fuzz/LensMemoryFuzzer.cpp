// Fuzz target for the lens memory reader: any file gives a table or a clear
// error, never a crash; and the table, written and read back, is the same
// table and is written again byte for byte the same.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "LensAxis.h"
#include "LensMemory.h"
#include "Logger.h"
#include "MainConfig.h"
#include "MemoryFile.h"
#include "Projector.h"
#include "StatusFlags.h"
#include "UnconnectedModel.h"

using namespace qel;

namespace {

// The lens memory is replaced through a rename, so it needs a real
// directory; in memory where the system has one, for speed.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::error_code error;
        const std::filesystem::path shm("/dev/shm");
        const auto base = std::filesystem::is_directory(shm, error)
                              ? shm
                              : std::filesystem::temp_directory_path();
        std::string pattern = (base / "qel-lens-fuzz.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    ~ScratchDirectory() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct Table {
    std::map<int, std::pair<int, int>> slots;
    std::vector<std::vector<int>> axes;  // min, max, reduced max, reduce parameter

    bool operator==(const Table& other) const { return slots == other.slots && axes == other.axes; }
};

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads the lens memory as the daemon does, then writes it back.
Table readAndWrite(const std::string& path, const MainConfig& mainConfig) {
    const Projector projector("fuzz",
                              Projector::CommandTable{{"AZ+", "+"}, {"AZ-", "-"}, {"F---", "<"}},
                              Projector::ArgumentTable{}, 0);
    UnconnectedModel line(projector);
    StatusFlags flags;
    Logger log;
    LensAxis zoom(Axis::zoom, line, flags, log);
    LensAxis focus(Axis::focus, line, flags, log);
    LensMemory lens(path, mainConfig, zoom, focus, flags, log);
    Table table{lens.slots(), {}};
    for (const LensAxis* axis : {&zoom, &focus}) {
        table.axes.push_back({axis->min(), axis->max(), axis->maxReduced(), axis->reduceMax()});
    }
    lens.write();
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchDirectory directory;
    static const fuzz::MemoryFile noMainConfig(data, 0);
    static const auto mainConfig = MainConfig::createFromFile(noMainConfig.path());

    const std::string path = directory.file("lensmemory.cfg");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) {
            return 0;
        }
    }
    Table first;
    try {
        first = readAndWrite(path, *mainConfig);
    } catch (const std::runtime_error&) {
        // A line without "=".
        return 0;
    } catch (const std::invalid_argument&) {
        // A number in the file that reads as none: the "stoi" errors.
        return 0;
    } catch (const std::out_of_range&) {
        return 0;
    }
    const std::string written = contentOf(path);
    // What the daemon wrote it must read again, to the same table.
    const Table second = readAndWrite(path, *mainConfig);
    if (!(second == first) || contentOf(path) != written) {
        __builtin_trap();
    }
    return 0;
}
