// SPDX-License-Identifier: GPL-3.0-or-later
// The ext2/ext3/ext4 superblock: bytes in, the volume's geometry out. No I/O.
//
// The superblock is 1024 bytes at byte 1024 of the volume; copies lie at the start of block
// groups (with the sparse_super feature: groups 1 and powers of 3, 5 and 7). Fields used
// (offsets in bytes, little-endian; names as the format's public documentation spells them):
//
//    0x00  s_inodes_count        0x04  s_blocks_count_lo     0x14  s_first_data_block
//    0x18  s_log_block_size (block size = 1024 << it)        0x20  s_blocks_per_group
//    0x28  s_inodes_per_group    0x38  s_magic 0xEF53        0x4C  s_rev_level
//    0x5A  s_block_group_nr (the group a copy lies in)
//    0x5C  s_feature_compat (0x4 has_journal)
//    0x60  s_feature_incompat (0x40 extents, 0x80 64bit, 0x200 flex_bg)
//    0x64  s_feature_ro_compat (0x8 huge_file, 0x10 gdt_csum, 0x20 dir_nlink, 0x40 extra_isize,
//          0x400 metadata_csum)
//    0x68  s_uuid[16]            0x78  s_volume_name[16]     0x150 s_blocks_count_hi (64bit)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

inline constexpr size_t ext_superblock_offset = 1024;
inline constexpr size_t ext_superblock_bytes = 1024;
inline constexpr uint16_t ext_magic = 0xEF53;

struct ext_superblock_s {
    uint32_t inodes_count = 0;
    uint64_t blocks_count = 0;
    uint32_t first_data_block = 0;
    uint32_t block_size = 0;  // bytes
    uint32_t blocks_per_group = 0;
    uint32_t inodes_per_group = 0;
    uint32_t rev_level = 0;
    uint16_t block_group_nr = 0;
    uint32_t feature_compat = 0;
    uint32_t feature_incompat = 0;
    uint32_t feature_ro_compat = 0;
    std::array<uint8_t, 16> uuid{};
    std::string volume_name;  // up to 16 bytes, as stored

    // "ext4" (extents, 64bit, flex_bg or an ext4-only read-only feature), "ext3" (journal),
    // or "ext2".
    const char* variant() const;
    // Bytes from the volume start to this copy of the superblock.
    uint64_t copy_offset() const;
    uint64_t volume_bytes() const { return blocks_count * block_size; }
};

// Parses 1024 superblock bytes. 0 when the magic is there and the geometry is consistent:
// block size 1 KiB to 64 KiB, first data block 1 for 1 KiB blocks and 0 otherwise, blocks
// per group 8 to 8 x block size and a multiple of 8, inodes per group non-zero and at most
// 8 x block size, the block count above the first data block and its bytes within 64 bits,
// the group a copy names inside the volume. -1 otherwise.
int parse_ext_superblock(std::span<const uint8_t> bytes, ext_superblock_s* out);

// The offset of a 512-byte sector that could hold s_magic: bytes 56-57 of the sector
// holding the superblock's first half.
inline constexpr size_t ext_magic_offset_in_sector = 0x38;
