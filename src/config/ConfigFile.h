#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace qel {

// A key/value file: "key = value" lines, whole-line comments starting with
// "#" or ";", blank lines ignored. Keys and values are byte strings, trimmed
// at both ends; the last occurrence of a key wins.
class ConfigFile {
public:
    // No configuration is larger; a bigger file is refused.
    static constexpr std::size_t maxFileSize = 1024 * 1024;

    // Reads the file; a missing or unreadable file gives an empty table.
    // Raises std::runtime_error on a line without "=", and for a path that
    // is no regular file or a file over maxSize bytes (whole MiB).
    explicit ConfigFile(std::string path, std::size_t maxSize = maxFileSize);
    virtual ~ConfigFile() = default;

    // Whether the path names a file that can be opened for reading, or
    // something else that the reading then refuses with its reason.
    static bool exists(const std::string& path);

    const std::string& filePath() const { return path_; }

    // The value, or the empty text when the key is absent.
    std::string getString(const std::string& key) const;

    // The default when the key is absent or empty; otherwise the value read
    // by readInteger. Raises std::runtime_error naming the file, the key and
    // the value: "[config] <path>: <key> = \"abc\": not an integer", or
    // ": out of the integer range".
    int getInt(const std::string& key, int defaultValue) const;

    enum class Integer { read, none, outOfRange };

    // The configuration's rule for an integer: blanks, an optional sign and
    // the digits up to the first other character (the rest is ignored, as
    // "100ms" reads 100); none without a digit, outOfRange beyond 32 bits.
    static Integer readInteger(const std::string& text, int& value);

    // The value split at commas, each item trimmed; empty items count. An
    // absent key gives an empty list.
    std::vector<std::string> getList(const std::string& key) const;

    // Empties the table and reads the file again.
    virtual void reload();

    // Replaces the file with the table, sorted by key, ending with an empty
    // line; the old file stays whole until the new one is complete. Raises
    // std::runtime_error when the file cannot be written.
    virtual void write();

    // Prints every entry as "[config] key = value".
    virtual void dump();

protected:
    // Reads the file into the table without emptying it first.
    void parse();

    std::map<std::string, std::string> entries_;

private:
    const std::string path_;
    const std::size_t maxSize_;
};

}  // namespace qel
