// SPDX-License-Identifier: GPL-3.0-or-later
// Recognising the first sectors of file systems while searching a drive for lost
// partitions (NTFS, FAT12/16/32, exFAT, ext2/3/4), and telling a backup copy from the
// partition's own first sector.
//
// Notes:
//  - Each test looks at the structure, not at names a formatter chooses:
//     NTFS   the boot sector as the NTFS library reads it (formats/ntfs/ntfs_layout.h), so
//            the search never lists a volume that library refuses;
//     FAT    a jump instruction, a consistent BPB (formats/fat/fat_boot_sector.h: sector
//            size a power of two 512-4096, cluster size a power of two, reserved sectors,
//            one or two FATs large enough for the clusters, total sectors past the system
//            area), 0x55 0xAA, a media byte, and the file-system type text ("FAT") or the
//            extended boot signature 0x28/0x29. The OEM name is a hint only and is not
//            required: mkfs.fat writes "mkfs.fat", cameras often leave it blank. The cluster
//            count decides FAT12, FAT16 or FAT32;
//     exFAT  the boot sector as the exFAT engine reads it (formats/exfat/exfat_boot_sector.h:
//            jump and name, the must-be-zero area, the shifts, the FATs and the cluster
//            heap inside the volume, 0x55 0xAA); a copy whose region twelve sectors back
//            still holds a whole exFAT boot sector is not taken as a lost volume's backup;
//     ext    the superblock 1024 bytes into the partition: magic 0xEF53 and a consistent
//            geometry (formats/ext/ext_superblock.h).
//  - Copies: NTFS keeps its boot sector in the partition's last sector, FAT32 in the sector
//    the BPB names (normally 6), exFAT its whole boot region 12 sectors in, ext2/3/4 its
//    superblock in block group 1 (and further groups). When the first copy is damaged the
//    search meets the backup; classify_*() then works out where the partition really begins
//    (the copy's own fields say how far back) and confirms it from the volume itself: NTFS by
//    the "FILE" signature of its $MFT, FAT32 and exFAT by the media entry of the first FAT,
//    ext by the group number the copy carries; FAT and NTFS also by the hidden-sectors field,
//    which holds the partition's start on a partitioned drive.
//  - Every field is untrusted; the only reads are the single sectors the reader is asked
//    for, each inside the drive. Lengths are in 512-byte sectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

inline constexpr size_t sector_size_bytes = 512;

enum boot_kind_e : int { BOOT_NONE = 0, BOOT_NTFS, BOOT_FAT32, BOOT_FAT16, BOOT_FAT12, BOOT_EXFAT, BOOT_EXT };

// Reads the 512-byte sector `sector` of the drive into `out`; 0 or -1.
using sector_reader_t = std::function<int(uint64_t sector, uint8_t* out)>;

// The NTFS test on one sector (at least 512 bytes).
bool is_ntfs_boot_sector(std::span<const uint8_t> sector);
// The FAT test on one sector (at least 512 bytes); the kind it is, or BOOT_NONE.
boot_kind_e fat_boot_sector_kind(std::span<const uint8_t> sector);
// The exFAT test on one sector (at least 512 bytes).
bool is_exfat_boot_sector(std::span<const uint8_t> sector);

// What a boot sector or superblock found at a position says about its partition.
struct boot_hit_s {
    boot_kind_e kind = BOOT_NONE;
    uint64_t start = 0;   // the partition's first sector
    uint64_t length = 0;  // its length in sectors; 0 when the sector states none usable
    bool from_backup = false;  // the hit is a backup copy (boot sector or superblock)
    std::string file_system;   // "NTFS", "FAT32", "FAT16", "FAT12", "exFAT", "ext2", "ext3", "ext4"
    std::string label;         // the volume label the hit carries, when it carries one
    // kind BOOT_NONE: why a structure that passed the first test was not taken (empty when
    // nothing was there).
    std::string rejected;
};

// Tests the sector at drive sector `at` (bytes: that sector and, when the drive has one, the
// next) for a boot sector (NTFS, then FAT, then exFAT) and, for a hit, where its partition
// begins and how long it is. `floor` is the first sector not covered by a partition found
// before (a backup is only taken as one when its partition starts at or after it);
// `drive_sectors` bounds every read through `read`. kind BOOT_NONE when no test passes.
boot_hit_s classify_boot_sector(std::span<const uint8_t> bytes, uint64_t at, uint64_t floor,
                                uint64_t drive_sectors, const sector_reader_t& read);

// True when the sector could hold the first half of an ext superblock (its magic at 0x38):
// the cheap test the search makes on every sector.
bool may_hold_ext_superblock(std::span<const uint8_t> sector);

// Tests the 1024 bytes from drive sector `at` as an ext superblock (a primary one lies two
// sectors into its partition, a copy where its group starts) and answers its partition.
boot_hit_s classify_ext_superblock(std::span<const uint8_t> bytes, uint64_t at, uint64_t floor,
                                   uint64_t drive_sectors, const sector_reader_t& read);
