// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/ext/ext_superblock.h"

#include "formats/byte_reader.h"

namespace {

constexpr uint32_t compat_has_journal = 0x4;
constexpr uint32_t incompat_extents = 0x40;
constexpr uint32_t incompat_64bit = 0x80;
constexpr uint32_t incompat_flex_bg = 0x200;
// huge_file, gdt_csum, dir_nlink, extra_isize, metadata_csum: ext4 only.
constexpr uint32_t ro_compat_ext4 = 0x8 | 0x10 | 0x20 | 0x40 | 0x400;

}  // namespace

const char* ext_superblock_s::variant() const
{
    // Tested before the journal bit, so a journaled volume with any ext4 feature is reported as
    // ext4 rather than ext3.
    if ((feature_incompat & (incompat_extents | incompat_64bit | incompat_flex_bg)) ||
        (feature_ro_compat & ro_compat_ext4))
        return "ext4";
    if (feature_compat & compat_has_journal)
        return "ext3";
    return "ext2";
}

uint64_t ext_superblock_s::copy_offset() const
{
    // Group 0 holds the primary copy at byte 1024. The formula below would give 0 there for blocks
    // larger than 1 KiB, since their first data block is 0.
    if (block_group_nr == 0)
        return ext_superblock_offset;
    // With 1 KiB blocks, 8192 blocks per group and first data block 1, group 1's copy lies at
    // (8192 + 1) × 1024 = 8389632 bytes.
    return (uint64_t(block_group_nr) * blocks_per_group + first_data_block) * block_size;
}

int parse_ext_superblock(std::span<const uint8_t> bytes, ext_superblock_s* out)
{
    const byte_reader_c r(bytes);
    if (!r.has(0, ext_superblock_bytes) || r.le16(0x38) != ext_magic)
        return -1;
    ext_superblock_s s;
    s.inodes_count = r.le32(0x00);
    const uint32_t blocks_lo = r.le32(0x04);
    s.first_data_block = r.le32(0x14);
    const uint32_t log_block_size = r.le32(0x18);
    s.blocks_per_group = r.le32(0x20);
    s.inodes_per_group = r.le32(0x28);
    s.rev_level = r.le32(0x4C);
    s.block_group_nr = r.le16(0x5A);
    s.feature_compat = r.le32(0x5C);
    s.feature_incompat = r.le32(0x60);
    s.feature_ro_compat = r.le32(0x64);
    r.copy(0x68, s.uuid.data(), s.uuid.size());
    for (size_t i = 0; i < 16; ++i) {
        const uint8_t c = r.u8(0x78 + i);
        if (c == 0)
            break;
        s.volume_name += char(c);
    }
    // Checked once after all the reads, so a short buffer fails here. Capping the log at 6 limits
    // blocks to 64 KiB and keeps the shift below within 32 bits.
    if (!r.ok() || log_block_size > 6 || s.rev_level > 1)
        return -1;
    s.block_size = uint32_t(1024) << log_block_size;
    // The high word is read only with the 64bit feature; otherwise those bytes are not taken as
    // part of the count.
    const uint32_t blocks_hi = (s.feature_incompat & incompat_64bit) ? r.le32(0x150) : 0;
    s.blocks_count = uint64_t(blocks_hi) << 32 | blocks_lo;
    if (s.first_data_block != (s.block_size == 1024 ? 1u : 0u))
        return -1;
    if (s.blocks_per_group < 8 || s.blocks_per_group % 8 != 0 || s.blocks_per_group > 8 * s.block_size)
        return -1;
    if (s.inodes_per_group == 0 || s.inodes_per_group > 8 * s.block_size)
        return -1;
    // The upper bound keeps volume_bytes() from wrapping.
    if (s.blocks_count <= s.first_data_block || s.blocks_count > UINT64_MAX / s.block_size)
        return -1;
    // A copy must lie inside the volume it describes.
    const uint64_t groups = (s.blocks_count - s.first_data_block + s.blocks_per_group - 1) / s.blocks_per_group;
    // For 100000 blocks, first data block 1 and 8192 per group, (99999 + 8191) / 8192 gives 13
    // groups, numbered 0 to 12.
    if (s.block_group_nr >= groups)
        return -1;
    *out = s;
    return 0;
}
