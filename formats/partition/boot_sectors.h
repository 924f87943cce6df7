// SPDX-License-Identifier: GPL-3.0-or-later
// Recognising the boot sectors of NTFS, FAT32 and exFAT file systems while searching a drive for
// lost partitions, and telling a backup boot sector from the partition's first sector.
//
// Notes:
//  - The two tests are deliberately loose, so that a partition whose file system is only
//    partly intact is still found: NTFS needs the OEM name "NTFS    " and 0x55 0xAA; FAT32
//    needs an OEM name beginning "MSWIN" or "MSDOS" and 0x55 0xAA both in the sector and
//    in the one after it (FAT32 keeps its information sector there). The file-system type
//    text is not looked at, so a FAT12/16 boot sector with such an OEM name passes too.
//  - Both file systems keep a copy of the boot sector: NTFS in the partition's last sector,
//    FAT32 in the sector the BPB names (normally 6). When the first boot sector is damaged
//    the copy passes the test. classify_boot_sector() then works out where the partition
//    really begins (the copy's own fields say how far back) and confirms it from the
//    volume itself: NTFS by the "FILE" signature of the $MFT record the boot sector points
//    at, FAT32 by the media byte of the first FAT; either by the hidden-sectors field,
//    which holds the partition's start on a partitioned drive.
//  - exFAT keeps a backup of its whole boot region twelve sectors (of its own size) behind
//    the first; the volume's first FAT, which starts with its media entry, tells the two
//    apart. exFAT partitions take the type 0x07, as NTFS ones do.
//  - Every field is untrusted; the only reads are the single sectors the reader is asked
//    for, each inside the drive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

inline constexpr size_t sector_size_bytes = 512;

enum boot_kind_e : int { BOOT_NONE = 0, BOOT_NTFS, BOOT_FAT32, BOOT_EXFAT };

// Reads the 512-byte sector `sector` of the drive into `out`; 0 or -1.
using sector_reader_t = std::function<int(uint64_t sector, uint8_t* out)>;

// The NTFS test: OEM name "NTFS    " at offset 3 and 0x55 0xAA at 0x1FE. `sector` holds at
// least 512 bytes (fewer: false).
bool is_ntfs_boot_sector(std::span<const uint8_t> sector);
// The FAT32 test: `sectors` holds the tested sector and the one after it (1024 bytes; with
// fewer the test fails): OEM name beginning "MSWIN" or "MSDOS", 0x55 0xAA at the end of both.
bool is_fat32_boot_sector(std::span<const uint8_t> sectors);

// The exFAT test: jump and name "EXFAT   " at offset 3 and 0x55 0xAA at 0x1FE (512 bytes;
// fewer: false).
bool is_exfat_boot_sector(std::span<const uint8_t> sector);

// What a boot sector found at a position says about its partition.
struct boot_hit_s {
    boot_kind_e kind = BOOT_NONE;
    uint64_t start = 0;   // the partition's first sector
    uint64_t length = 0;  // its length in sectors; 0 when the sector states none usable
    bool from_backup = false;  // the hit is the partition's backup boot sector
};

// Tests the sector at drive sector `at` (bytes: that sector and, when the drive has one, the
// next; NTFS first, then FAT32, then exFAT) and, for a hit, where its partition begins and how long it
// is. `floor` is the first sector not covered by a partition found before (a backup is only
// taken as one when its partition starts at or after it); `drive_sectors` bounds every read
// through `read`. kind BOOT_NONE when neither test passes.
boot_hit_s classify_boot_sector(std::span<const uint8_t> bytes, uint64_t at, uint64_t floor,
                                uint64_t drive_sectors, const sector_reader_t& read);
