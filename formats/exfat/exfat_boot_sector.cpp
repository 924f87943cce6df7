// SPDX-License-Identifier: GPL-3.0-or-later
// Parses the exFAT boot sector and checks a boot region against its checksum sector.
//
// Notes:
// - Every sum is taken in 64 bits and every shift is bounded before it is applied, so no
//   field value can wrap a product or shift past the width of its type.
// - The parser checks what any reader of the format needs (the FATs, the cluster heap
//   and the root directory lie inside the volume). The volume's claimed length is not
//   compared with the device here: a reader cuts its reads at the device's end.
#include "formats/exfat/exfat_boot_sector.h"

#include "formats/byte_reader.h"

#include <vector>

namespace {

constexpr uint8_t jump_boot[3] = {0xEB, 0x76, 0x90};
constexpr char file_system_name[8] = {'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '};

// Largest cluster the format allows: 32 MiB (bytes_per_sector_shift + sectors_per_cluster_shift <= 25).
constexpr unsigned max_cluster_shift = 25;
// Cluster numbers 0xFFFFFFF7 and above are marks in the FAT.
constexpr uint64_t max_cluster_count = 0xFFFFFFF5;

}  // namespace

bool looks_like_exfat_boot_sector(std::span<const uint8_t> bytes)
{
    const byte_reader_c r(bytes);
    return r.matches(0, jump_boot, sizeof jump_boot) && r.matches(3, file_system_name, sizeof file_system_name);
}

int parse_exfat_boot_sector(std::span<const uint8_t> bytes, exfat_boot_sector_s* out)
{
    *out = exfat_boot_sector_s{};
    const byte_reader_c r(bytes);
    if (!r.has(0, exfat_boot_sector_bytes) || !looks_like_exfat_boot_sector(bytes))
        return -1;

    exfat_boot_sector_s b;
    b.partition_offset = r.le64(64);
    b.volume_length = r.le64(72);
    b.fat_offset = r.le32(80);
    b.fat_length = r.le32(84);
    b.cluster_heap_offset = r.le32(88);
    b.cluster_count = r.le32(92);
    b.root_cluster = r.le32(96);
    b.serial_number = r.le32(100);
    b.revision = r.le16(104);
    b.volume_flags = r.le16(106);
    b.bytes_per_sector_shift = r.u8(108);
    b.sectors_per_cluster_shift = r.u8(109);
    b.number_of_fats = r.u8(110);
    b.percent_in_use = r.u8(112);
    const uint16_t signature = r.le16(510);
    if (!r.ok())
        return -1;
    *out = b;

    // The area where a FAT boot sector keeps its parameter block must be zero, so that a
    // FAT reader never takes an exFAT volume for one of its own.
    for (size_t i = 11; i < 64; ++i) {
        if (r.u8(i) != 0)
            return -1;
    }
    if (signature != 0xAA55)
        return -1;
    if (b.bytes_per_sector_shift < 9 || b.bytes_per_sector_shift > 12)
        return -1;
    if (unsigned(b.bytes_per_sector_shift) + b.sectors_per_cluster_shift > max_cluster_shift)
        return -1;
    if (b.number_of_fats != 1 && b.number_of_fats != 2)
        return -1;
    if (b.cluster_count == 0 || b.cluster_count > max_cluster_count)
        return -1;
    if (b.fat_offset < 24 || b.fat_length == 0)
        return -1;
    const uint64_t fats_end = uint64_t(b.fat_offset) + uint64_t(b.fat_length) * b.number_of_fats;
    if (b.cluster_heap_offset < fats_end)
        return -1;
    const uint64_t heap_end = uint64_t(b.cluster_heap_offset) + (uint64_t(b.cluster_count) << b.sectors_per_cluster_shift);
    if (b.volume_length == 0 || heap_end > b.volume_length || b.volume_length > (uint64_t(1) << 52))
        return -1;
    const uint32_t bytes_per_sector = uint32_t(1) << b.bytes_per_sector_shift;
    if (uint64_t(b.fat_length) * bytes_per_sector < (uint64_t(b.cluster_count) + 2) * 4)
        return -1;
    if (!(b.root_cluster >= 2 && b.root_cluster - 2 < b.cluster_count))
        return -1;

    out->bytes_per_sector = bytes_per_sector;
    out->bytes_per_cluster = uint64_t(bytes_per_sector) << b.sectors_per_cluster_shift;
    out->volume_bytes = b.volume_length * bytes_per_sector;
    return 0;
}

uint32_t exfat_boot_checksum(std::span<const uint8_t> region, uint32_t bytes_per_sector)
{
    const uint64_t covered = uint64_t(bytes_per_sector) * 11;
    if (region.size() < covered)
        return 0;
    uint32_t checksum = 0;
    for (size_t i = 0; i < covered; ++i) {
        if (i == 106 || i == 107 || i == 112)
            continue;
        checksum = ((checksum & 1) ? 0x80000000u : 0u) + (checksum >> 1) + region[i];
    }
    return checksum;
}

int parse_exfat_boot_region(std::span<const uint8_t> region, exfat_boot_sector_s* out)
{
    exfat_boot_sector_s boot;
    if (parse_exfat_boot_sector(region, &boot) != 0) {
        *out = boot;
        return -1;
    }
    *out = boot;
    const uint32_t sector = boot.bytes_per_sector;
    if (region.size() < uint64_t(sector) * exfat_boot_region_sectors)
        return -1;
    const uint32_t checksum = exfat_boot_checksum(region, sector);
    const byte_reader_c r(region);
    for (uint64_t at = uint64_t(sector) * 11; at < uint64_t(sector) * 12; at += 4) {
        if (r.le32(at) != checksum)
            return -1;
    }
    return 0;
}

int read_exfat_boot_region(const exfat_read_fn& read, exfat_boot_sector_s* out, uint8_t* source)
{
    *out = exfat_boot_sector_s{};
    if (source)
        *source = EXFAT_BOOT_NONE;
    std::vector<uint8_t> region;
    // The region at `first_sector` for a sector size of 2^shift bytes.
    const auto try_region = [&](uint64_t first_sector, unsigned shift, exfat_boot_sector_s* boot) {
        const uint64_t sector = uint64_t(1) << shift;
        region.assign(exfat_boot_sector_bytes, 0);
        if (read(first_sector * sector, region) != 0)
            return -1;
        exfat_boot_sector_s probe;
        if (parse_exfat_boot_sector(region, &probe) != 0 || probe.bytes_per_sector_shift != shift)
            return -1;
        region.assign(sector * exfat_boot_region_sectors, 0);
        if (read(first_sector * sector, region) != 0)
            return -1;
        return parse_exfat_boot_region(region, boot);
    };

    exfat_boot_sector_s boot;
    uint8_t sector0[exfat_boot_sector_bytes];
    exfat_boot_sector_s main_fields;
    const bool main_parses = read(0, sector0) == 0 && parse_exfat_boot_sector(sector0, &main_fields) == 0;
    if (main_parses && try_region(0, main_fields.bytes_per_sector_shift, &boot) == 0) {
        *out = boot;
        if (source)
            *source = EXFAT_BOOT_MAIN;
        return 0;
    }
    // The backup starts at sector 12, whose byte offset depends on the sector size.
    for (unsigned shift = 9; shift <= 12; ++shift) {
        if (try_region(exfat_boot_region_sectors, shift, &boot) == 0) {
            *out = boot;
            if (source)
                *source = EXFAT_BOOT_BACKUP;
            return 0;
        }
    }
    if (main_parses) {
        *out = main_fields;
        if (source)
            *source = EXFAT_BOOT_MAIN_UNCHECKED;
        return 0;
    }
    return -1;
}
