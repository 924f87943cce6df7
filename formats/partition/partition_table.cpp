// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the partition table of a drive: MBR, extended boot records, GPT.
#include "formats/partition/partition_table.h"

#include "formats/byte_reader.h"
#include "formats/partition/mbr.h"

#include <algorithm>
#include <cstring>

namespace {

// Sectors are taken as 512 bytes: drive_bytes is divided by this and each extent is multiplied
// back into bytes.
constexpr uint64_t sector_bytes = 512;

bool is_extended(uint8_t type)
{
    return type == 0x05 || type == 0x0F || type == 0x85;
}

class collector_c {
public:
    explicit collector_c(uint64_t drive_bytes) : sectors_(drive_bytes / sector_bytes) {}

    // Sector 0, empty entries and starts past the drive are dropped, and a count running past the
    // end is cut: on a 1000-sector drive, start 900 with count 200 keeps 100 sectors.
    void add(uint64_t first, uint64_t count)
    {
        if (first == 0 || count == 0 || first >= sectors_)
            return;
        count = std::min(count, sectors_ - first);
        out_.push_back({first * sector_bytes, count * sector_bytes});
    }
    uint64_t sectors() const { return sectors_; }

    // Sorted by start, then any extent beginning before the end of the last kept one is dropped,
    // so overlaps keep the earlier start and of two extents with the same start only one survives.
    std::vector<partition_extent_s> finish()
    {
        std::sort(out_.begin(), out_.end(),
                  [](const partition_extent_s& a, const partition_extent_s& b) { return a.start < b.start; });
        std::vector<partition_extent_s> kept;
        for (const partition_extent_s& p : out_)
            if (kept.empty() || p.start >= kept.back().start + kept.back().length)
                kept.push_back(p);
        return kept;
    }

private:
    uint64_t sectors_;
    std::vector<partition_extent_s> out_;
};

// The header at LBA 1 is used with no CRC check; only its signature, the array's place and the
// entry size are tested.
void read_gpt(const partition_read_fn& read, collector_c* c)
{
    uint8_t header[512];
    if (c->sectors() < 2 || read(1, header) != 0 || std::memcmp(header, "EFI PART", 8) != 0)
        return;
    const byte_reader_c h(header, sizeof header);
    const uint64_t entries_lba = h.le64(72);
    const uint32_t count = std::min(h.le32(80), partition_max_gpt_entries);
    const uint32_t entry_size = h.le32(84);
    if (entry_size < 128 || entry_size > 4096 || entry_size % 8 != 0 || entries_lba < 2 ||
        entries_lba >= c->sectors())
        return;
    std::vector<uint8_t> sector(sector_bytes);
    // The last sector read stays in `sector`; UINT64_MAX forces the first read.
    uint64_t loaded = UINT64_MAX;
    std::vector<uint8_t> entry(entry_size);
    for (uint32_t i = 0; i < count; ++i) {
        // An entry may straddle sectors when entry_size is not a divisor of 512.
        const uint64_t at = uint64_t(i) * entry_size;
        // An entry is copied piece by piece: with 136-byte entries, entry 3 starts at byte 408, so
        // 104 bytes come from the first sector and 32 from the next.
        for (uint32_t k = 0; k < entry_size;) {
            const uint64_t byte = at + k;
            const uint64_t s = entries_lba + byte / sector_bytes;
            // A sector past the drive or a failed read ends the whole GPT scan, keeping extents
            // already added.
            if (s >= c->sectors())
                return;
            if (s != loaded) {
                if (read(s, sector.data()) != 0)
                    return;
                loaded = s;
            }
            const size_t in = size_t(byte % sector_bytes);
            const size_t n = std::min<size_t>(sector_bytes - in, entry_size - k);
            std::memcpy(entry.data() + k, sector.data() + in, n);
            k += uint32_t(n);
        }
        const byte_reader_c e(entry.data(), entry.size());
        static const uint8_t unused[16] = {};
        if (std::memcmp(entry.data(), unused, 16) == 0)
            continue;  // an unused entry (zero type GUID)
        const uint64_t first = e.le64(32);
        const uint64_t last = e.le64(40);
        // Reversed ranges are skipped; last is inclusive, so first 34 and last 34 is one sector.
        if (last >= first)
            c->add(first, last - first + 1);
    }
}

}  // namespace

std::vector<partition_extent_s> read_partition_table(uint64_t drive_bytes, const partition_read_fn& read)
{
    collector_c c(drive_bytes);
    uint8_t sector0[512];
    mbr_s mbr;
    // No table is reported unless sector 0 reads, parses and carries the 0x55 0xAA marks.
    if (c.sectors() == 0 || read(0, sector0) != 0 || parse_mbr(sector0, &mbr) != 0 || !mbr.has_boot_signature)
        return {};
    // Each entry's status byte is 0x00 or 0x80; anything else is boot code, not a table.
    for (const mbr_entry_s& e : mbr.entries) {
        if (e.boot_indicator != 0x00 && e.boot_indicator != 0x80)
            return {};
    }
    bool gpt = false;
    uint64_t extended = 0;
    // Only the first extended entry is followed; a protective entry turns on GPT reading, and
    // other nonzero types are added as stored, alongside any GPT entries.
    for (const mbr_entry_s& e : mbr.entries) {
        if (e.type == mbr_type_gpt_protective)
            gpt = true;
        else if (is_extended(e.type))
            extended = extended == 0 ? e.first_lba : extended;
        else if (e.type != 0)
            c.add(e.first_lba, e.sector_count);
    }
    if (gpt)
        read_gpt(read, &c);
    // The extended chain: each record names one logical partition (relative to itself) and
    // the next record (relative to the start of the extended partition).
    std::vector<uint64_t> seen;
    uint64_t next = extended;
    // The walk stops on a zero or out-of-range link, a record already visited, a failed read or a
    // missing mark, or after partition_max_logical records.
    for (uint32_t hops = 0; next != 0 && next < c.sectors() && hops < partition_max_logical; ++hops) {
        if (std::find(seen.begin(), seen.end(), next) != seen.end())
            break;
        seen.push_back(next);
        uint8_t sector[512];
        mbr_s ebr;
        if (read(next, sector) != 0 || parse_mbr(sector, &ebr) != 0 || !ebr.has_boot_signature)
            break;
        const mbr_entry_s& first = ebr.entries[0];
        const mbr_entry_s& link = ebr.entries[1];
        // The logical partition is relative to its record: a record at 2048 with first_lba 63
        // gives a start of 2111. A link with first_lba 10000 leads to the extended start plus
        // 10000.
        if (first.type != 0 && !is_extended(first.type))
            c.add(next + first.first_lba, first.sector_count);
        next = is_extended(link.type) && link.first_lba != 0 ? extended + link.first_lba : 0;
    }
    // finish drops overlaps, so a GPT entry with the same start as an MBR entry appears once.
    return c.finish();
}
