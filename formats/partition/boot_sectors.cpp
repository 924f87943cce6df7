// SPDX-License-Identifier: GPL-3.0-or-later
// The boot-sector and superblock tests of the partition search and the backup confirmation.
//
// Every structure is read through its shared parser (formats/ntfs, formats/fat,
// formats/exfat, formats/ext). The hidden-sectors field of FAT and NTFS (sectors before the
// volume, in its own sectors) holds the partition's start on an MBR drive.
// The volume label: FAT in the boot sector (after the extended boot signature 0x29), NTFS in
// the $VOLUME_NAME attribute (0x60) of MFT record 3, exFAT in the root directory's label
// entry (type 0x83: count at 1, UTF-16 at 2), ext in the superblock.
#include "formats/partition/boot_sectors.h"

#include "formats/byte_reader.h"
#include "formats/exfat/exfat_boot_sector.h"
#include "formats/ext/ext_superblock.h"
#include "formats/fat/fat_boot_sector.h"
#include "formats/ntfs/ntfs_layout.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

namespace {

using sector_t = std::array<uint8_t, 512>;

// Reads one sector when it lies inside the drive.
bool read_inside(const sector_reader_t& read, uint64_t sector, uint64_t drive_sectors, sector_t& out)
{
    return read && sector < drive_sectors && read(sector, out.data()) == 0;
}

// a + b, or false when it would wrap.
bool add(uint64_t a, uint64_t b, uint64_t* out)
{
    if (a > UINT64_MAX - b)
        return false;
    *out = a + b;
    return true;
}

void append_utf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// `units` UTF-16LE code units at `offset` as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_text(const byte_reader_c& r, size_t offset, size_t units)
{
    std::string out;
    for (size_t i = 0; i < units; ++i) {
        uint32_t c = r.le16(offset + 2 * i);
        if (!r.ok() || c == 0)
            break;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
            const uint32_t low = r.le16(offset + 2 * (i + 1));
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return out;
}

// Printable bytes of a space-padded label; "NO NAME" is no label.
std::string padded_label(const char* bytes, size_t size)
{
    std::string s(bytes, size);
    while (!s.empty() && (s.back() == ' ' || s.back() == 0))
        s.pop_back();
    for (char& c : s)
        if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F)
            c = '?';
    return s == "NO NAME" ? std::string() : s;
}

// --- NTFS -----------------------------------------------------------------------------

// The NTFS boot sector as the NTFS library reads it: one rule for what is a usable NTFS
// boot sector, so that the search never lists a volume the library then refuses.
bool parse_ntfs(std::span<const uint8_t> sector, ntfs_boot_s* boot)
{
    return sector.size() >= sector_size_bytes && parse_ntfs_boot(sector.first(sector_size_bytes), boot) == 0;
}

// The offset of $MFT's first record from the partition's start, in 512-byte sectors; false
// when it is not a whole number of them.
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
    uint64_t offset = 0, at = 0;
    if (!ntfs_mft_offset(boot, &offset) || !add(base, offset, &at))
        return false;
    sector_t record{};
    return read_inside(read, at, drive_sectors, record) && record[0] == 'F' && record[1] == 'I' &&
           record[2] == 'L' && record[3] == 'E';
}

// The label in $Volume (record 3) of the volume at `base`; empty when it cannot be read.
std::string ntfs_label(const ntfs_boot_s& boot, uint64_t base, uint64_t drive_sectors, const sector_reader_t& read)
{
    constexpr uint32_t volume_record = 3;
    constexpr uint32_t attr_volume_name = 0x60;
    uint64_t offset = 0, first = 0;
    const uint32_t record_size = boot.mft_record_size;
    if (record_size % sector_size_bytes != 0 || record_size > 4096 || !ntfs_mft_offset(boot, &offset) ||
        !add(base, offset, &first) || !add(first, uint64_t(volume_record) * record_size / sector_size_bytes, &first))
        return {};
    std::vector<uint8_t> record(record_size);
    for (uint32_t i = 0; i < record_size / sector_size_bytes; ++i) {
        sector_t s{};
        if (!read_inside(read, first + i, drive_sectors, s))
            return {};
        std::copy(s.begin(), s.end(), record.begin() + i * sector_size_bytes);
    }
    if (apply_ntfs_fixups(record) != 0)
        return {};
    const byte_reader_c r(record);
    if (!r.matches(0, "FILE", 4))
        return {};
    size_t at = r.le16(0x14);
    for (int n = 0; n < 64 && r.ok() && at + 24 <= record.size(); ++n) {
        const uint32_t type = r.le32(at);
        const uint32_t length = r.le32(at + 4);
        if (type == ntfs_attr_end || length < 24 || length > record.size() - at)
            break;
        if (type == attr_volume_name && r.u8(at + 8) == 0) {
            const uint32_t value_length = r.le32(at + 0x10);
            const uint16_t value_offset = r.le16(at + 0x14);
            if (value_offset >= length || value_length > length - value_offset)
                return {};
            return utf16_text(r, at + value_offset, std::min<size_t>(value_length / 2, 128));
        }
        at += length;
    }
    return {};
}

boot_hit_s classify_ntfs(const ntfs_boot_s& boot, uint64_t at, uint64_t floor, uint64_t drive_sectors,
                         const sector_reader_t& read)
{
    boot_hit_s hit;
    hit.kind = BOOT_NTFS;
    hit.file_system = "NTFS";
    hit.start = at;
    // The partition holds the volume's sectors and the backup boot sector after them
    // (parse_ntfs_boot keeps the product in range). A volume that is no whole number of
    // 512-byte sectors states no usable length.
    const uint64_t volume_bytes = boot.total_sectors * boot.bytes_per_sector;
    if (volume_bytes % sector_size_bytes != 0 || boot.bytes_per_sector % sector_size_bytes != 0 ||
        volume_bytes > UINT64_MAX - boot.bytes_per_sector)
        return hit;
    const uint64_t total = volume_bytes / sector_size_bytes;
    // In the volume's sectors, as the field counts them.
    const uint64_t hidden = uint64_t(boot.hidden_sectors) * (boot.bytes_per_sector / sector_size_bytes);
    hit.length = (volume_bytes + boot.bytes_per_sector) / sector_size_bytes;

    // The first boot sector of its partition, by its own word or by its $MFT.
    if (hidden != at && !ntfs_mft_found(boot, at, drive_sectors, read)) {
        // The backup lies in the partition's last volume sector, `total` sectors after the first.
        if (total <= at) {
            const uint64_t start = at - total;
            if (start >= floor && (hidden == start || ntfs_mft_found(boot, start, drive_sectors, read))) {
                hit.start = start;
                hit.from_backup = true;
            }
        }
    }
    hit.label = ntfs_label(boot, hit.start, drive_sectors, read);
    return hit;
}

// --- FAT ------------------------------------------------------------------------------

// The structural FAT test; the parsed BPB in *bpb.
boot_kind_e fat_structure(std::span<const uint8_t> sector, fat_boot_sector_s* bpb)
{
    if (sector.size() < sector_size_bytes || parse_fat_boot_sector(sector.first(sector_size_bytes), bpb) != 0)
        return BOOT_NONE;
    const bool jump = (bpb->jump_boot[0] == 0xEB && bpb->jump_boot[2] == 0x90) || bpb->jump_boot[0] == 0xE9;
    const bool media = bpb->media == 0xF0 || bpb->media >= 0xF8;
    const bool named = bpb->has_fat_type_text || bpb->boot_signature == 0x28 || bpb->boot_signature == 0x29;
    if (bpb->signature_word != fat_boot_signature || !jump || !media || !named || bpb->number_of_fats > 2 ||
        bpb->bytes_per_sector % sector_size_bytes != 0)
        return BOOT_NONE;
    // The layout must match the variant the clusters make (a FAT32 BPB for FAT32 only).
    if ((bpb->fat_type == FS_FAT32) != bpb->fat32_layout)
        return BOOT_NONE;
    switch (bpb->fat_type) {
    case FS_FAT32:
        return BOOT_FAT32;
    case FS_FAT16:
        return BOOT_FAT16;
    case FS_FAT12:
        return BOOT_FAT12;
    default:
        return BOOT_NONE;
    }
}

// The first FAT of a volume starting at `base` begins with entry 0: the media byte, then
// all ones (FAT12: 0xFF; FAT16: 0xFF 0xFF; FAT32: 0xFF 0xFF 0xFF with the low nibble 0xF of
// the reserved top byte).
bool fat_media_entry_found(const fat_boot_sector_s& bpb, uint64_t base, uint64_t drive_sectors,
                           const sector_reader_t& read)
{
    const uint64_t reserved = uint64_t(bpb.reserved_sector_count) * (bpb.bytes_per_sector / sector_size_bytes);
    uint64_t at = 0;
    if (reserved == 0 || !add(base, reserved, &at))
        return false;
    sector_t fat{};
    if (!read_inside(read, at, drive_sectors, fat) || fat[0] != bpb.media || fat[1] != 0xFF)
        return false;
    return bpb.fat_type == FS_FAT32 ? fat[2] == 0xFF && (fat[3] & 0x0F) == 0x0F : fat[2] == 0xFF;
}

boot_hit_s classify_fat(boot_kind_e kind, const fat_boot_sector_s& bpb, uint64_t at,
                        uint64_t floor, uint64_t drive_sectors, const sector_reader_t& read)
{
    const uint64_t per_sector = bpb.bytes_per_sector / sector_size_bytes;
    boot_hit_s hit;
    hit.kind = kind;
    hit.file_system = fat_type_name(bpb.fat_type);
    hit.start = at;
    hit.length = uint64_t(bpb.total_sectors) * per_sector;
    if (bpb.boot_signature == 0x29)
        hit.label = padded_label(bpb.volume_label.data(), bpb.volume_label.size());

    const uint64_t hidden = uint64_t(bpb.hidden_sectors) * per_sector;
    if (hidden == at || fat_media_entry_found(bpb, at, drive_sectors, read) || kind != BOOT_FAT32)
        return hit;
    // A FAT32 backup lies `backup` sectors into the partition, inside the reserved area.
    const uint64_t backup = uint64_t(bpb.backup_boot_sector) * per_sector;
    if (bpb.backup_boot_sector >= 1 && bpb.backup_boot_sector < bpb.reserved_sector_count && backup <= at) {
        const uint64_t start = at - backup;
        if (start >= floor && (hidden == start || fat_media_entry_found(bpb, start, drive_sectors, read))) {
            hit.start = start;
            hit.from_backup = true;
        }
    }
    return hit;
}

// --- exFAT ----------------------------------------------------------------------------
//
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
    sector_t fat{};
    uint64_t at = 0;
    if (!add(base, offset, &at) || !read_inside(read, at, drive_sectors, fat))
        return false;
    static constexpr uint8_t head[8] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return std::equal(std::begin(head), std::end(head), fat.begin());
}

// The volume label entry (type 0x83: character count at 1, UTF-16 at 2) in the first
// sector of the root directory.
std::string exfat_label(const exfat_boot_sector_s& boot, uint64_t base, uint64_t ratio, uint64_t drive_sectors,
                        const sector_reader_t& read)
{
    if (!boot.valid_cluster(boot.root_cluster))
        return {};
    const uint64_t cluster_offset =
        uint64_t(boot.cluster_heap_offset) + (uint64_t(boot.root_cluster - 2) << boot.sectors_per_cluster_shift);
    uint64_t at = 0;
    if (cluster_offset > UINT64_MAX / ratio || !add(base, cluster_offset * ratio, &at))
        return {};
    sector_t dir{};
    if (!read_inside(read, at, drive_sectors, dir))
        return {};
    const byte_reader_c r(dir);
    for (size_t e = 0; e < dir.size(); e += 32) {
        const uint8_t type = r.u8(e);
        if (type == 0)
            break;
        if (type == 0x83)
            return utf16_text(r, e + 2, std::min<size_t>(r.u8(e + 1), 11));
    }
    return {};
}

boot_hit_s classify_exfat(const exfat_boot_sector_s& boot, uint64_t at, uint64_t floor, uint64_t drive_sectors,
                          const sector_reader_t& read)
{
    // Lengths and offsets in the volume's own sectors; the search counts 512-byte ones
    // (the parser keeps volume_length below 2^52 sectors, so the product fits).
    const uint64_t ratio = boot.bytes_per_sector / sector_size_bytes;
    boot_hit_s hit;
    hit.kind = BOOT_EXFAT;
    hit.file_system = "exFAT";
    hit.start = at;
    hit.length = boot.volume_length * ratio;
    const auto names = [&](uint64_t position) {
        return boot.partition_offset != 0 && boot.partition_offset <= UINT64_MAX / ratio &&
               boot.partition_offset * ratio == position;
    };
    const uint64_t backup_offset = exfat_boot_region_sectors * ratio;
    if (!names(at) && !exfat_fat_found(boot, at, ratio, drive_sectors, read) && at >= backup_offset &&
        at - backup_offset >= floor) {
        const uint64_t start = at - backup_offset;
        sector_t first{};
        // A whole boot sector twelve back: this one is not the backup of a lost one.
        const bool main_there = read_inside(read, start, drive_sectors, first) && is_exfat_boot_sector(first);
        if (!main_there && (names(start) || exfat_fat_found(boot, start, ratio, drive_sectors, read))) {
            hit.start = start;
            hit.from_backup = true;
        }
    }
    hit.label = exfat_label(boot, hit.start, ratio, drive_sectors, read);
    return hit;
}

}  // namespace

bool is_ntfs_boot_sector(std::span<const uint8_t> sector)
{
    ntfs_boot_s boot;
    return parse_ntfs(sector, &boot);
}

boot_kind_e fat_boot_sector_kind(std::span<const uint8_t> sector)
{
    fat_boot_sector_s bpb;
    return fat_structure(sector, &bpb);
}

bool is_exfat_boot_sector(std::span<const uint8_t> sector)
{
    exfat_boot_sector_s boot;
    return parse_exfat_boot_sector(sector, &boot) == 0;
}

boot_hit_s classify_boot_sector(std::span<const uint8_t> bytes, uint64_t at, uint64_t floor, uint64_t drive_sectors,
                                const sector_reader_t& read)
{
    if (bytes.size() < sector_size_bytes)
        return {};
    const std::span<const uint8_t> sector = bytes.first(sector_size_bytes);
    ntfs_boot_s ntfs;
    if (parse_ntfs(sector, &ntfs))
        return classify_ntfs(ntfs, at, floor, drive_sectors, read);
    fat_boot_sector_s bpb;
    if (const boot_kind_e kind = fat_structure(sector, &bpb); kind != BOOT_NONE)
        return classify_fat(kind, bpb, at, floor, drive_sectors, read);
    exfat_boot_sector_s exfat;
    if (parse_exfat_boot_sector(sector, &exfat) == 0)
        return classify_exfat(exfat, at, floor, drive_sectors, read);
    return {};
}

bool may_hold_ext_superblock(std::span<const uint8_t> sector)
{
    return sector.size() > ext_magic_offset_in_sector + 1 && sector[ext_magic_offset_in_sector] == 0x53 &&
           sector[ext_magic_offset_in_sector + 1] == 0xEF;
}

boot_hit_s classify_ext_superblock(std::span<const uint8_t> bytes, uint64_t at, uint64_t floor,
                                   uint64_t drive_sectors, const sector_reader_t& read)
{
    (void)read;
    ext_superblock_s sb;
    if (parse_ext_superblock(bytes, &sb) != 0)
        return {};
    const uint64_t offset = sb.copy_offset();  // bounded by the volume's bytes
    if (offset % sector_size_bytes != 0 || offset / sector_size_bytes > at)
        return {};
    const uint64_t start = at - offset / sector_size_bytes;
    // A copy inside a partition found before belongs to that one.
    if (sb.block_group_nr != 0 && start < floor)
        return {};
    // A superblock whose volume does not fit the drive describes no partition on it.
    if (sb.volume_bytes() / sector_size_bytes > drive_sectors - std::min(start, drive_sectors)) {
        boot_hit_s refused;
        refused.rejected = std::string(sb.variant()) + " superblock at sector " + std::to_string(at) +
                           ": its volume of " + std::to_string(sb.volume_bytes() / sector_size_bytes) +
                           " sectors from sector " + std::to_string(start) + " runs past the drive's end";
        return refused;
    }
    boot_hit_s hit;
    hit.kind = BOOT_EXT;
    hit.file_system = sb.variant();
    hit.start = start;
    hit.length = sb.volume_bytes() / sector_size_bytes;
    hit.from_backup = sb.block_group_nr != 0;
    hit.label = sb.volume_name;
    for (char& c : hit.label)
        if (uint8_t(c) < 0x20)
            c = '?';
    return hit;
}
