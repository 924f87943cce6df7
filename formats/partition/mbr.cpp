// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/partition/mbr.h"

#include "formats/byte_reader.h"
#include "formats/partition/boot/boot_loader_code.h"

#include <algorithm>
#include <cstring>

namespace {

void put_le32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

}  // namespace

int parse_mbr(std::span<const uint8_t> sector, mbr_s* out)
{
    const byte_reader_c r(sector);
    // Fewer than 512 bytes fail before *out is touched.
    if (!r.has(0, 512))
        return -1;
    *out = mbr_s{};
    // Four 16-byte entries from offset 446, each copied as stored with no check of type or range.
    for (size_t i = 0; i < mbr_entry_count; ++i) {
        const size_t e = mbr_table_offset + mbr_entry_size * i;
        mbr_entry_s& entry = out->entries[i];
        entry.boot_indicator = r.u8(e);
        r.copy(e + 1, entry.first_chs.data(), 3);
        entry.type = r.u8(e + 4);
        r.copy(e + 5, entry.last_chs.data(), 3);
        entry.first_lba = r.le32(e + 8);
        entry.sector_count = r.le32(e + 12);
    }
    out->disk_signature = r.le32(440);
    // The marks are only reported; the entries are filled in either way.
    out->has_boot_signature = r.u8(510) == 0x55 && r.u8(511) == 0xAA;
    return 0;
}

bool mbr_is_protective(const mbr_s& mbr)
{
    // One 0xEE entry in any of the four slots is enough.
    return std::any_of(mbr.entries.begin(), mbr.entries.end(),
                       [](const mbr_entry_s& e) { return e.type == mbr_type_gpt_protective; });
}

std::array<uint8_t, 3> chs_address(uint64_t n, uint32_t heads, uint32_t sectors_per_track)
{
    // Only the low 32 bits of n are used. With 255 heads and 63 sectors per track, sector 2048
    // gives sector 33 (2048 mod 63 + 1), track 32, head 32, cylinder 0, so the bytes are 32, 33,
    // 0.
    const uint32_t lba = uint32_t(n);
    const uint32_t sector = lba % sectors_per_track + 1;
    const uint32_t track = lba / sectors_per_track;
    const uint32_t head = track % heads;
    const uint32_t cylinder = track / heads;
    // Cylinder bits 8-9 move to bits 6-7 of the second byte: cylinder 0x305 gives (0x305 >> 2) &
    // 0xC0 = 0xC0, and the third byte keeps 0x05.
    return {uint8_t(head), uint8_t((sector & 0x3F) | ((cylinder >> 2) & 0xC0)), uint8_t(cylinder)};
}

int build_mbr(std::span<const uint8_t, 512> old_sector, std::span<const mbr_partition_s> partitions, uint32_t heads,
              uint32_t sectors_per_track, sector_bytes_t* out, std::string* error)
{
    if (partitions.empty()) {
        *error = "no partition was found, so there is nothing to write";
        return -1;
    }
    if (heads == 0 || sectors_per_track == 0) {
        *error = "the drive reports no geometry";
        return -1;
    }
    // Only the first four partitions are checked and written; any others are dropped.
    const size_t count = std::min(partitions.size(), mbr_entry_count);
    for (size_t i = 0; i < count; ++i) {
        const mbr_partition_s& p = partitions[i];
        // The start must fit in 32 bits and the count last - first + 1 must lie between 1 and 2^32
        // - 1; the zero test catches a count that wraps around to 0.
        if (p.last < p.first || p.first > UINT32_MAX || p.last - p.first + 1 > UINT32_MAX ||
            p.last - p.first + 1 == 0) {
            *error = "partition " + std::to_string(i) + " (" + p.name + ", sectors " + std::to_string(p.first) +
                     " to " + std::to_string(p.last) +
                     ") does not fit in a partition table entry (start and size must be below 2^32 sectors)";
            return -1;
        }
    }

    // Starting from the drive's bytes keeps the disk signature, bytes 444-445 and unwritten
    // entries; the boot loader then overwrites the start.
    std::memcpy(out->data(), old_sector.data(), out->size());
    std::memcpy(out->data(), boot_loader_code.data(), boot_loader_code.size());
    for (size_t i = 0; i < count; ++i) {
        const mbr_partition_s& p = partitions[i];
        uint8_t* entry = out->data() + mbr_table_offset + mbr_entry_size * i;
        if (i == 0)
            entry[0] = 0x80;  // entries 1-3 keep the indicator read from the drive
        const auto first = chs_address(p.first, heads, sectors_per_track);
        const auto last = chs_address(p.last, heads, sectors_per_track);
        std::memcpy(entry + 1, first.data(), 3);
        entry[4] = p.type;
        std::memcpy(entry + 5, last.data(), 3);
        put_le32(entry + 8, uint32_t(p.first));
        put_le32(entry + 12, uint32_t(p.last - p.first + 1));
    }
    (*out)[510] = 0x55;
    (*out)[511] = 0xAA;
    return 0;
}
