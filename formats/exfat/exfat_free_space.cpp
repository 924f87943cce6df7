// SPDX-License-Identifier: GPL-3.0-or-later
// Finds and counts the exFAT allocation bitmap.
//
// Notes:
// - The root directory always uses the FAT chain. Its walk ends at an end mark, at a
//   cluster outside the heap, after cluster_count steps, and at the first end entry.
// - The bitmap is one contiguous run of clusters (the format keeps it so); its claimed
//   length is checked against the bits the volume needs and the heap's end before it is read.
#include "formats/exfat/exfat_free_space.h"

#include "formats/bitmap_words.h"

#include "formats/byte_reader.h"

#include <algorithm>
#include <vector>

int exfat_fat_entry(const exfat_boot_sector_s& boot, const exfat_read_fn& read, uint32_t cluster, uint32_t* next)
{
    if (!boot.valid_cluster(cluster))
        return -1;
    uint8_t bytes[4];
    if (read(boot.active_fat_offset() + uint64_t(cluster) * 4, bytes) != 0)
        return -1;
    *next = byte_reader_c(bytes, sizeof bytes).le32(0);
    return 0;
}

int exfat_find_bitmap(const exfat_boot_sector_s& boot, const exfat_read_fn& read, exfat_system_entry_s* out)
{
    *out = exfat_system_entry_s{};
    if (boot.bytes_per_cluster == 0 || boot.bytes_per_cluster > (uint64_t(1) << 25))
        return -1;
    const uint8_t wanted_fat = (boot.volume_flags & exfat_volume_flag_second_fat) && boot.number_of_fats == 2 ? 1 : 0;
    std::vector<uint8_t> cluster_bytes(size_t(boot.bytes_per_cluster));
    uint32_t cluster = boot.root_cluster;
    for (uint64_t steps = 0; steps < boot.cluster_count && boot.valid_cluster(cluster); ++steps) {
        if (read(boot.cluster_offset(cluster), cluster_bytes) != 0)
            return -1;
        for (size_t at = 0; at + exfat_entry_bytes <= cluster_bytes.size(); at += exfat_entry_bytes) {
            const uint8_t type = cluster_bytes[at];
            if (type == exfat_type_end)
                return -1;
            exfat_system_entry_s entry;
            if (type == exfat_type_bitmap &&
                parse_exfat_system_entry(std::span(cluster_bytes).subspan(at, exfat_entry_bytes), &entry) == 0 &&
                (entry.flags & 1) == wanted_fat) {
                *out = entry;
                return 0;
            }
        }
        if (exfat_fat_entry(boot, read, cluster, &cluster) != 0)
            return -1;
    }
    return -1;
}

namespace {

// Hands the bitmap to `take` in chunks of at most 1 MiB (bytes, and how many of their
// bits stand for clusters). 0 or -1.
template <typename take_fn>
int read_bitmap(const exfat_boot_sector_s& boot, const exfat_read_fn& read, const take_fn& take)
{
    if (boot.bytes_per_cluster == 0)
        return -1;
    exfat_system_entry_s bitmap;
    if (exfat_find_bitmap(boot, read, &bitmap) != 0)
        return -1;
    const uint64_t needed = (uint64_t(boot.cluster_count) + 7) / 8;
    if (bitmap.data_length < needed || !boot.valid_cluster(bitmap.first_cluster))
        return -1;
    // The run of clusters the bitmap occupies must lie inside the heap.
    const uint64_t clusters = (needed + boot.bytes_per_cluster - 1) / boot.bytes_per_cluster;
    if (clusters > boot.cluster_count - (bitmap.first_cluster - 2))
        return -1;
    std::vector<uint8_t> chunk;
    constexpr uint64_t chunk_bytes = 1 << 20;
    for (uint64_t done = 0; done < needed; done += chunk_bytes) {
        const uint64_t length = std::min(chunk_bytes, needed - done);
        chunk.assign(size_t(length), 0);
        if (read(boot.cluster_offset(bitmap.first_cluster) + done, chunk) != 0)
            return -1;
        take(done, chunk, std::min<uint64_t>(length * 8, uint64_t(boot.cluster_count) - done * 8));
    }
    return 0;
}

}  // namespace

int exfat_allocation_map(const exfat_boot_sector_s& boot, const exfat_read_fn& read, std::vector<uint64_t>* in_use)
{
    std::vector<uint64_t> words((uint64_t(boot.cluster_count) + 63) / 64, 0);
    const int result = read_bitmap(boot, read, [&](uint64_t at, std::span<const uint8_t> bytes, uint64_t bits) {
        // Bitmap bit k (byte k / 8, bit k % 8) is cluster k + 2: the same order as the words.
        or_bitmap_into_words(&words, at, bytes, bits);
    });
    if (result != 0)
        return -1;
    *in_use = std::move(words);
    return 0;
}

int exfat_free_clusters(const exfat_boot_sector_s& boot, const exfat_read_fn& read, uint64_t* free_clusters)
{
    uint64_t free_count = 0;
    const int result = read_bitmap(boot, read, [&](uint64_t, std::span<const uint8_t> bytes, uint64_t bits) {
        free_count += exfat_bitmap_free(bytes, bits);
    });
    if (result != 0)
        return -1;
    *free_clusters = free_count;
    return 0;
}
