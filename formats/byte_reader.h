// SPDX-License-Identifier: GPL-3.0-or-later
// A checked reader of little- and big-endian fields over a span of bytes read from disk.
//
// Every parser that turns disk bytes into fields reads them through this class. A read
// that would reach past the end of the span answers 0 (or an empty span) and marks the
// reader failed; the parser reads all the fields it needs and checks ok() once, so a
// short or hostile buffer can never be read past its end.
//
//     byte_reader_c r(sector);
//     const uint16_t bytes_per_sector = r.le16(11);
//     const uint32_t total_sectors_32 = r.le32(32);
//     if (!r.ok()) return -1;
//
// The offsets are size_t and the checks are written so that offset + width cannot wrap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

class byte_reader_c {
public:
    byte_reader_c() = default;
    explicit byte_reader_c(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    byte_reader_c(const void* data, size_t size) : bytes_(static_cast<const uint8_t*>(data), data ? size : 0) {}

    size_t size() const { return bytes_.size(); }
    std::span<const uint8_t> bytes() const { return bytes_; }

    // False once any read has been refused.
    bool ok() const { return !failed_; }
    void clear_failure() { failed_ = false; }

    // True when [offset, offset + length) lies inside the span. Does not mark failure.
    bool has(size_t offset, size_t length) const
    {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }

    uint8_t u8(size_t offset) const
    {
        if (!check(offset, 1))
            return 0;
        return bytes_[offset];
    }

    uint16_t le16(size_t offset) const { return uint16_t(little(offset, 2)); }
    uint32_t le32(size_t offset) const { return uint32_t(little(offset, 4)); }
    uint64_t le64(size_t offset) const { return little(offset, 8); }
    // An unsigned little-endian field of 1 to 8 bytes (NTFS run lists use 1 to 8).
    uint64_t le_n(size_t offset, size_t width) const { return width >= 1 && width <= 8 ? little(offset, width) : fail(); }
    // A two's-complement little-endian field of 1 to 8 bytes, sign-extended.
    int64_t le_signed_n(size_t offset, size_t width) const
    {
        if (width < 1 || width > 8)
            return int64_t(fail());
        const uint64_t raw = little(offset, width);
        if (width == 8)
            return int64_t(raw);
        const uint64_t sign = uint64_t(1) << (width * 8 - 1);
        return int64_t((raw ^ sign) - sign);
    }

    uint16_t be16(size_t offset) const { return uint16_t(big(offset, 2)); }
    uint32_t be32(size_t offset) const { return uint32_t(big(offset, 4)); }
    uint64_t be64(size_t offset) const { return big(offset, 8); }

    // The bytes [offset, offset + length), or an empty span (and failure) when they are not all there.
    std::span<const uint8_t> sub(size_t offset, size_t length) const
    {
        if (!check(offset, length))
            return {};
        return bytes_.subspan(offset, length);
    }

    // Copies length bytes to out; on failure out is zero-filled.
    bool copy(size_t offset, void* out, size_t length) const
    {
        if (!check(offset, length)) {
            if (out && length)
                std::memset(out, 0, length);
            return false;
        }
        if (length)
            std::memcpy(out, bytes_.data() + offset, length);
        return true;
    }

    // True when the bytes at offset equal the given text or bytes (no failure when they are short).
    bool matches(size_t offset, const void* expected, size_t length) const
    {
        return has(offset, length) && (length == 0 || std::memcmp(bytes_.data() + offset, expected, length) == 0);
    }

private:
    bool check(size_t offset, size_t length) const
    {
        if (has(offset, length))
            return true;
        failed_ = true;
        return false;
    }

    uint64_t fail() const
    {
        failed_ = true;
        return 0;
    }

    uint64_t little(size_t offset, size_t width) const
    {
        if (!check(offset, width))
            return 0;
        uint64_t value = 0;
        for (size_t i = width; i-- > 0;)
            value = (value << 8) | bytes_[offset + i];
        return value;
    }

    uint64_t big(size_t offset, size_t width) const
    {
        if (!check(offset, width))
            return 0;
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i)
            value = (value << 8) | bytes_[offset + i];
        return value;
    }

    std::span<const uint8_t> bytes_;
    mutable bool failed_ = false;
};
