// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target of the lost-partition search: the input is a whole drive. The search runs
// over it (the NTFS, FAT32 and exFAT boot-sector tests and the backup confirmation, with its
// reads of $MFT and FAT sectors), the found partitions go through the table rebuild, and
// the second sector goes through the GPT header check; nothing may read outside the input,
// crash or hang.
#include "formats/partition/boot_sectors.h"
#include "formats/partition/gpt.h"
#include "partition/mbr_sector.h"
#include "partition/partition_repair.h"

#include <cstdlib>
#include <cstring>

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
    if (size > 512)
        has_valid_gpt_header(std::span<const uint8_t>(data + 512, std::min<size_t>(size - 512, 512)));
    return 0;
}
