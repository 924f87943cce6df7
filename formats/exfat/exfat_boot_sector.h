// SPDX-License-Identifier: GPL-3.0-or-later
// The exFAT boot region: the main boot sector's fields, the boot-region checksum that
// guards it, and the choice between the main region (sectors 0-11) and its backup
// (sectors 12-23). No I/O and no Qt: bytes in, a checked layout out.
//
// Layout of the main boot sector (offsets in bytes, little-endian; names as the format's
// public documentation spells them):
//
//    0  jump_boot[3] (EB 76 90)         3  file_system_name[8] "EXFAT   "
//   11  must_be_zero[53]
//   64  partition_offset (64)          72  volume_length (64, sectors)
//   80  fat_offset (32, sectors)       84  fat_length (32, sectors)
//   88  cluster_heap_offset (32)       92  cluster_count (32)
//   96  first_cluster_of_root_directory (32)
//  100  volume_serial_number (32)     104  file_system_revision (16)
//  106  volume_flags (16)             108  bytes_per_sector_shift (8)
//  109  sectors_per_cluster_shift (8) 110  number_of_fats (8)
//  111  drive_select (8)              112  percent_in_use (8)
//  510  boot_signature 0xAA55
//
// The boot region is twelve sectors: the boot sector, eight extended boot sectors, the
// OEM parameters, a reserved sector, and in sector 11 the boot-region checksum repeated
// over the whole sector. The checksum covers sectors 0-10 except volume_flags and
// percent_in_use, which change while the volume is in use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

struct exfat_boot_sector_s {
    // Fields as stored.
    uint64_t partition_offset = 0;
    uint64_t volume_length = 0;        // sectors
    uint32_t fat_offset = 0;           // sectors from the volume start
    uint32_t fat_length = 0;           // sectors of one FAT
    uint32_t cluster_heap_offset = 0;  // sectors from the volume start to cluster 2
    uint32_t cluster_count = 0;
    uint32_t root_cluster = 0;
    uint32_t serial_number = 0;
    uint16_t revision = 0;
    uint16_t volume_flags = 0;
    uint8_t bytes_per_sector_shift = 0;
    uint8_t sectors_per_cluster_shift = 0;
    uint8_t number_of_fats = 0;
    uint8_t percent_in_use = 0;

    // Derived (valid when parse_exfat_boot_sector answered 0).
    uint32_t bytes_per_sector = 0;
    uint64_t bytes_per_cluster = 0;
    uint64_t volume_bytes = 0;  // volume_length in bytes

    // Byte offset from the volume start of cluster `cluster` (2 .. cluster_count + 1).
    uint64_t cluster_offset(uint32_t cluster) const
    {
        return uint64_t(cluster_heap_offset) * bytes_per_sector + uint64_t(cluster - 2) * bytes_per_cluster;
    }
    bool valid_cluster(uint64_t cluster) const { return cluster >= 2 && cluster - 2 < cluster_count; }
    // Byte offset of the FAT in use (the second one when volume_flags says so).
    uint64_t active_fat_offset() const
    {
        const bool second = (volume_flags & 1) != 0 && number_of_fats == 2;
        return (uint64_t(fat_offset) + (second ? fat_length : 0)) * bytes_per_sector;
    }
};

inline constexpr size_t exfat_boot_sector_bytes = 512;
inline constexpr uint32_t exfat_boot_region_sectors = 12;
inline constexpr uint16_t exfat_volume_flag_second_fat = 0x0001;
inline constexpr uint16_t exfat_volume_flag_dirty = 0x0002;

// True when the bytes start like an exFAT boot sector: the jump and the name "EXFAT   ".
bool looks_like_exfat_boot_sector(std::span<const uint8_t> bytes);

// Parses the first 512 bytes of a boot region. Answers 0 when they describe a consistent
// exFAT volume: name and jump, must-be-zero area zero, sector size 512 to 4096, cluster
// size at most 32 MiB, one or two FATs, the FATs and the cluster heap inside the volume
// and in that order, FATs large enough for the clusters, the root directory a cluster of
// the heap. -1 otherwise (*out then holds the stored fields, derived ones zero).
int parse_exfat_boot_sector(std::span<const uint8_t> bytes, exfat_boot_sector_s* out);

// The boot-region checksum over sectors 0-10 of `region` (at least 11 sectors of
// bytes_per_sector bytes; 0 when it is shorter).
uint32_t exfat_boot_checksum(std::span<const uint8_t> region, uint32_t bytes_per_sector);

// Checks one boot region of twelve sectors as read: the boot sector parses, its sector
// size matches the region's, and sector 11 holds the checksum in every 4-byte slot.
// 0 and *out, or -1.
int parse_exfat_boot_region(std::span<const uint8_t> region, exfat_boot_sector_s* out);

// Reads bytes [offset, offset + out.size()) of the volume; 0 or -1. A read that reaches
// past what the device holds fails.
using exfat_read_fn = std::function<int(uint64_t offset, std::span<uint8_t> out)>;

enum exfat_boot_source_e : uint8_t {
    EXFAT_BOOT_NONE = 0,
    EXFAT_BOOT_MAIN = 1,
    EXFAT_BOOT_BACKUP = 2,
    // The main boot sector parses but its region fails the checksum, and there is no
    // usable backup: the layout is taken from it all the same, unverified.
    EXFAT_BOOT_MAIN_UNCHECKED = 3,
};

// Finds the volume's layout: the main boot region when it parses and its checksum holds,
// else the backup region at sector 12 (the sector size taken from the backup's own boot
// sector), else the main boot sector alone when it parses (EXFAT_BOOT_MAIN_UNCHECKED).
// *source (when given) tells which one was used. 0 or -1.
int read_exfat_boot_region(const exfat_read_fn& read, exfat_boot_sector_s* out, uint8_t* source = nullptr);
