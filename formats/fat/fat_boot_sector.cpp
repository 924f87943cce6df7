// SPDX-License-Identifier: GPL-3.0-or-later
// Parses the FAT boot sector and the FAT32 information sector into named fields.
//
// Notes:
// - Every count is multiplied in 64 bits before it is compared, and every divisor is
//   checked first, so no field value can wrap a sum or divide by zero.
// - The parser checks what any reader of the format needs (the system area fits inside
//   the volume, the FATs can hold an entry per cluster). Limits of a particular reader
//   (sector size 512 only, one or two FATs, sector numbers below 2^32) stay with it.
#include "formats/fat/fat_boot_sector.h"

#include "formats/byte_reader.h"

namespace {

bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The largest FAT, in sectors, that a formatter could have chosen: an entry for every
// cluster of the whole volume past the reserved sectors and the root directory, each entry
// taken at 32 bits whatever the variant (formatters that size the FAT before they settle
// the variant do so), rounded up to a whole cluster, with an eighth more for formatters
// that size it loosely.
uint64_t max_fat_sectors(const fat_boot_sector_s& b, uint32_t total_sectors, uint32_t root_dir_sectors)
{
    const uint64_t system = uint64_t(b.reserved_sector_count) + root_dir_sectors;
    const uint64_t clusters = total_sectors > system ? (total_sectors - system) / b.sectors_per_cluster : 0;
    const uint64_t sectors = (fat_bytes_needed(FS_FAT32, clusters) + b.bytes_per_sector - 1) / b.bytes_per_sector;
    return sectors + sectors / 8 + b.sectors_per_cluster + 8;
}

}  // namespace

uint8_t fat_type_for_clusters(uint64_t cluster_count)
{
    // NOTE: the format's documentation puts the limits one lower: fewer than 4085
    // clusters is FAT12 and fewer than 65525 is FAT16. This program's reader has always
    // read a volume of exactly 4085 clusters with 12-bit entries and one of 65525 with
    // 16-bit entries, and the listing names what the reader will read, so both use these
    // limits. Formatters keep well away from the edges, so real volumes do not meet them.
    if (cluster_count < 4086)
        return FS_FAT12;
    if (cluster_count <= 65525)
        return FS_FAT16;
    return FS_FAT32;
}

const char* fat_type_name(uint8_t fat_type)
{
    switch (fat_type) {
    case FS_FAT12:
        return "FAT12";
    case FS_FAT16:
        return "FAT16";
    case FS_FAT32:
        return "FAT32";
    default:
        return "";
    }
}

uint64_t fat_bytes_needed(uint8_t fat_type, uint64_t cluster_count)
{
    const uint64_t entries = cluster_count + 2;
    switch (fat_type) {
    case FS_FAT12:
        return entries * 3 / 2 + (entries & 1);
    case FS_FAT16:
        return entries * 2;
    case FS_FAT32:
        return entries * 4;
    default:
        return 0;
    }
}

int parse_fat_boot_sector(std::span<const uint8_t> bytes, fat_boot_sector_s* out)
{
    *out = fat_boot_sector_s{};
    const byte_reader_c r(bytes);
    if (!r.has(0, fat_boot_sector_bytes))
        return -1;

    fat_boot_sector_s b;
    r.copy(0, b.jump_boot.data(), b.jump_boot.size());
    r.copy(3, b.oem_name.data(), b.oem_name.size());
    b.bytes_per_sector = r.le16(11);
    b.sectors_per_cluster = r.u8(13);
    b.reserved_sector_count = r.le16(14);
    b.number_of_fats = r.u8(16);
    b.root_entry_count = r.le16(17);
    b.total_sectors_16 = r.le16(19);
    b.media = r.u8(21);
    b.fat_size_16 = r.le16(22);
    b.hidden_sectors = r.le32(28);
    b.total_sectors_32 = r.le32(32);
    b.fat32_layout = b.fat_size_16 == 0;
    if (b.fat32_layout) {
        // From 36 a FAT12/16 boot sector holds its extended fields (drive number, volume
        // serial and label), which must not be read as FAT32 fields.
        b.fat_size_32 = r.le32(36);
        b.root_cluster = r.le32(44);
        b.fs_info = r.le16(48);
        b.backup_boot_sector = r.le16(50);
    }
    const size_t extended = b.fat32_layout ? 64 : 36;
    b.boot_signature = r.u8(extended + 2);
    b.volume_id = r.le32(extended + 3);
    r.copy(extended + 7, b.volume_label.data(), b.volume_label.size());
    r.copy(extended + 18, b.file_system_type.data(), b.file_system_type.size());
    b.signature_word = r.le16(510);
    b.has_fat_type_text = r.matches(54, "FAT", 3) || r.matches(82, "FAT", 3);
    if (!r.ok())
        return -1;
    *out = b;

    const uint32_t bytes_per_sector = b.bytes_per_sector;
    if (bytes_per_sector < 512 || bytes_per_sector > 4096 || !power_of_two(bytes_per_sector))
        return -1;
    if (!power_of_two(b.sectors_per_cluster))
        return -1;
    if (b.reserved_sector_count == 0 || b.number_of_fats == 0)
        return -1;
    const uint32_t total_sectors = b.total_sectors_16 != 0 ? b.total_sectors_16 : b.total_sectors_32;
    const uint32_t fat_size = b.fat_size_16 != 0 ? b.fat_size_16 : b.fat_size_32;
    if (total_sectors == 0 || fat_size == 0)
        return -1;
    const uint32_t root_dir_sectors =
        uint32_t((uint64_t(b.root_entry_count) * 32 + bytes_per_sector - 1) / bytes_per_sector);
    const uint64_t system_sectors =
        uint64_t(b.reserved_sector_count) + uint64_t(b.number_of_fats) * fat_size + root_dir_sectors;
    if (total_sectors <= system_sectors)
        return -1;
    const uint64_t clusters = (total_sectors - system_sectors) / b.sectors_per_cluster;
    if (clusters == 0)
        return -1;
    const uint8_t type = fat_type_for_clusters(clusters);
    if (type == FS_FAT32) {
        // FAT32 has no fixed root directory, and its entries hold 28-bit cluster numbers
        // with 0x0FFFFFF6 and above reserved as marks.
        if (b.root_entry_count != 0 || clusters > 0x0FFFFFF5)
            return -1;
    } else if (b.root_entry_count == 0) {
        return -1;
    }
    if (uint64_t(fat_size) * bytes_per_sector < fat_bytes_needed(type, clusters))
        return -1;
    // Nor can a FAT be far larger than the volume could need: that is a damaged size
    // field, and it would put the root directory and the data area in the wrong place
    // (a FAT16 volume whose size field gained a byte reads file data as its root).
    if (uint64_t(fat_size) > max_fat_sectors(b, total_sectors, root_dir_sectors))
        return -1;

    out->total_sectors = total_sectors;
    out->fat_size = fat_size;
    out->root_dir_sectors = root_dir_sectors;
    out->first_data_sector = system_sectors;
    out->cluster_count = uint32_t(clusters);
    out->fat_type = type;
    return 0;
}

int parse_fat_fs_info(std::span<const uint8_t> bytes, uint32_t cluster_count, uint32_t* free_count)
{
    const byte_reader_c r(bytes);
    const uint32_t lead_signature = r.le32(0);
    const uint32_t struct_signature = r.le32(484);
    const uint32_t count = r.le32(488);
    const uint32_t trail_signature = r.le32(508);
    if (!r.ok() || lead_signature != 0x41615252 || struct_signature != 0x61417272 ||
        trail_signature != 0xAA550000)
        return -1;
    if (count == 0xFFFFFFFF || count > cluster_count)
        return -1;
    *free_count = count;
    return 0;
}
