// qeldef: compiles projector descriptions into the daemon's definition file
// and decodes such a file back into text.

#include <cstdio>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "DefinitionDecoder.h"
#include "DefinitionSource.h"
#include "DefinitionWriter.h"
#include "ToolVersion.h"
#include "WholeFile.h"

namespace {

const char* const usage =
    "usage: qeldef compile <source> <output>   compile a text description into a definition file\n"
    "       qeldef decode <definition file>    print a definition file as text\n"
    "       qeldef --help                      show this text\n"
    "       qeldef --version                   show the version\n"
    "\n"
    "Exit status: 0 done; 1 error (a fault of the description, a file that cannot\n"
    "be read or written); 2 usage error. Errors go to standard error.\n";

// A fault of the command line rather than of a file.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Picks the action from the first argument. Success returns 0, while failures leave as exceptions
// that main turns into the exit status. Help and version ignore further arguments.
int run(const std::vector<std::string>& arguments) {
    // With no arguments the action is empty, matches no branch and reaches the final throw as "no
    // command".
    const std::string action = arguments.empty() ? "" : arguments[0];
    if (action == "--help" || action == "-h" || action == "help") {
        std::cout << usage << std::flush;
        return 0;
    }
    if (action == "--version" || action == "-V") {
        std::cout << "qeldef " << qel::ToolVersion::version << std::endl;
        return 0;
    }
    if (action == "compile") {
        // The count includes the action word itself, so compile with its two paths makes 3.
        if (arguments.size() != 3) {
            throw UsageError("compile needs <source> <output> (see qeldef --help)");
        }
        // The description is compiled and encoded in full before replace runs, so a fault in it
        // leaves an existing output file as it was.
        const auto model = qel::DefinitionSource::compileFile(arguments[1]);
        qel::WholeFile::replace(arguments[2], qel::DefinitionWriter::write(model));
        return 0;
    }
    if (action == "decode") {
        if (arguments.size() != 2) {
            throw UsageError("decode needs <definition file> (see qeldef --help)");
        }
        std::cout << qel::DefinitionDecoder::decode(arguments[1]) << std::flush;
        // A failed write only sets the stream's state. The flush above pushes buffered text out
        // first, so that a failure shows here instead of ending with status 0.
        if (!std::cout) {
            throw std::runtime_error("cannot write to standard output");
        }
        return 0;
    }
    throw UsageError((action.empty() ? "no command" : "unknown command " + action) +
                     std::string(" (see qeldef --help)"));
}

}  // namespace

int main(int argc, char* argv[]) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        // UsageError is also a std::exception and handlers are tried in order, so this one must
        // stay first or usage errors would return 1.
        std::cerr << "qeldef: " << error.what() << std::endl;
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "qeldef: " << error.what() << std::endl;
        return 1;
    }
}
