/*
 * Every typed read first asks has whether its bytes lie inside the span, so a bad offset yields
 * nullopt rather than an out-of-range access. at only computes a pointer, so callers check has for
 * the bytes they will read. The reader holds a span and owns none of the data.
 */
#pragma once
// Little- and big-endian reads from a byte span that never run past its end: a read
// outside the data yields nullopt instead of touching memory it does not own.

#include <cstdint>
#include <optional>
#include <span>

namespace marrowfen::converter::codecs {

class ByteReader {
  public:
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::size_t size() const { return data_.size(); }
    // Compares length with the space left after offset rather than adding the two, so large values
    // cannot wrap: with size 10, offset 8 and length 3 it fails because 3 > 2.
    bool has(std::size_t offset, std::size_t length) const {
        return offset <= data_.size() && length <= data_.size() - offset;
    }
    // Unchecked: call has first for the bytes that will be read.
    const std::uint8_t* at(std::size_t offset) const { return data_.data() + offset; }

    std::optional<std::uint8_t> u8(std::size_t offset) const {
        if (!has(offset, 1)) return std::nullopt;
        return data_[offset];
    }
    // The byte at the lower offset is the less significant.
    std::optional<std::uint16_t> le16(std::size_t offset) const {
        if (!has(offset, 2)) return std::nullopt;
        return static_cast<std::uint16_t>(data_[offset] | data_[offset + 1] << 8);
    }
    std::optional<std::uint32_t> le32(std::size_t offset) const {
        if (!has(offset, 4)) return std::nullopt;
        return static_cast<std::uint32_t>(data_[offset]) |
               static_cast<std::uint32_t>(data_[offset + 1]) << 8 |
               static_cast<std::uint32_t>(data_[offset + 2]) << 16 |
               static_cast<std::uint32_t>(data_[offset + 3]) << 24;
    }
    // Big-endian: the first byte is the most significant.
    std::optional<std::uint16_t> be16(std::size_t offset) const {
        if (!has(offset, 2)) return std::nullopt;
        return static_cast<std::uint16_t>(data_[offset] << 8 | data_[offset + 1]);
    }
    std::optional<std::uint32_t> be32(std::size_t offset) const {
        if (!has(offset, 4)) return std::nullopt;
        return static_cast<std::uint32_t>(data_[offset]) << 24 |
               static_cast<std::uint32_t>(data_[offset + 1]) << 16 |
               static_cast<std::uint32_t>(data_[offset + 2]) << 8 |
               static_cast<std::uint32_t>(data_[offset + 3]);
    }

  private:
    std::span<const std::uint8_t> data_;
};

}  // namespace marrowfen::converter::codecs
