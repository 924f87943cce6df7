// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/fat/fat_dir_entry.h"

#include "formats/byte_reader.h"

namespace {

// Byte offsets of the 13 UTF-16 units of a long-name part, in name order; the gaps at 11-13 and
// 26-27 hold the attribute byte, the checksum and fields not read here.
constexpr size_t lfn_offsets[fat_lfn_units_per_part] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

}  // namespace

int parse_fat_dir_entry(std::span<const uint8_t> bytes, fat_dir_entry_s* out)
{
    const byte_reader_c r(bytes);
    if (!r.has(0, fat_dir_entry_bytes))
        return -1;
    // Byte 0 is kept as stored, so the 0xE5 deleted mark and the 0x00 end mark stay visible to
    // deleted() and ends_directory().
    r.copy(0, out->name.data(), out->name.size());
    out->attributes = r.u8(11);
    out->case_flags = r.u8(12);
    out->create_time = r.le16(14);
    out->create_date = r.le16(16);
    out->cluster_high = r.le16(20);
    out->write_time = r.le16(22);
    out->write_date = r.le16(24);
    out->cluster_low = r.le16(26);
    out->size = r.le32(28);
    return 0;
}

int parse_fat_lfn_part(std::span<const uint8_t> bytes, fat_lfn_part_s* out)
{
    const byte_reader_c r(bytes);
    if (!r.has(0, fat_dir_entry_bytes))
        return -1;
    out->sequence = r.u8(0);
    out->checksum = r.u8(13);
    for (size_t k = 0; k < fat_lfn_units_per_part; ++k)
        out->units[k] = char16_t(r.le16(lfn_offsets[k]));
    return 0;
}

uint8_t fat_short_name_checksum(const std::array<uint8_t, 11>& name)
{
    uint8_t sum = 0;
    for (uint8_t b : name)
        sum = uint8_t((sum >> 1) + (sum << 7) + b);
    return sum;
}

uint8_t fat_short_name_first_byte(const std::array<uint8_t, 11>& name, uint8_t sum)
{
    // Forward: s = ror(s) + b per byte, starting from 0, so after the first byte s is that
    // byte. Backward: s = rol(s - b) for bytes 10 down to 1.
    uint8_t s = sum;
    // Stops after undoing byte 1, because what is left is the sum after byte 0 alone, which is
    // byte 0 itself. With byte 0 0x41 and byte 1 0x20, the forward pass gives 0x41, then ror(0x41)
    // + 0x20 = 0xC0; backward, 0xC0 - 0x20 = 0xA0 and rol(0xA0) = 0x41. The size_t index never
    // goes below 1, so it never wraps.
    for (size_t i = name.size() - 1; i >= 1; --i) {
        s = uint8_t(s - name[i]);
        s = uint8_t((s << 1) | (s >> 7));
    }
    return s;
}
