// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target of the FAT boot-sector and information-sector parsers alone: the input is
// the sector. Whatever the parser accepts must describe a volume whose system area and
// clusters fit inside the sectors it claims, with FATs that hold every cluster.
#include "formats/fat/fat_boot_sector.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    fat_boot_sector_s b;
    if (parse_fat_boot_sector(bytes, &b) == 0) {
        if (b.fat_type == FS_NONE || b.cluster_count == 0 || b.sectors_per_cluster == 0)
            std::abort();
        if (b.fat_type != fat_type_for_clusters(b.cluster_count))
            std::abort();
        if (b.first_data_sector + uint64_t(b.cluster_count) * b.sectors_per_cluster > b.total_sectors)
            std::abort();
        if (uint64_t(b.fat_size) * b.bytes_per_sector < fat_bytes_needed(b.fat_type, b.cluster_count))
            std::abort();
        if ((b.fat_type == FS_FAT32) != (b.root_entry_count == 0))
            std::abort();
    } else if (b.cluster_count != 0 || b.fat_type != FS_NONE) {
        std::abort();
    }
    uint32_t free_count = 0;
    if (parse_fat_fs_info(bytes, 1000, &free_count) == 0 && free_count > 1000)
        std::abort();
    return 0;
}
