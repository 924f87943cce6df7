// SPDX-License-Identifier: GPL-3.0-or-later
#include "partition/mbr_sector.h"

#include <vector>

int build_mbr_sector(std::span<const uint8_t, 512> old_sector, const QList<partition_item_s>& partitions,
                     uint32_t heads, uint32_t sectors_per_track, sector_bytes_t* out, QString* error)
{
    // Each partition item is copied, in list order, into the plain record that build_mbr() takes;
    // which entries end up in the sector is left to build_mbr().
    std::vector<mbr_partition_s> entries;
    entries.reserve(size_t(partitions.size()));
    for (const partition_item_s& p : partitions)
        entries.push_back({p.start_sector, p.end_sector, uint8_t(p.partition_type), p.file_system.toStdString()});
    // The reason is converted to a QString and written to *error only when build_mbr() refuses, so
    // *error is left untouched on success.
    std::string why;
    if (build_mbr(old_sector, entries, heads, sectors_per_track, out, &why) != 0) {
        *error = QString::fromStdString(why);
        return -1;
    }
    return 0;
}
