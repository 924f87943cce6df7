// SPDX-License-Identifier: GPL-3.0-or-later
// The NTFS, FAT32 and exFAT boot-sector tests of the partition search and the backup confirmation.
//
// The fields read here (offsets in the boot sector; both file systems share the BPB start):
//   0x03  8  OEM name ("NTFS    "; Windows' FAT32 writes "MSWIN4.1", DOS "MSDOS5.0")
//   0x0B  2  bytes_per_sector
//   0x0D  1  sectors_per_cluster (NTFS: above 0x80 it is 2^(256 - value))
//   0x0E  2  reserved_sector_count (FAT)
//   0x15  1  media_descriptor (FAT; also the low byte of FAT entry 0)
//   0x1C  4  hidden_sectors: sectors before the volume, the partition's start on an MBR drive
//   0x20  4  total_sectors_32 (FAT32)
//   0x28  8  total_sectors (NTFS: the volume's sectors, the backup boot sector not counted)
//   0x30  8  mft_cluster_number (NTFS)
//   0x32  2  backup_boot_sector (FAT32)
//   0x1FE 2  0x55 0xAA
#include "formats/partition/boot_sectors.h"

#include "formats/byte_reader.h"
#include "formats/exfat/exfat_boot_sector.h"
#include "formats/fat/fat_boot_sector.h"
#include "formats/ntfs/ntfs_layout.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace {

bool has_boot_signature(const byte_reader_c& r, size_t sector_offset)
{
    return r.u8(sector_offset + 0x1FE) == 0x55 && r.u8(sector_offset + 0x1FF) == 0xAA;
}

// Reads one sector when it lies inside the drive.
bool read_inside(const sector_reader_t& read, uint64_t sector, uint64_t drive_sectors, std::array<uint8_t, 512>& out)
{
    return read && sector < drive_sectors && read(sector, out.data()) == 0;
}

// The NTFS boot sector as the NTFS library reads it: one rule for what is a usable NTFS
// boot sector, so that the search never lists a volume the library then refuses.
bool parse_ntfs(std::span<const uint8_t> sector, ntfs_boot_s* boot)
{
    return sector.size() >= sector_size_bytes && parse_ntfs_boot(sector.first(sector_size_bytes), boot) == 0;
}

// The offset of the $MFT's first record from the partition's start, in 512-byte sectors;
// false when it is not a whole number of them.
bool ntfs_mft_offset(const ntfs_boot_s& boot, uint64_t* sectors)
{
    if (boot.cluster_size % sector_size_bytes != 0)
        return false;
    const uint64_t cluster_sectors = boot.cluster_size / sector_size_bytes;
    if (boot.mft_lcn > UINT64_MAX / cluster_sectors)
        return false;
    *sectors = boot.mft_lcn * cluster_sectors;
    return true;
}

// The $MFT of a volume starting at `base` begins with a "FILE" record.
bool ntfs_mft_found(const ntfs_boot_s& boot, uint64_t base, uint64_t drive_sectors, const sector_reader_t& read)
{
    uint64_t offset = 0;
    if (!ntfs_mft_offset(boot, &offset) || offset > UINT64_MAX - base)
        return false;
    std::array<uint8_t, 512> record{};
    return read_inside(read, base + offset, drive_sectors, record) && record[0] == 'F' && record[1] == 'I' &&
           record[2] == 'L' && record[3] == 'E';
}

// The first FAT of a FAT32 volume starting at `base` begins with entry 0: the media byte,
// then 0xFF 0xFF and the low nibble 0xF of the reserved top byte.
bool fat32_media_entry_found(const fat_boot_sector_s& bpb, uint64_t base, uint64_t drive_sectors,
                             const sector_reader_t& read)
{
    if (bpb.reserved_sector_count == 0 || base > UINT64_MAX - bpb.reserved_sector_count)
        return false;
    std::array<uint8_t, 512> fat{};
    return read_inside(read, base + bpb.reserved_sector_count, drive_sectors, fat) && fat[0] == bpb.media &&
           fat[1] == 0xFF && fat[2] == 0xFF && (fat[3] & 0x0F) == 0x0F;
}

boot_hit_s classify_ntfs(const byte_reader_c& r, const ntfs_boot_s& boot, uint64_t at, uint64_t floor,
                         uint64_t drive_sectors, const sector_reader_t& read)
{
    const uint32_t hidden = r.le32(0x1C);
    boot_hit_s hit;
    hit.kind = BOOT_NTFS;
    hit.start = at;
    // The partition holds the volume's sectors and the backup boot sector after them, in
    // 512-byte sectors (parse_ntfs_boot keeps the product in range). A volume that is not a
    // whole number of them states no usable length.
    const uint64_t volume_bytes = boot.total_sectors * boot.bytes_per_sector;
    if (volume_bytes % sector_size_bytes != 0 || boot.bytes_per_sector % sector_size_bytes != 0 ||
        volume_bytes > UINT64_MAX - boot.bytes_per_sector)
        return hit;
    const uint64_t total = volume_bytes / sector_size_bytes;
    hit.length = (volume_bytes + boot.bytes_per_sector) / sector_size_bytes;
    if (!r.ok())
        return hit;

    // The first boot sector of its partition, by its own word or by its $MFT.
    if (uint64_t(hidden) == at || ntfs_mft_found(boot, at, drive_sectors, read))
        return hit;
    // The backup lies in the partition's last volume sector, `total` sectors after the first.
    if (total <= at) {
        const uint64_t start = at - total;
        if (start >= floor && (uint64_t(hidden) == start || ntfs_mft_found(boot, start, drive_sectors, read))) {
            hit.start = start;
            hit.from_backup = true;
        }
    }
    return hit;
}

boot_hit_s classify_fat32(std::span<const uint8_t> sector, uint64_t at, uint64_t floor, uint64_t drive_sectors,
                          const sector_reader_t& read)
{
    // The stored fields are filled even when the BPB as a whole is inconsistent, which is
    // what a search for damaged volumes needs; the test itself looked at none of them.
    fat_boot_sector_s bpb;
    parse_fat_boot_sector(sector, &bpb);
    const byte_reader_c r(sector);
    const uint16_t backup = bpb.backup_boot_sector;
    boot_hit_s hit;
    hit.kind = BOOT_FAT32;
    hit.start = at;
    hit.length = bpb.total_sectors_32;
    if (hit.length == 0 || !r.ok())
        return hit;

    if (uint64_t(bpb.hidden_sectors) == at || fat32_media_entry_found(bpb, at, drive_sectors, read))
        return hit;
    // A backup lies `backup` sectors into the partition, inside the reserved area.
    if (backup >= 1 && backup < bpb.reserved_sector_count && backup <= at) {
        const uint64_t start = at - backup;
        if (start >= floor &&
            (uint64_t(bpb.hidden_sectors) == start || fat32_media_entry_found(bpb, start, drive_sectors, read))) {
            hit.start = start;
            hit.from_backup = true;
        }
    }
    return hit;
}

// exFAT keeps its boot region (twelve sectors of its own size) and a backup of it right
// behind: a sector that passes the test can be either. The volume's first FAT tells them
// apart: it begins with the media entry F8 FF FF FF and the end mark FF FF FF FF at
// fat_offset from the volume's start. A region is the volume's first when its
// partition_offset field names its position or the FAT is found from it; the backup when
// the FAT is found from twelve sectors back, where no exFAT boot sector is left.
bool exfat_fat_found(const exfat_boot_sector_s& boot, uint64_t base, uint64_t ratio, uint64_t drive_sectors,
                     const sector_reader_t& read)
{
    const uint64_t offset = uint64_t(boot.fat_offset) * ratio;
    std::array<uint8_t, 512> fat{};
    if (base > UINT64_MAX - offset || !read_inside(read, base + offset, drive_sectors, fat))
        return false;
    static constexpr uint8_t head[8] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return std::equal(std::begin(head), std::end(head), fat.begin());
}

boot_hit_s classify_exfat(std::span<const uint8_t> sector, uint64_t at, uint64_t floor, uint64_t drive_sectors,
                          const sector_reader_t& read)
{
    exfat_boot_sector_s boot;
    if (parse_exfat_boot_sector(sector, &boot) != 0)
        return {};
    // Lengths and offsets in the volume's own sectors; the search counts 512-byte ones.
    const uint64_t ratio = boot.bytes_per_sector / sector_size_bytes;
    boot_hit_s hit;
    hit.kind = BOOT_EXFAT;
    hit.start = at;
    hit.length = boot.volume_length * ratio;
    const auto names = [&](uint64_t position) {
        return boot.partition_offset != 0 && boot.partition_offset <= UINT64_MAX / ratio &&
               boot.partition_offset * ratio == position;
    };
    if (names(at) || exfat_fat_found(boot, at, ratio, drive_sectors, read))
        return hit;
    const uint64_t backup_offset = exfat_boot_region_sectors * ratio;
    if (at < backup_offset || at - backup_offset < floor)
        return hit;
    const uint64_t start = at - backup_offset;
    std::array<uint8_t, 512> first{};
    if (read_inside(read, start, drive_sectors, first) && is_exfat_boot_sector(first))
        return hit;  // a whole boot sector twelve back: this one is not the backup of a lost one
    if (names(start) || exfat_fat_found(boot, start, ratio, drive_sectors, read)) {
        hit.start = start;
        hit.from_backup = true;
    }
    return hit;
}

}  // namespace

bool is_exfat_boot_sector(std::span<const uint8_t> sector)
{
    const byte_reader_c r(sector);
    return r.has(0, sector_size_bytes) && has_boot_signature(r, 0) && looks_like_exfat_boot_sector(sector);
}

bool is_ntfs_boot_sector(std::span<const uint8_t> sector)
{
    ntfs_boot_s boot;
    return parse_ntfs(sector, &boot);
}

bool is_fat32_boot_sector(std::span<const uint8_t> sectors)
{
    const byte_reader_c r(sectors);
    return r.has(0, 2 * sector_size_bytes) && has_boot_signature(r, 0) && has_boot_signature(r, sector_size_bytes) &&
           (r.matches(3, "MSWIN", 5) || r.matches(3, "MSDOS", 5));
}

boot_hit_s classify_boot_sector(std::span<const uint8_t> bytes, uint64_t at, uint64_t floor, uint64_t drive_sectors,
                                const sector_reader_t& read)
{
    const byte_reader_c r(bytes.first(std::min(bytes.size(), sector_size_bytes)));
    ntfs_boot_s ntfs;
    if (parse_ntfs(bytes, &ntfs))
        return classify_ntfs(r, ntfs, at, floor, drive_sectors, read);
    if (is_fat32_boot_sector(bytes))
        return classify_fat32(bytes.first(sector_size_bytes), at, floor, drive_sectors, read);
    if (is_exfat_boot_sector(bytes))
        return classify_exfat(bytes.first(sector_size_bytes), at, floor, drive_sectors, read);
    return {};
}
