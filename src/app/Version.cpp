#include "Version.h"

namespace qel {

std::string Version::banner() {
    const std::string release = *releaseName ? std::string(" \"") + releaseName + "\"" : "";
    return std::string(programName) + " " + version + release + " " + freeText + " (build " +
           buildNumber + " @ " + buildTimestamp + ")";
}

std::string Version::shortVersion() {
    return std::string(programName) + " " + (version + 1);
}

std::string Version::internalVersion() {
    const std::string timestamp = buildTimestamp;
    return std::string(version).substr(1) + "/" + releaseName + "/" + buildNumber + "/" +
           timestamp.substr(0, 10) + "/" + timestamp.substr(12);
}

}  // namespace qel
