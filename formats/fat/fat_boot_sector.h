// SPDX-License-Identifier: GPL-3.0-or-later
// The FAT boot sector (BIOS parameter block): bytes in, named fields and the volume's
// layout out. No I/O and no Qt, so the reader, the platform layer and the fuzzers share it.
//
// Layout of the first 512 bytes (offsets in bytes, little-endian; names as the format's
// public documentation spells them):
//
//    0  jump_boot[3]            3  oem_name[8]
//   11  bytes_per_sector (16)  13  sectors_per_cluster (8)  14  reserved_sector_count (16)
//   16  number_of_fats (8)     17  root_entry_count (16)    19  total_sectors_16 (16)
//   21  media (8)              22  fat_size_16 (16)         24  sectors_per_track (16)
//   26  number_of_heads (16)   28  hidden_sectors (32)      32  total_sectors_32 (32)
//   FAT12/16 from 36:          36  drive_number, 38 boot_signature (0x29), 39 volume_id,
//                              43  volume_label[11], 54 file_system_type[8] ("FAT16   ")
//   FAT32 from 36:             36  fat_size_32 (32), 40 ext_flags, 42 fs_version,
//                              44  root_cluster (32), 48 fs_info (16), 50 backup_boot_sector,
//                              64  drive_number, 66 boot_signature, 67 volume_id,
//                              71  volume_label[11], 82 file_system_type[8] ("FAT32   ")
//  510  signature_word 0xAA55
//
// The FAT32 file-system information sector (fs_info, relative to the volume start):
//    0  lead_signature 0x41615252  484 struct_signature 0x61417272
//  488  free_count (0xFFFFFFFF: unknown)  492 next_free  508 trail_signature 0xAA550000
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

enum fat_type_e : uint8_t { FS_NONE = 0, FS_FAT12 = 1, FS_FAT16 = 2, FS_FAT32 = 3 };

struct fat_boot_sector_s {
    // Fields as stored.
    std::array<uint8_t, 3> jump_boot{};
    std::array<char, 8> oem_name{};  // a hint only: formatters write what they like
    uint16_t bytes_per_sector = 0;
    uint8_t sectors_per_cluster = 0;
    uint16_t reserved_sector_count = 0;
    uint8_t number_of_fats = 0;
    uint16_t root_entry_count = 0;
    uint16_t total_sectors_16 = 0;
    uint8_t media = 0;
    uint16_t fat_size_16 = 0;
    uint32_t hidden_sectors = 0;
    uint32_t total_sectors_32 = 0;
    uint32_t fat_size_32 = 0;     // FAT32 layout only; 0 otherwise
    uint32_t root_cluster = 0;    // FAT32 layout only
    uint16_t fs_info = 0;         // FAT32 layout only: sector of the information sector
    uint16_t backup_boot_sector = 0;  // FAT32 layout only: sector of the boot sector's copy
    // The FAT32 layout (fat_size_16 == 0) keeps the fields below from 64, the FAT12/16
    // layout from 36.
    bool fat32_layout = false;
    uint8_t boot_signature = 0;   // 0x29 (or 0x28): volume_id, volume_label and
                                  // file_system_type follow
    uint32_t volume_id = 0;
    std::array<char, 11> volume_label{};
    std::array<char, 8> file_system_type{};  // "FAT32   ", "FAT16   ", "FAT12   ", "FAT     "
    uint16_t signature_word = 0;  // 0xAA55 on a boot record
    // "FAT" at offset 54 (FAT12/16 layout) or 82 (FAT32 layout).
    bool has_fat_type_text = false;

    // The layout, derived from the fields (valid when parse_fat_boot_sector answered 0).
    uint32_t total_sectors = 0;     // total_sectors_16, or total_sectors_32 when that is 0
    uint32_t fat_size = 0;          // fat_size_16, or fat_size_32 when that is 0
    uint32_t root_dir_sectors = 0;  // sectors of the fixed root directory
    uint64_t first_data_sector = 0; // relative to the volume start: where cluster 2 begins
    uint32_t cluster_count = 0;     // data clusters
    uint8_t fat_type = FS_NONE;     // fat_type_e, from cluster_count
};

inline constexpr uint16_t fat_boot_signature = 0xAA55;
inline constexpr size_t fat_boot_sector_bytes = 512;

// Parses the first 512 bytes of a volume. Answers 0 when they describe a consistent FAT
// volume: sector size 512 to 4096 and a power of two, cluster size a non-zero power of
// two, reserved sectors and FATs present, data clusters after the system area, a root
// directory of the variant's kind, and FATs large enough for the clusters but not far
// larger than the volume could need (a damaged size field). Answers -1
// otherwise; the stored fields are still filled whenever 512 bytes were given (so a
// caller can tell a partition table from a damaged FAT boot sector), and the derived
// ones stay zero. The signature word is reported, not required.
int parse_fat_boot_sector(std::span<const uint8_t> bytes, fat_boot_sector_s* out);

// The variant for a count of data clusters, as this program reads it (see the NOTE in the
// source); the same rule names the variant wherever a volume is listed.
uint8_t fat_type_for_clusters(uint64_t cluster_count);

// "FAT12", "FAT16", "FAT32", or "" for FS_NONE and unknown values.
const char* fat_type_name(uint8_t fat_type);

// Bytes of FAT needed for cluster_count data clusters (plus the two reserved entries).
uint64_t fat_bytes_needed(uint8_t fat_type, uint64_t cluster_count);

// The free-cluster count of a FAT32 information sector: 0 and *free_count set when the
// three signatures are there and the count is not the "unknown" mark 0xFFFFFFFF and not
// above cluster_count; -1 otherwise.
int parse_fat_fs_info(std::span<const uint8_t> bytes, uint32_t cluster_count, uint32_t* free_count);
