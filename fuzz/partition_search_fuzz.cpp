// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target of the lost-partition search: the input is a whole drive. The search runs
// over it (the partition-table check at both ends, the NTFS, FAT, exFAT and ext tests and
// the backup confirmations, with their reads of $MFT, FAT, root directory and label
// sectors), the found partitions go through the MBR and GPT builders, and the GPT and ext
// parsers read the input directly; nothing may read outside the input, crash or hang, and a
// table built from what was found must check as intact.
#include "formats/ext/ext_superblock.h"
#include "formats/partition/boot_sectors.h"
#include "formats/partition/gpt.h"
#include "formats/partition/table_check.h"
#include "partition/mbr_sector.h"
#include "partition/partition_repair.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

class memory_drive_c : public search_source_i {
public:
    memory_drive_c(const uint8_t* data, size_t size) : data(data), size(size) {}
    int read_at(uint64_t offset, void* buffer, size_t length) override
    {
        if (offset > size || length > size - offset)
            std::abort();  // the search asked for bytes outside the drive
        std::memcpy(buffer, data + offset, length);
        return 0;
    }

private:
    const uint8_t* data;
    size_t size;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    memory_drive_c drive(data, size);
    partition_repair_c search;
    search.search_source(drive, size);
    const QList<partition_item_s> found = search.partitions();
    uint64_t previous_end = 0;
    for (qsizetype i = 0; i < found.size(); ++i) {
        const partition_item_s& p = found.at(i);
        // In order, never overlapping, each at least one sector long.
        if (p.end_sector < p.start_sector || (i > 0 && p.start_sector <= previous_end))
            std::abort();
        previous_end = p.end_sector;
    }
    sector_bytes_t old{};
    std::memcpy(old.data(), data, std::min(size, old.size()));
    sector_bytes_t out{};
    QString error;
    if (build_mbr_sector(old, found, 255, 63, &out, &error) == 0 && (out[510] != 0x55 || out[511] != 0xAA))
        std::abort();

    // The GPT parsers on the input's second sector and what follows it.
    const uint64_t sectors = size / 512;
    if (size >= 1024) {
        gpt_header_s header;
        std::string why;
        if (parse_gpt_header(std::span<const uint8_t>(data + 512, 512), 1, sectors, &header, &why) == 0) {
            const uint64_t bytes = header.array_sectors() * 512;
            if (header.entries_lba <= sectors && bytes <= (sectors - header.entries_lba) * 512) {
                std::vector<gpt_entry_s> entries;
                parse_gpt_entries(header, std::span<const uint8_t>(data + header.entries_lba * 512, size_t(bytes)),
                                  &entries, &why);
            }
        }
    }
    if (size >= 2048) {
        ext_superblock_s sb;
        parse_ext_superblock(std::span<const uint8_t>(data + 1024, 1024), &sb);
    }

    // A new GPT from what was found, on a drive of the input's size (or a larger one when the
    // found partitions reach past it), must check as intact in both copies.
    uint64_t disk = std::max<uint64_t>(sectors, 128);
    if (!found.isEmpty() && found.last().end_sector < (uint64_t(1) << 40))
        disk = std::max<uint64_t>(disk, found.last().end_sector + 64);
    std::vector<gpt_partition_s> parts;
    for (const partition_item_s& p : found)
        parts.push_back({p.start_sector, p.end_sector, gpt_type_basic_data, p.label.toStdU16String()});
    gpt_image_s image;
    std::string why;
    if (disk < (uint64_t(1) << 24) &&
        build_gpt(disk, parts, gpt_guid_t{1}, gpt_guid_t{2}, {}, &image, &why) == 0) {
        const table_check_s check = check_partition_table(disk, [&](uint64_t first, size_t count, uint8_t* to) {
            for (size_t i = 0; i < count; ++i) {
                const uint64_t s = first + i;
                uint8_t* dst = to + i * 512;
                if (s < 34)
                    std::memcpy(dst, image.head.data() + s * 512, 512);
                else if (s >= image.tail_lba && s < disk)
                    std::memcpy(dst, image.tail.data() + (s - image.tail_lba) * 512, 512);
                else
                    std::memset(dst, 0, 512);
            }
            return 0;
        });
        if (check.state != TABLE_GPT || !check.backup_ok || check.entries.size() != parts.size())
            std::abort();
    }
    return 0;
}
