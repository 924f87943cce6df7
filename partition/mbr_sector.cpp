// SPDX-License-Identifier: GPL-3.0-or-later
// The rebuilt master boot record and the GPT header check.
//
// A partition table entry (16 bytes, at 446 + 16 x n):
//   0      boot indicator (0x80 active)
//   1-3    CHS of the first sector: head | sector (bits 0-5) + cylinder bits 8-9 (6-7) | cylinder bits 0-7
//   4      partition type
//   5-7    CHS of the last sector, as above
//   8-11   first sector (LBA), little-endian
//   12-15  sector count, little-endian
// The GPT header (UEFI specification, "GPT Header"): signature "EFI PART" at 0, header size
// at 12, CRC32 of the header (computed with this field zeroed) at 16.
#include "partition/mbr_sector.h"

#include "formats/byte_reader.h"
#include "formats/partition/boot/boot_loader_code.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t table_offset = 446;
constexpr size_t entry_size = 16;
constexpr size_t table_entries = 4;

void put_le32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

}  // namespace

std::array<uint8_t, 3> chs_address(uint64_t n, uint32_t heads, uint32_t sectors_per_track)
{
    const uint32_t lba = uint32_t(n);
    const uint32_t sector = lba % sectors_per_track + 1;
    const uint32_t track = lba / sectors_per_track;
    const uint32_t head = track % heads;
    const uint32_t cylinder = track / heads;
    return {uint8_t(head), uint8_t((sector & 0x3F) | ((cylinder >> 2) & 0xC0)), uint8_t(cylinder)};
}

int build_mbr_sector(std::span<const uint8_t, 512> old_sector, const QList<partition_item_s>& partitions,
                     uint32_t heads, uint32_t sectors_per_track, sector_bytes_t* out, QString* error)
{
    if (partitions.isEmpty()) {
        *error = QStringLiteral("no partition was found, so there is nothing to write");
        return -1;
    }
    if (heads == 0 || sectors_per_track == 0) {
        *error = QStringLiteral("the drive reports no geometry");
        return -1;
    }
    const qsizetype count = std::min<qsizetype>(partitions.size(), table_entries);
    for (qsizetype i = 0; i < count; ++i) {
        const partition_item_s& p = partitions.at(i);
        if (p.end_sector < p.start_sector || p.start_sector > UINT32_MAX || p.sector_count() > UINT32_MAX) {
            *error = QStringLiteral("partition %1 (%2, sectors %3 to %4) does not fit in a partition table entry "
                                    "(start and size must be below 2^32 sectors)")
                         .arg(i)
                         .arg(p.file_system)
                         .arg(p.start_sector)
                         .arg(p.end_sector);
            return -1;
        }
    }

    std::memcpy(out->data(), old_sector.data(), out->size());
    std::memcpy(out->data(), boot_loader_code.data(), boot_loader_code.size());
    for (qsizetype i = 0; i < count; ++i) {
        const partition_item_s& p = partitions.at(i);
        uint8_t* entry = out->data() + table_offset + entry_size * size_t(i);
        if (i == 0)
            entry[0] = 0x80;  // entries 1-3 keep the indicator read from the drive
        const auto first = chs_address(p.start_sector, heads, sectors_per_track);
        const auto last = chs_address(p.end_sector, heads, sectors_per_track);
        std::memcpy(entry + 1, first.data(), 3);
        entry[4] = uint8_t(p.partition_type);
        std::memcpy(entry + 5, last.data(), 3);
        put_le32(entry + 8, uint32_t(p.start_sector));
        put_le32(entry + 12, uint32_t(p.sector_count()));
    }
    (*out)[510] = 0x55;
    (*out)[511] = 0xAA;
    return 0;
}

bool has_valid_gpt_header(std::span<const uint8_t> sector1)
{
    const byte_reader_c r(sector1);
    if (!r.matches(0, "EFI PART", 8))
        return false;
    const uint32_t header_size = r.le32(12);
    const uint32_t stored_crc = r.le32(16);
    if (!r.ok() || header_size < 92 || !r.has(0, header_size))
        return false;
    std::array<uint8_t, 512> header{};
    if (header_size > header.size())
        return false;
    r.copy(0, header.data(), header_size);
    std::memset(header.data() + 16, 0, 4);
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), header.data(), uInt(header_size));
    return uint32_t(crc) == stored_crc;
}
