// SPDX-License-Identifier: GPL-3.0-or-later
// Free space of unmounted volumes, one reader per file system.
//
// Notes:
// - Everything read here is untrusted disk data: the FAT reader's boot-sector parser
//   checks the layout first, and the count never exceeds the cluster count the boot
//   sector claims.
// - Reads are kept inside the volume's extent; a truncated image fails the read and the
//   volume's free space is then unknown.
#include "platform/free_space.h"

#include "formats/exfat/exfat_boot_sector.h"
#include "formats/exfat/exfat_free_space.h"
#include "formats/fat/fat_boot_sector.h"
#include "formats/fat/fat_free_space.h"
#include "formats/ntfs/ntfs_free_space.h"
#include "platform/exact_io.h"
#include "platform/source_io.h"

#include <cerrno>
#include <unistd.h>

namespace platform {

namespace {

int fat_free_space(int fd, quint64 offset, quint64 length, free_space_s* out)
{
    uint8_t sector[fat_boot_sector_bytes];
    if (read_volume_bytes(fd, offset, length, 0, sector, sizeof sector) != 0)
        return -1;
    fat_boot_sector_s boot;
    if (parse_fat_boot_sector(sector, &boot) != 0)
        return -1;
    const fat_volume_read_fn read = [&](uint64_t at, std::span<uint8_t> bytes) {
        return read_volume_bytes(fd, offset, length, at, bytes.data(), bytes.size());
    };
    uint32_t free_clusters = 0;
    if (fat_free_clusters(boot, read, &free_clusters) != 0)
        return -1;
    const quint64 cluster_bytes = quint64(boot.sectors_per_cluster) * boot.bytes_per_sector;
    out->total_bytes = quint64(boot.cluster_count) * cluster_bytes;
    out->free_bytes = quint64(free_clusters) * cluster_bytes;
    return 0;
}

// NTFS: the cluster bitmap ($Bitmap, record 6) holds one bit per cluster, set when the
// cluster is in use.
int ntfs_volume_free_space(int fd, quint64 offset, quint64 length, free_space_s* out)
{
    const ntfs_read_fn read = [&](uint64_t at, std::span<uint8_t> bytes) {
        return read_volume_bytes(fd, offset, length, at, bytes.data(), bytes.size());
    };
    ntfs_space_s space;
    if (ntfs_free_space(length, read, &space) != 0)
        return -1;
    out->total_bytes = space.total_bytes;
    out->free_bytes = space.free_bytes;
    return 0;
}

// exFAT: the allocation bitmap (found through the root directory) holds one bit per
// cluster, set when the cluster is in use. The layout comes from the main boot region or
// its backup.
int exfat_free_space(int fd, quint64 offset, quint64 length, free_space_s* out)
{
    const exfat_read_fn read = [&](uint64_t at, std::span<uint8_t> bytes) {
        return read_volume_bytes(fd, offset, length, at, bytes.data(), bytes.size());
    };
    exfat_boot_sector_s boot;
    uint64_t free_clusters = 0;
    if (read_exfat_boot_region(read, &boot) != 0 || exfat_free_clusters(boot, read, &free_clusters) != 0)
        return -1;
    out->total_bytes = quint64(boot.cluster_count) * boot.bytes_per_cluster;
    out->free_bytes = free_clusters * boot.bytes_per_cluster;
    return 0;
}

}  // namespace

int read_volume_bytes(int fd, quint64 offset, quint64 length, quint64 at, void* out, size_t out_size)
{
    if (fd < 0 || at > length || out_size > length - at)
        return -1;
    return read_exactly(fd, offset + at, out, out_size);
}

int unmounted_free_space(int fd, quint64 offset, quint64 length, const QString& file_system, free_space_s* out)
{
    *out = free_space_s{};
    if (fd < 0)
        return -1;
    if (file_system == QLatin1String("FAT12") || file_system == QLatin1String("FAT16") ||
        file_system == QLatin1String("FAT32"))
        return fat_free_space(fd, offset, length, out);
    if (file_system == QLatin1String("NTFS"))
        return ntfs_volume_free_space(fd, offset, length, out);
    if (file_system == QLatin1String("exFAT"))
        return exfat_free_space(fd, offset, length, out);
    return -1;
}

}  // namespace platform
