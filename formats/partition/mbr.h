// SPDX-License-Identifier: GPL-3.0-or-later
// The master boot record (a drive's sector 0) as a plain record, and the sector the
// partition repair writes.
//
// A partition table entry (16 bytes, at 446 + 16 x n):
//   0      boot indicator (0x80 active)
//   1-3    CHS of the first sector: head | sector (bits 0-5) + cylinder bits 8-9 (6-7) | cylinder bits 0-7
//   4      partition type
//   5-7    CHS of the last sector, as above
//   8-11   first sector (LBA), little-endian
//   12-15  sector count, little-endian
// 440-443 holds the disk signature, 510-511 the marks 0x55 0xAA.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

using sector_bytes_t = std::array<uint8_t, 512>;

inline constexpr size_t mbr_table_offset = 446;
inline constexpr size_t mbr_entry_size = 16;
inline constexpr size_t mbr_entry_count = 4;
inline constexpr uint8_t mbr_type_gpt_protective = 0xEE;

struct mbr_entry_s {
    uint8_t boot_indicator = 0;
    std::array<uint8_t, 3> first_chs{};
    uint8_t type = 0;
    std::array<uint8_t, 3> last_chs{};
    uint32_t first_lba = 0;
    uint32_t sector_count = 0;

    bool used() const { return type != 0 && sector_count != 0; }
};

struct mbr_s {
    std::array<mbr_entry_s, mbr_entry_count> entries{};
    uint32_t disk_signature = 0;
    bool has_boot_signature = false;  // 0x55 0xAA at 510
};

// Parses sector 0. 0, or -1 when fewer than 512 bytes are given. The entries are reported
// as stored, whether or not the marks are there.
int parse_mbr(std::span<const uint8_t> sector, mbr_s* out);

// True when the sector's table holds an entry of type 0xEE: the drive's partitions live in
// a GUID partition table.
bool mbr_is_protective(const mbr_s& mbr);

// The three CHS bytes of an MBR entry for sector n (its low 32 bits): head; sector with
// cylinder bits 8-9 in its top two bits; cylinder bits 0-7. Cylinders above 1023 keep only
// their low ten bits. heads and sectors_per_track must not be 0.
std::array<uint8_t, 3> chs_address(uint64_t n, uint32_t heads, uint32_t sectors_per_track);

// One partition to put in a rebuilt table.
struct mbr_partition_s {
    uint64_t first = 0;  // first sector
    uint64_t last = 0;   // last sector
    uint8_t type = 0;
    std::string name;    // how an error message names it ("NTFS")
};

// Sector 0 rebuilt from `old_sector` (the bytes read from the drive):
//   0-439    the boot loader
//   440-445  kept (disk signature and the two bytes after it)
//   446-509  entries 0-3 from the first four of `partitions`; entry 0 boot indicator 0x80,
//            entries 1-3 keep the indicator read; an entry with no partition is kept as read
//   510-511  0x55 0xAA
// Refuses (-1 and a reason in *error) when `partitions` is empty, when heads or sectors per
// track is 0, or when a partition written would need more than 32 bits for its start or
// its sector count (the entry would point at the wrong place).
int build_mbr(std::span<const uint8_t, 512> old_sector, std::span<const mbr_partition_s> partitions, uint32_t heads,
              uint32_t sectors_per_track, sector_bytes_t* out, std::string* error);
