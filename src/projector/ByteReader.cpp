#include "ByteReader.h"

namespace qel {

const char* ByteReader::take(std::size_t count) {
    if (count > remaining()) {
        throw Overrun("needs " + std::to_string(count) + " bytes at offset " +
                      std::to_string(offset_) + ", " + std::to_string(remaining()) + " left");
    }
    const char* field = bytes_.data() + offset_;
    offset_ += count;
    return field;
}

std::uint16_t ByteReader::u16() {
    const auto* p = reinterpret_cast<const unsigned char*>(take(2));
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t ByteReader::u32() {
    const auto* p = reinterpret_cast<const unsigned char*>(take(4));
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace qel
