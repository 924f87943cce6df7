// SPDX-License-Identifier: GPL-3.0-or-later
// One 32-byte FAT directory entry as a plain record: a short (8.3) entry or a long-name part.
//
// Short entry (little-endian): name 0-10 (8 + 3, space padded; byte 0 0xE5 = deleted,
// 0x00 = end of the directory), attribute 11, case flags 12 (0x08 body lower case, 0x10
// extension lower case), creation time 14 and date 16, high cluster 20 (FAT32), write time
// 22 and date 24, low cluster 26, size 28.
// Long-name part (attribute 0x0F): sequence byte 0 (0x40 = last part, low 6 bits = part
// number from 1), 13 UTF-16 units at 1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30, and the
// checksum of its short name at 13. Parts precede their short entry, last part first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr size_t fat_dir_entry_bytes = 32;
inline constexpr uint8_t fat_entry_attr_volume_id = 0x08;
inline constexpr uint8_t fat_entry_attr_directory = 0x10;
inline constexpr uint8_t fat_entry_attr_long_name = 0x0F;
inline constexpr uint8_t fat_entry_deleted_mark = 0xE5;
inline constexpr uint8_t fat_lfn_last_part = 0x40;
inline constexpr size_t fat_lfn_units_per_part = 13;

struct fat_dir_entry_s {
    std::array<uint8_t, 11> name{};  // as stored, byte 0 included
    uint8_t attributes = 0;          // as stored (bit 7 reserved)
    uint8_t case_flags = 0;
    uint16_t create_time = 0;
    uint16_t create_date = 0;
    uint16_t write_time = 0;
    uint16_t write_date = 0;
    uint16_t cluster_high = 0;       // meaningful on FAT32 only
    uint16_t cluster_low = 0;
    uint32_t size = 0;

    uint8_t first_byte() const { return name[0]; }
    bool ends_directory() const { return name[0] == 0; }
    bool deleted() const { return name[0] == fat_entry_deleted_mark; }
    bool dot_entry() const { return name[0] == '.'; }
    // The attribute without its reserved top bit.
    uint8_t attribute_bits() const { return attributes & 0x7F; }
    bool long_name_part() const { return attribute_bits() == fat_entry_attr_long_name; }
    bool volume_label() const { return (attribute_bits() & fat_entry_attr_volume_id) && !long_name_part(); }
    bool directory() const { return attributes & fat_entry_attr_directory; }
    // The first cluster; the high half counts on FAT32 only.
    uint32_t first_cluster(bool fat32) const { return cluster_low | (fat32 ? uint32_t(cluster_high) << 16 : 0); }
};

struct fat_lfn_part_s {
    uint8_t sequence = 0;   // byte 0 as stored
    uint8_t checksum = 0;   // of the short name the run belongs to
    std::array<char16_t, fat_lfn_units_per_part> units{};

    bool last() const { return sequence & fat_lfn_last_part; }
    // 1-based part number (low six bits).
    uint8_t number() const { return sequence & 0x3F; }
};

// Both answer 0, or -1 when fewer than 32 bytes are given.
int parse_fat_dir_entry(std::span<const uint8_t> bytes, fat_dir_entry_s* out);
int parse_fat_lfn_part(std::span<const uint8_t> bytes, fat_lfn_part_s* out);

// The checksum a long name's parts carry of their short entry's 11 name bytes.
uint8_t fat_short_name_checksum(const std::array<uint8_t, 11>& name);
// The one first byte that gives `name` (its other ten bytes as they stand) the checksum
// `sum`: each step of the checksum is a bijection of the running sum, so the steps are
// undone from the last byte back. A deleted short entry's lost first byte is found so.
uint8_t fat_short_name_first_byte(const std::array<uint8_t, 11>& name, uint8_t sum);
