#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace qel {

// Decodes little-endian fields one after the other from a buffer, never
// reading past its end: a field that does not fit raises Overrun.
class ByteReader {
public:
    struct Overrun : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // Reads the caller's buffer, which must outlive the reader.
    explicit ByteReader(const std::string& bytes, std::size_t offset = 0)
        : bytes_(bytes), offset_(offset) {}
    ByteReader(std::string&&, std::size_t = 0) = delete;

    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return offset_ < bytes_.size() ? bytes_.size() - offset_ : 0; }

    std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)[0]); }
    std::uint16_t u16();
    std::uint32_t u32();
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::string bytes(std::size_t count) { return std::string(take(count), count); }

private:
    const char* take(std::size_t count);

    const std::string& bytes_;
    std::size_t offset_;
};

}  // namespace qel
