// SPDX-License-Identifier: GPL-3.0-or-later
// The GUID partition table: its headers and entry arrays read and checked, and a new table
// built from a list of partitions.
//
// Layout (UEFI specification, "GUID Partition Table (GPT) Disk Layout"; 512-byte sectors):
//   LBA 0              protective MBR: one entry of type 0xEE from LBA 1 over the disk
//                      (0xFFFFFFFF sectors when the disk is larger than 32 bits can say)
//   LBA 1              primary header        LBA 2..33   primary entry array (128 x 128 B)
//   LBA last-32..last-1 backup entry array   LBA last    backup header
// Header: 0 "EFI PART", 8 revision (0x00010000), 12 header size (92), 16 header CRC32
// (computed with this field zeroed), 20 reserved, 24 my LBA, 32 alternate LBA, 40 first
// usable LBA, 48 last usable LBA, 56 disk GUID, 72 entry array LBA, 80 entry count,
// 84 entry size, 88 entry array CRC32.
// Entry: 0 type GUID (all zero = unused), 16 unique GUID, 32 first LBA, 40 last LBA
// (inclusive), 48 attributes, 56 name (36 UTF-16 units).
//
// Notes:
// - Every header field is untrusted: an entry size that is not a multiple of 128 or above
//   4 KiB, an entry count whose array exceeds 1 MiB, an array or a usable range outside
//   the disk or overlapping the headers, entries outside the usable range or overlapping
//   each other are refused with a reason.
// - Bytes in, records out; the caller reads the sectors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

using gpt_guid_t = std::array<uint8_t, 16>;

inline constexpr size_t gpt_sector_bytes = 512;
inline constexpr uint32_t gpt_default_entry_count = 128;
inline constexpr uint32_t gpt_default_entry_size = 128;
inline constexpr uint64_t gpt_max_array_bytes = 1 << 20;
// Sectors a default table takes at each end: the header and 32 sectors of entries.
inline constexpr uint64_t gpt_table_sectors = 33;

struct gpt_header_s {
    uint32_t revision = 0;
    uint32_t header_size = 0;
    uint32_t header_crc = 0;
    uint64_t my_lba = 0;
    uint64_t alternate_lba = 0;
    uint64_t first_usable = 0;
    uint64_t last_usable = 0;
    gpt_guid_t disk_guid{};
    uint64_t entries_lba = 0;
    uint32_t entry_count = 0;
    uint32_t entry_size = 0;
    uint32_t entries_crc = 0;

    // Sectors the entry array takes.
    uint64_t array_sectors() const
    {
        return (uint64_t(entry_count) * entry_size + gpt_sector_bytes - 1) / gpt_sector_bytes;
    }
};

struct gpt_entry_s {
    uint32_t index = 0;  // its slot in the array
    gpt_guid_t type{};
    gpt_guid_t unique{};
    uint64_t first_lba = 0;
    uint64_t last_lba = 0;
    uint64_t attributes = 0;
    std::u16string name;
};

// Parses the header in `sector` (read from LBA `at` of a disk of `disk_sectors` sectors)
// and checks it: signature, size, CRC, my LBA == at, the usable range, the entry array's
// size and place. 0, or -1 with the reason in *why.
int parse_gpt_header(std::span<const uint8_t> sector, uint64_t at, uint64_t disk_sectors, gpt_header_s* out,
                     std::string* why);

// Checks the entry array (`array` holds header.array_sectors() sectors read from
// header.entries_lba) against its CRC and lists its used entries: each inside the usable
// range, first <= last, none overlapping another. 0, or -1 with the reason in *why.
int parse_gpt_entries(const gpt_header_s& header, std::span<const uint8_t> array, std::vector<gpt_entry_s>* out,
                      std::string* why);

// The type GUIDs written for new entries (as stored on disk, mixed-endian).
extern const gpt_guid_t gpt_type_basic_data;       // EBD0A0A2-B9E5-4433-87C0-68B6B72699C7
extern const gpt_guid_t gpt_type_linux_filesystem; // 0FC63DAF-8483-4772-8E79-3D69D8477DE4

// A partition to put in a new table.
struct gpt_partition_s {
    uint64_t first = 0;
    uint64_t last = 0;
    gpt_guid_t type{};
    std::u16string name;
};

// A whole table for a disk of `disk_sectors` sectors: the protective MBR (LBA 0), the
// primary header and array (LBA 1..33), the backup array and header (the last 33 sectors).
struct gpt_image_s {
    std::vector<uint8_t> head;  // LBA 0..33 (34 sectors)
    std::vector<uint8_t> tail;  // LBA disk_sectors-33 .. disk_sectors-1 (33 sectors)
    uint64_t tail_lba = 0;
};

// Builds a new table (128 entries of 128 bytes) with `disk_guid` and the partitions in
// order, the unique GUIDs taken from `unique_seed` (each entry's GUID is the seed with its
// last bytes counting up). `mbr_boot_code` (440 bytes, or empty) goes into the protective MBR.
// Refuses (-1, *why) when the disk is too small, there are no partitions, more than 128,
// or one lies outside the usable range or overlaps another.
int build_gpt(uint64_t disk_sectors, std::span<const gpt_partition_s> partitions, const gpt_guid_t& disk_guid,
              const gpt_guid_t& unique_seed, std::span<const uint8_t> mbr_boot_code, gpt_image_s* out,
              std::string* why);

// A protective MBR for a disk of `disk_sectors` sectors: one entry of type 0xEE from LBA 1
// over the disk (0xFFFFFFFF sectors when the disk is larger), the boot code (440 bytes, or
// empty for zeros) kept. One sector.
std::vector<uint8_t> gpt_protective_mbr(uint64_t disk_sectors, std::span<const uint8_t> boot_code);

// The header for the other end of the disk, from a valid `header` whose array is `array`:
// my and alternate LBA swapped, its array placed right before the backup header (or after
// the primary one), CRC recomputed. The bytes are one sector.
std::vector<uint8_t> gpt_mirror_header(const gpt_header_s& header, uint64_t entries_lba);

// The header sector for `header` with its CRC computed (header_crc is ignored).
std::vector<uint8_t> gpt_header_sector(const gpt_header_s& header);

// True when `sector1` holds a GPT header: the signature "EFI PART" and a header CRC32 that
// matches (nothing else is checked).
bool has_valid_gpt_header(std::span<const uint8_t> sector1);

// CRC32 as GPT uses it (zlib's).
uint32_t gpt_crc32(std::span<const uint8_t> bytes);

// "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7" from the stored bytes.
std::string gpt_guid_text(const gpt_guid_t& guid);
