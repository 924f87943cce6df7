// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/partition/gpt.h"

#include "formats/byte_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t header_bytes = 92;
constexpr uint32_t revision_1_0 = 0x00010000;
constexpr size_t name_units = 36;

// Writes the low `bytes` bytes of value little-endian, least significant first; 0x1234 with 2
// bytes gives 34 12.
void put_le(uint8_t* p, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

// [a0, a1) and [b0, b1) share a sector.
bool overlaps(uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1) { return a0 < b1 && b0 < a1; }

}  // namespace

// Kept in on-disk byte order, so they can be copied straight into an entry's type field with no
// reordering.
const gpt_guid_t gpt_type_basic_data = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                        0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
const gpt_guid_t gpt_type_linux_filesystem = {0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47,
                                              0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4};

uint32_t gpt_crc32(std::span<const uint8_t> bytes)
{
    // Starts from zlib's initial CRC value, so the result is the standard CRC-32 that GPT stores
    // in its headers.
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most 4 GiB at a time; the arrays here are far smaller.
    crc = crc32(crc, bytes.data(), uInt(bytes.size()));
    return uint32_t(crc);
}

std::string gpt_guid_text(const gpt_guid_t& g)
{
    static const char hex[] = "0123456789ABCDEF";
    // The first three fields are little-endian, the last two as stored.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Dashes before output bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of hex digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        // Each byte becomes two uppercase hex digits, high nibble first.
        out += hex[g[size_t(order[i])] >> 4];
        out += hex[g[size_t(order[i])] & 15];
    }
    return out;
}

bool has_valid_gpt_header(std::span<const uint8_t> sector1)
{
    const byte_reader_c r(sector1);
    if (!r.matches(0, "EFI PART", 8))
        return false;
    // The size is read first because the CRC covers exactly that many bytes, and it must fit
    // inside one sector.
    const uint32_t header_size = r.le32(12);
    const uint32_t stored_crc = r.le32(16);
    if (!r.ok() || header_size < header_bytes || header_size > gpt_sector_bytes || !r.has(0, header_size))
        return false;
    // The header is copied into a zeroed buffer so the stored CRC field can be blanked without
    // touching the caller's bytes; the CRC is defined over the header with its own field set to
    // zero.
    std::array<uint8_t, gpt_sector_bytes> header{};
    r.copy(0, header.data(), header_size);
    std::memset(header.data() + 16, 0, 4);
    return gpt_crc32(std::span<const uint8_t>(header.data(), header_size)) == stored_crc;
}

// Checks run in order and the first failure returns -1 with its reason; *out is written only when
// every check passes.
int parse_gpt_header(std::span<const uint8_t> sector, uint64_t at, uint64_t disk_sectors, gpt_header_s* out,
                     std::string* why)
{
    const byte_reader_c r(sector);
    // A full 512-byte sector is required even when header_size covers fewer bytes.
    if (!r.has(0, gpt_sector_bytes)) {
        *why = "the header sector could not be read whole";
        return -1;
    }
    if (!r.matches(0, "EFI PART", 8)) {
        *why = "no GPT header signature";
        return -1;
    }
    gpt_header_s h;
    h.revision = r.le32(8);
    h.header_size = r.le32(12);
    h.header_crc = r.le32(16);
    h.my_lba = r.le64(24);
    h.alternate_lba = r.le64(32);
    h.first_usable = r.le64(40);
    h.last_usable = r.le64(48);
    r.copy(56, h.disk_guid.data(), h.disk_guid.size());
    h.entries_lba = r.le64(72);
    h.entry_count = r.le32(80);
    h.entry_size = r.le32(84);
    h.entries_crc = r.le32(88);
    // Checked before the CRC so the copy below never exceeds the 512-byte buffer.
    if (h.header_size < header_bytes || h.header_size > gpt_sector_bytes) {
        *why = "header size " + std::to_string(h.header_size) + " is not between 92 and 512 bytes";
        return -1;
    }
    std::array<uint8_t, gpt_sector_bytes> copy{};
    r.copy(0, copy.data(), h.header_size);
    std::memset(copy.data() + 16, 0, 4);
    if (gpt_crc32(std::span<const uint8_t>(copy.data(), h.header_size)) != h.header_crc) {
        *why = "the header's CRC32 does not match";
        return -1;
    }
    // A header read from the wrong sector fails here even when its CRC is good.
    if (h.my_lba != at) {
        *why = "the header says it lies at sector " + std::to_string(h.my_lba) + ", not " + std::to_string(at);
        return -1;
    }
    // The alternate header must be a different, nonzero sector inside the disk; fewer than 3
    // sectors cannot hold the MBR and two headers.
    if (disk_sectors < 3 || h.alternate_lba >= disk_sectors || h.alternate_lba == h.my_lba || h.alternate_lba == 0) {
        *why = "its other header's sector " + std::to_string(h.alternate_lba) + " is not on the disk";
        return -1;
    }
    // A first usable sector of at least 2 keeps LBA 0 and 1, the MBR and primary header, out of
    // the usable range.
    if (h.first_usable < 2 || h.first_usable > h.last_usable || h.last_usable >= disk_sectors) {
        *why = "the usable sectors " + std::to_string(h.first_usable) + " to " + std::to_string(h.last_usable) +
               " do not fit the disk's " + std::to_string(disk_sectors) + " sectors";
        return -1;
    }
    if (h.my_lba >= h.first_usable && h.my_lba <= h.last_usable) {
        *why = "the header lies inside the usable sectors";
        return -1;
    }
    if (h.entry_size < 128 || h.entry_size % 128 != 0 || h.entry_size > 4096) {
        *why = "entry size " + std::to_string(h.entry_size) + " is not a multiple of 128 up to 4096 bytes";
        return -1;
    }
    // The product is taken in 64 bits so a large count and size cannot wrap: 65536 x 65536 would
    // be 0 in 32 bits. The 1 MiB cap bounds what a caller must read.
    if (h.entry_count == 0 || uint64_t(h.entry_count) * h.entry_size > gpt_max_array_bytes) {
        *why = std::to_string(h.entry_count) + " entries of " + std::to_string(h.entry_size) +
               " bytes are not a plausible entry array (at most 1 MiB)";
        return -1;
    }
    // Rounds up to whole sectors: 128 entries of 128 bytes are 16384 bytes, 32 sectors; 3 entries
    // of 128 bytes are 384 bytes, 1 sector.
    const uint64_t array_sectors = h.array_sectors();
    // entries_lba <= disk_sectors is tested first so the subtraction cannot underflow, and
    // comparing against the remainder avoids overflowing entries_lba + array_sectors.
    if (h.entries_lba < 1 || h.entries_lba > disk_sectors || array_sectors > disk_sectors - h.entries_lba) {
        *why = "the entry array at sector " + std::to_string(h.entries_lba) + " runs past the disk's end";
        return -1;
    }
    const uint64_t array_end = h.entries_lba + array_sectors;
    // Ranges are half-open: usable is [first_usable, last_usable + 1) and this header [my_lba,
    // my_lba + 1). An array at [2, 34) with usable sectors from 34 does not overlap. The third
    // test keeps the array off the MBR at LBA 0.
    if (overlaps(h.entries_lba, array_end, h.first_usable, h.last_usable + 1) ||
        overlaps(h.entries_lba, array_end, h.my_lba, h.my_lba + 1) || overlaps(h.entries_lba, array_end, 0, 1)) {
        *why = "the entry array overlaps the usable sectors or a header";
        return -1;
    }
    *out = h;
    return 0;
}

int parse_gpt_entries(const gpt_header_s& header, std::span<const uint8_t> array, std::vector<gpt_entry_s>* out,
                      std::string* why)
{
    out->clear();
    // Recomputed in 64 bits and capped again, so a header not produced by parse_gpt_header cannot
    // make the loop read past `array`.
    const uint64_t bytes = uint64_t(header.entry_count) * header.entry_size;
    if (bytes > gpt_max_array_bytes || array.size() < bytes) {
        *why = "the entry array could not be read whole";
        return -1;
    }
    // The CRC covers exactly entry_count x entry_size bytes, not the padding up to the end of the
    // last sector.
    if (gpt_crc32(array.first(size_t(bytes))) != header.entries_crc) {
        *why = "the entry array's CRC32 does not match";
        return -1;
    }
    const byte_reader_c r(array);
    for (uint32_t i = 0; i < header.entry_count; ++i) {
        // Fits size_t because the array was capped at 1 MiB above.
        const size_t at = size_t(i) * header.entry_size;
        gpt_entry_s e;
        e.index = i;
        r.copy(at, e.type.data(), e.type.size());
        // An all-zero type marks an unused slot; it is skipped, but e.index keeps the slot number
        // so later entries report their real positions.
        if (std::all_of(e.type.begin(), e.type.end(), [](uint8_t b) { return b == 0; }))
            continue;
        r.copy(at + 16, e.unique.data(), e.unique.size());
        e.first_lba = r.le64(at + 32);
        e.last_lba = r.le64(at + 40);
        e.attributes = r.le64(at + 48);
        // Only the 36 units at offset 56 are read; bytes past offset 128 in larger entries are
        // ignored. The name ends at the first zero unit.
        for (size_t k = 0; k < name_units; ++k) {
            const char16_t unit = char16_t(r.le16(at + 56 + 2 * k));
            if (unit == 0)
                break;
            e.name += unit;
        }
        // Checked against the header's usable range, which parse_gpt_header keeps inside the disk.
        if (e.first_lba > e.last_lba || e.first_lba < header.first_usable || e.last_lba > header.last_usable) {
            *why = "entry " + std::to_string(i + 1) + " (sectors " + std::to_string(e.first_lba) + " to " +
                   std::to_string(e.last_lba) + ") lies outside the usable sectors";
            return -1;
        }
        out->push_back(std::move(e));
    }
    // Pointers into *out stay valid because the vector is not changed until the check ends. After
    // sorting by first sector only neighbours need comparing: [10, 20] and [20, 30] overlap since
    // 20 <= 20.
    std::vector<const gpt_entry_s*> sorted;
    for (const gpt_entry_s& e : *out)
        sorted.push_back(&e);
    std::sort(sorted.begin(), sorted.end(),
              [](const gpt_entry_s* a, const gpt_entry_s* b) { return a->first_lba < b->first_lba; });
    for (size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i]->first_lba <= sorted[i - 1]->last_lba) {
            *why = "entries " + std::to_string(sorted[i - 1]->index + 1) + " and " +
                   std::to_string(sorted[i]->index + 1) + " overlap";
            // On an overlap no entries are returned at all.
            out->clear();
            return -1;
        }
    }
    return 0;
}

std::vector<uint8_t> gpt_header_sector(const gpt_header_s& h)
{
    // Zero-filled, so bytes 92 to 511 and the CRC field at 16 are zero when the CRC is computed.
    std::vector<uint8_t> s(gpt_sector_bytes, 0);
    std::memcpy(s.data(), "EFI PART", 8);
    // A revision of 0 means unset and becomes 1.0.
    put_le(&s[8], h.revision ? h.revision : revision_1_0, 4);
    // Always 92 whatever h.header_size holds, so a reader checks the CRC over the same 92 bytes
    // computed below.
    put_le(&s[12], header_bytes, 4);
    put_le(&s[24], h.my_lba, 8);
    put_le(&s[32], h.alternate_lba, 8);
    put_le(&s[40], h.first_usable, 8);
    put_le(&s[48], h.last_usable, 8);
    std::memcpy(&s[56], h.disk_guid.data(), 16);
    put_le(&s[72], h.entries_lba, 8);
    put_le(&s[80], h.entry_count, 4);
    put_le(&s[84], h.entry_size, 4);
    put_le(&s[88], h.entries_crc, 4);
    // Must come last: the CRC is taken over the finished 92 bytes while its own field is still
    // zero, as readers recompute it.
    put_le(&s[16], gpt_crc32(std::span<const uint8_t>(s.data(), header_bytes)), 4);
    return s;
}

std::vector<uint8_t> gpt_mirror_header(const gpt_header_s& header, uint64_t entries_lba)
{
    gpt_header_s h = header;
    // The copy names itself at the old alternate LBA and points back: my 1 and alternate 999
    // become my 999 and alternate 1.
    std::swap(h.my_lba, h.alternate_lba);
    h.entries_lba = entries_lba;
    return gpt_header_sector(h);
}

std::vector<uint8_t> gpt_protective_mbr(uint64_t disk_sectors, std::span<const uint8_t> boot_code)
{
    std::vector<uint8_t> mbr(gpt_sector_bytes, 0);
    // Boot code of any length other than 440 is ignored and the first 440 bytes stay zero.
    if (boot_code.size() == 440)
        std::memcpy(mbr.data(), boot_code.data(), 440);
    uint8_t* entry = mbr.data() + 446;
    entry[2] = 0x02;  // CHS of LBA 1: head 0, sector 2, cylinder 0
    entry[4] = 0xEE;
    // The last-sector CHS is all 0xFF, the saturated value for an end that CHS cannot express.
    entry[5] = entry[6] = entry[7] = 0xFF;
    put_le(entry + 8, 1, 4);
    // Sector count from LBA 1 to the disk's end, capped at 32 bits; a 1,000,000-sector disk gives
    // 999,999.
    put_le(entry + 12, std::min<uint64_t>(disk_sectors - 1, 0xFFFFFFFF), 4);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    return mbr;
}

int build_gpt(uint64_t disk_sectors, std::span<const gpt_partition_s> partitions, const gpt_guid_t& disk_guid,
              const gpt_guid_t& unique_seed, std::span<const uint8_t> mbr_boot_code, gpt_image_s* out,
              std::string* why)
{
    // 128 x 128 / 512 = 32 sectors of entries at each end.
    const uint64_t array_sectors = uint64_t(gpt_default_entry_count) * gpt_default_entry_size / gpt_sector_bytes;
    // The minimum is 2 x 33 + 2 + 1 = 69 sectors; at exactly 69 the usable range is sectors 34 to
    // 35.
    if (disk_sectors < 2 * (array_sectors + 1) + 2 + 1) {
        *why = "the disk is too small for a GUID partition table";
        return -1;
    }
    if (partitions.empty()) {
        *why = "no partition was found, so there is nothing to write";
        return -1;
    }
    if (partitions.size() > gpt_default_entry_count) {
        *why = "more than 128 partitions";
        return -1;
    }
    gpt_header_s h;
    h.revision = revision_1_0;
    h.header_size = header_bytes;
    // Usable sectors start after MBR, primary header and array and end before the backup array and
    // header; a 1000-sector disk gets 34 to 966.
    h.first_usable = 2 + array_sectors;
    h.last_usable = disk_sectors - 2 - array_sectors;
    h.disk_guid = disk_guid;
    h.entry_count = gpt_default_entry_count;
    h.entry_size = gpt_default_entry_size;

    // Sorting serves both the overlap check and the write order, so slot i holds the i-th
    // partition by start sector, not by input order.
    std::vector<const gpt_partition_s*> sorted;
    for (const gpt_partition_s& p : partitions) {
        if (p.first > p.last || p.first < h.first_usable || p.last > h.last_usable) {
            *why = "a partition (sectors " + std::to_string(p.first) + " to " + std::to_string(p.last) +
                   ") lies outside the sectors a GUID partition table can give (" + std::to_string(h.first_usable) +
                   " to " + std::to_string(h.last_usable) + ")";
            return -1;
        }
        sorted.push_back(&p);
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const gpt_partition_s* a, const gpt_partition_s* b) { return a->first < b->first; });
    for (size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i]->first <= sorted[i - 1]->last) {
            *why = "two partitions overlap (sectors " + std::to_string(sorted[i]->first) + " and " +
                   std::to_string(sorted[i - 1]->last) + ")";
            return -1;
        }
    }

    std::vector<uint8_t> array(size_t(array_sectors * gpt_sector_bytes), 0);
    for (size_t i = 0; i < sorted.size(); ++i) {
        uint8_t* e = array.data() + i * gpt_default_entry_size;
        std::memcpy(e, sorted[i]->type.data(), 16);
        // Each unique GUID is the seed with its last four bytes, read as a little-endian word,
        // XORed with the slot index; slot 3 with word 0x10 gives 0x13. Distinct indexes give
        // distinct GUIDs.
        gpt_guid_t unique = unique_seed;
        put_le(unique.data() + 12, uint32_t(i) ^ (uint32_t(unique[12]) | uint32_t(unique[13]) << 8 |
                                                  uint32_t(unique[14]) << 16 | uint32_t(unique[15]) << 24), 4);
        std::memcpy(e + 16, unique.data(), 16);
        put_le(e + 32, sorted[i]->first, 8);
        put_le(e + 40, sorted[i]->last, 8);
        // Names longer than 36 units are cut; shorter ones end at the zero already in the array.
        // Attributes stay zero.
        for (size_t k = 0; k < std::min(sorted[i]->name.size(), name_units); ++k)
            put_le(e + 56 + 2 * k, sorted[i]->name[k], 2);
    }
    // The CRC covers the whole 32-sector array including empty slots, which equals entry_count x
    // entry_size bytes, the span parse_gpt_entries checks.
    h.entries_crc = gpt_crc32(array);

    gpt_header_s primary = h;
    primary.my_lba = 1;
    primary.alternate_lba = disk_sectors - 1;
    primary.entries_lba = 2;
    const std::vector<uint8_t> primary_sector = gpt_header_sector(primary);
    // The backup array fills the 32 sectors just before the last one; on a 1000-sector disk it
    // starts at 967 and the backup header sits at 999.
    const std::vector<uint8_t> backup_sector = gpt_mirror_header(primary, disk_sectors - 1 - array_sectors);

    const std::vector<uint8_t> mbr = gpt_protective_mbr(disk_sectors, mbr_boot_code);

    // head is LBA 0 onward: MBR, primary header, primary array. tail is the backup array then the
    // backup header, to be written from tail_lba.
    out->head.clear();
    out->head.insert(out->head.end(), mbr.begin(), mbr.end());
    out->head.insert(out->head.end(), primary_sector.begin(), primary_sector.end());
    out->head.insert(out->head.end(), array.begin(), array.end());
    out->tail.clear();
    out->tail.insert(out->tail.end(), array.begin(), array.end());
    out->tail.insert(out->tail.end(), backup_sector.begin(), backup_sector.end());
    out->tail_lba = disk_sectors - 1 - array_sectors;
    return 0;
}
