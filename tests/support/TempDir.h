#pragma once

#include <string>

namespace qel::test {

// A fresh directory below the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }

    // The path of a name inside the directory.
    std::string file(const std::string& name) const;

    // Writes the bytes to the named file and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const;

    // The whole content of a file; empty when it cannot be read.
    static std::string read(const std::string& path);

private:
    std::string path_;
};

}  // namespace qel::test
