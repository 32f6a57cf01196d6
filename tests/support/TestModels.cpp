#include "TestModels.h"

#include "DefinitionSource.h"
#include "DefinitionWriter.h"

namespace qel::test {

std::string TestModels::write(const TempDir& dir, const std::string& name,
                              const std::string& source) {
    return dir.write(name, DefinitionWriter::write(DefinitionSource::compile(source, name)));
}

const std::string TestModels::lensModel =
    "projector LENS\n"
    "    baudrate 9600\n"
    "    timeout 0\n"
    "    delay 0\n"
    "    command ON \"PON\\r\"\n"
    "    command SHON \"SHON\\r\"\n"
    "    command AZ+ \"Z+\\r\"\n"
    "    command AZ- \"Z-\\r\"\n"
    "    command Z--- \"Z3-\\r\"\n"
    "    command Z++ \"Z2+\\r\"\n"
    "    command AF+ \"F+\\r\"\n"
    "    command AF- \"F-\\r\"\n"
    "    command FOCUSRESET \"FR\\r\"\n"
    "    command BRIGHTNESS \"BRT=\\r\"\n"
    "    argument BRIGHTNESS 1 type A pos 4 len 3 min 0 max 100\n"
    "    command KEYSTONEVERT \"KV=\r\"\n"
    "    argument KEYSTONEVERT 1 type D pos 3 len 1.2 min -5.00 max 5.00\n";

std::string TestModels::lensConfig(const TempDir& dir, const std::string& device,
                                   const std::string& more) {
    return "definitionfile = " + write(dir, "qel.ccd", lensModel) +
           "\nprojector = LENS\nserial.device = " + device + "\n" + more;
}

std::string TestModels::dumbConfig(const TempDir& dir, const std::string& more) {
    return "definitionfile = " + write(dir, "qel.ccd", lensModel) +
           "\nprojector = NO-SUCH-MODEL\n" + more;
}

Projector::Argument TestModels::argument(int pos, int len, char type, int min, int max) {
    Projector::Argument a;
    a.pos = pos;
    a.len = len;
    a.type = type;
    a.min = min;
    a.max = max;
    return a;
}

Projector TestModels::workedExample(int checksum) {
    return Projector("P1", {{"ON", "PON\r"}, {"OFF", "POF\r"}, {"BRIGHTNESS", "BRT=\r"}},
                     {{"BRIGHTNESS", {{1, argument(4, 3, 'A', 0, 100)}}}}, checksum);
}

}  // namespace qel::test
