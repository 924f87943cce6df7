// SPDX-License-Identifier: GPL-3.0-or-later
// The volumes of a scanned device, their cluster geometry and allocation (see sc_layout.h).
#include "lib/sc/sc_layout.h"

#include "formats/exfat/exfat_boot_sector.h"
#include "formats/exfat/exfat_free_space.h"
#include "formats/fat/fat_boot_sector.h"
#include "formats/fat/fat_free_space.h"
#include "formats/ntfs/ntfs_free_space.h"
#include "formats/ntfs/ntfs_layout.h"
#include "formats/partition/partition_table.h"

#include <algorithm>
#include <span>

namespace {

// The largest cluster any of the three file systems allows (exFAT: 32 MiB).
constexpr uint64_t max_unit = uint64_t(32) << 20;

// Reads of a volume's bytes, relative to its start and refused past its end.
struct volume_reader_s {
    sc_device_c& device;
    uint64_t start;
    uint64_t length;

    // Returns 0 only when the whole span was read. The test is written as `offset > length` and
    // then `size > length - offset`, so `offset + size` is never computed and cannot wrap.
    // Example: with a length of 1000, an offset of 990 and a 16-byte span, 16 > 10, so the read is
    // refused.
    int operator()(uint64_t offset, std::span<uint8_t> out) const
    {
        if (offset > length || out.size() > length - offset)
            return -1;
        return device.read_at(start + offset, out.data(), out.size()) == int64_t(out.size()) ? 0 : -1;
    }
};

// Recognises the file system whose boot sector lies at `start` and fills the geometry
// (and, when asked, the allocation). False when none is recognised.
bool read_volume(sc_device_c& device, uint64_t start, uint64_t length, bool allocation, sc_volume_map_s* v)
{
    const volume_reader_s reader{device, start, length};
    // The parsers are handed a callable taking (offset, span) that keeps a copy of the reader, so
    // every read they make is relative to the volume start and bounded by the volume's length.
    const auto read = [reader](uint64_t offset, std::span<uint8_t> out) { return reader(offset, out); };
    uint8_t sector[512];
    // A volume whose first 512 bytes cannot be read, or that is shorter than that, is not
    // recognised.
    if (read(0, sector) != 0)
        return false;
    // start and length are set before any check. On a false return `v` may still hold them, and
    // sc_device_layout keeps `v` only on true.
    v->start = start;
    v->length = length;

    fat_boot_sector_s fat;
    // The three parsers are tried in turn (FAT, then NTFS, then exFAT), and the first that accepts
    // the sector decides the volume.
    if (parse_fat_boot_sector(sector, &fat) == 0 && fat.signature_word == fat_boot_signature) {
        const uint64_t unit = uint64_t(fat.bytes_per_sector) * fat.sectors_per_cluster;
        // Example: 512-byte sectors with 8 per cluster give a unit of 4096. A first data sector of
        // 2048 puts the data area 1,048,576 bytes into the volume.
        const uint64_t data = fat.first_data_sector * fat.bytes_per_sector;
        // A bad FAT geometry rejects the volume outright; NTFS and exFAT are not tried after it.
        if (unit < sc_sector || unit > max_unit || data >= length)
            return false;
        v->length = std::min<uint64_t>(length, uint64_t(fat.total_sectors) * fat.bytes_per_sector);
        v->origin = start + data;
        v->unit = unit;
        v->source = "FAT";
        // A failed allocation read empties in_use, so allocation_known() is false and owned()
        // reports nothing in this volume.
        if (allocation && fat_allocation_map(fat, read, &v->in_use) != 0)
            v->in_use.clear();
        v->clusters = fat.cluster_count;
        return true;
    }
    ntfs_boot_s ntfs;
    // NTFS cluster sizes outside one sector to 32 MiB are not rejected here; the sector falls
    // through to the exFAT test.
    if (parse_ntfs_boot(sector, &ntfs) == 0 && ntfs.cluster_size >= sc_sector && ntfs.cluster_size <= max_unit) {
        // The backup boot sector follows the volume's last sector.
        v->length = std::min<uint64_t>(length, (ntfs.total_sectors + 1) * ntfs.bytes_per_sector);
        v->origin = start;
        v->unit = ntfs.cluster_size;
        v->source = "NTFS";
        v->clusters = ntfs.total_clusters;
        // The bitmap read gets the length already cut to the partition and the device.
        if (allocation && ntfs_cluster_bitmap(v->length, read, &v->in_use) != 0)
            v->in_use.clear();
        return true;
    }
    exfat_boot_sector_s exfat;
    if (read_exfat_boot_region(read, &exfat) == 0 && exfat.bytes_per_cluster >= sc_sector &&
        exfat.bytes_per_cluster <= max_unit) {
        const uint64_t heap = uint64_t(exfat.cluster_heap_offset) * exfat.bytes_per_sector;
        // A cluster heap at or past the volume's end rejects the volume.
        if (heap >= length)
            return false;
        v->length = std::min<uint64_t>(length, exfat.volume_bytes);
        v->origin = start + heap;
        v->unit = exfat.bytes_per_cluster;
        v->source = "exFAT";
        v->clusters = exfat.cluster_count;
        if (allocation && exfat_allocation_map(exfat, read, &v->in_use) != 0)
            v->in_use.clear();
        return true;
    }
    return false;
}

}  // namespace

const sc_volume_map_s* sc_layout_c::volume_at(uint64_t offset) const
{
    // The search returns the first volume starting after `offset`. Because volumes are sorted by
    // start and disjoint, only the volume before it can hold the byte. Example: volumes at 1 MiB
    // (100 MiB long) and at 200 MiB, with an offset of 150 MiB. The search returns the second
    // volume, the step back gives the first, and 149 MiB is not below 100 MiB, so the result is
    // nullptr.
    auto it = std::upper_bound(volumes.begin(), volumes.end(), offset,
                               [](uint64_t x, const sc_volume_map_s& v) { return x < v.start; });
    if (it == volumes.begin())
        return nullptr;
    --it;
    // Here it->start <= offset, so the subtraction cannot wrap.
    return offset - it->start < it->length ? &*it : nullptr;
}

bool sc_layout_c::owned(uint64_t offset) const
{
    const sc_volume_map_s* v = volume_at(offset);
    if (v == nullptr || !v->allocation_known() || offset < v->origin || v->unit == 0)
        return false;
    // Example: with an origin of 1 MiB, a unit of 4096 and an offset of 1 MiB + 10000, k is 2,
    // which is bit 2 of word 0.
    const uint64_t k = (offset - v->origin) / v->unit;
    // Both the cluster count and the bitmap size bound k, so a bitmap shorter than `clusters`
    // simply reports the clusters past its end as not owned.
    return k < v->clusters && k / 64 < v->in_use.size() && ((v->in_use[k / 64] >> (k % 64)) & 1) != 0;
}

bool sc_layout_c::allocation_known() const
{
    for (const sc_volume_map_s& v : volumes)
        if (v.allocation_known())
            return true;
    return false;
}

uint64_t sc_layout_c::floor_boundary(uint64_t offset) const
{
    const sc_volume_map_s* v = volume_at(offset);
    if (v != nullptr && v->unit != 0 && offset >= v->origin)
        return v->origin + (offset - v->origin) / v->unit * v->unit;
    // Outside volumes and before a volume's data area, the grid is device sectors counted from
    // device offset 0.
    return offset / sc_sector * sc_sector;
}

uint64_t sc_layout_c::ceil_boundary(uint64_t offset) const
{
    const uint64_t f = floor_boundary(offset);
    if (f == offset)
        return offset;
    // f is a cluster start or a sector start, so unit_at(f) picks the matching step.
    uint64_t next = f + unit_at(f);
    // A region of sectors ends where a volume's clusters begin, and a volume's last
    // (partial) cluster where the volume ends.
    const sc_volume_map_s* v = volume_at(offset);
    if (v != nullptr && offset < v->origin)
        next = std::min(next, v->origin);
    else if (v != nullptr)
        next = std::min(next, v->end());
    return next;
}

uint64_t sc_layout_c::unit_at(uint64_t offset) const
{
    const sc_volume_map_s* v = volume_at(offset);
    return v != nullptr && v->unit != 0 && offset >= v->origin ? v->unit : sc_sector;
}

sc_layout_c sc_device_layout(sc_device_c& device, bool allocation)
{
    sc_layout_c layout;
    // A device smaller than one sector gets an empty layout (no volumes).
    const uint64_t size = device.size();
    if (size < sc_sector)
        return layout;
    sc_volume_map_s whole;
    // When the device itself starts with a recognised boot sector, the partition table is never
    // read.
    if (read_volume(device, 0, size, allocation, &whole)) {
        layout.volumes.push_back(std::move(whole));
        return layout;
    }
    const auto read_sector = [&device, size](uint64_t sector, uint8_t* out) {
        // Sectors past the last whole sector of the device are refused.
        if (sector >= size / sc_sector)
            return -1;
        return device.read_at(sector * sc_sector, out, sc_sector) == int64_t(sc_sector) ? 0 : -1;
    };
    for (const partition_extent_s& p : read_partition_table(size, read_sector)) {
        sc_volume_map_s v;
        // Partitions whose first sector no parser accepts are dropped and remain plain sectors.
        if (read_volume(device, p.start, p.length, allocation, &v))
            layout.volumes.push_back(std::move(v));
    }
    return layout;
}
