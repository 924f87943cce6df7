// SPDX-License-Identifier: GPL-3.0-or-later
// Free clusters of a FAT volume: the FAT32 information sector when it can be believed,
// else a count of the zero entries of the first FAT.
//
// Notes:
// - The information sector's count is only a hint the format lets drivers leave stale
//   (0xFFFFFFFF means "not known"); it is taken only with its three signatures intact and
//   a value no larger than the cluster count.
// - The FAT is read in chunks that hold whole entries (a multiple of 3 bytes for FAT12,
//   where two entries share three bytes; of 4 for FAT16 and FAT32), so no entry straddles
//   two chunks. Entries 0 and 1 are reserved and never counted.
#include "formats/fat/fat_free_space.h"

#include "formats/byte_reader.h"

#include <algorithm>
#include <vector>

namespace {

constexpr size_t chunk_bytes = 3 * 4 * 5461;  // 65532: a multiple of 3 and of 4

}  // namespace

int fat_free_clusters(const fat_boot_sector_s& boot, const fat_volume_read_fn& read, uint32_t* free_clusters,
                      bool* from_fs_info)
{
    if (from_fs_info)
        *from_fs_info = false;
    if (boot.fat_type == FS_NONE || boot.cluster_count == 0 || boot.bytes_per_sector == 0)
        return -1;

    // The FAT32 information sector; 0 and 0xFFFF mean there is none.
    if (boot.fat_type == FS_FAT32 && boot.fs_info != 0 && boot.fs_info != 0xFFFF &&
        boot.fs_info < boot.reserved_sector_count) {
        std::vector<uint8_t> sector(boot.bytes_per_sector);
        uint32_t count = 0;
        if (read(uint64_t(boot.fs_info) * boot.bytes_per_sector, sector) == 0 &&
            parse_fat_fs_info(sector, boot.cluster_count, &count) == 0) {
            *free_clusters = count;
            if (from_fs_info)
                *from_fs_info = true;
            return 0;
        }
    }

    const uint64_t fat_offset = uint64_t(boot.reserved_sector_count) * boot.bytes_per_sector;
    const uint64_t fat_bytes = fat_bytes_needed(boot.fat_type, boot.cluster_count);
    const uint64_t last = uint64_t(boot.cluster_count) + 1;  // highest cluster number
    std::vector<uint8_t> chunk(chunk_bytes);
    uint32_t count = 0;
    uint64_t n = 0;  // entry number of the chunk's first entry
    for (uint64_t at = 0; at < fat_bytes && n <= last; at += chunk_bytes) {
        const size_t size = size_t(std::min<uint64_t>(chunk_bytes, fat_bytes - at));
        const std::span<uint8_t> bytes(chunk.data(), size);
        if (read(fat_offset + at, bytes) != 0)
            return -1;
        const byte_reader_c r(bytes);
        switch (boot.fat_type) {
        case FS_FAT12:
            // Two 12-bit entries in three bytes: the even one in the low 12 bits.
            for (size_t i = 0; i + 1 < size && n <= last; i += 3, n += 2) {
                const uint32_t b0 = r.u8(i), b1 = r.u8(i + 1), b2 = i + 2 < size ? r.u8(i + 2) : 0;
                if (n >= 2 && ((b0 | (b1 << 8)) & 0xFFF) == 0)
                    ++count;
                if (n + 1 >= 2 && n + 1 <= last && ((b1 >> 4) | (b2 << 4)) == 0)
                    ++count;
            }
            break;
        case FS_FAT16:
            for (size_t i = 0; i + 2 <= size && n <= last; i += 2, ++n)
                if (n >= 2 && r.le16(i) == 0)
                    ++count;
            break;
        default:
            // FAT32 entries are 28 bits; the top four are reserved and not part of the value.
            for (size_t i = 0; i + 4 <= size && n <= last; i += 4, ++n)
                if (n >= 2 && (r.le32(i) & 0x0FFFFFFF) == 0)
                    ++count;
            break;
        }
        if (!r.ok())
            return -1;
    }
    *free_clusters = count;
    return 0;
}

int fat_allocation_map(const fat_boot_sector_s& boot, const fat_volume_read_fn& read, std::vector<uint64_t>* in_use)
{
    in_use->clear();
    if (boot.fat_type == FS_NONE || boot.cluster_count == 0 || boot.bytes_per_sector == 0)
        return -1;
    in_use->assign((uint64_t(boot.cluster_count) + 63) / 64, 0);
    const auto mark = [&](uint64_t n) {
        if (n >= 2 && n - 2 < boot.cluster_count)
            (*in_use)[(n - 2) / 64] |= uint64_t(1) << ((n - 2) % 64);
    };
    const uint64_t fat_offset = uint64_t(boot.reserved_sector_count) * boot.bytes_per_sector;
    const uint64_t fat_bytes = fat_bytes_needed(boot.fat_type, boot.cluster_count);
    const uint64_t last = uint64_t(boot.cluster_count) + 1;
    std::vector<uint8_t> chunk(chunk_bytes);
    uint64_t n = 0;
    for (uint64_t at = 0; at < fat_bytes && n <= last; at += chunk_bytes) {
        const size_t size = size_t(std::min<uint64_t>(chunk_bytes, fat_bytes - at));
        const std::span<uint8_t> bytes(chunk.data(), size);
        if (read(fat_offset + at, bytes) != 0)
            return -1;
        const byte_reader_c r(bytes);
        switch (boot.fat_type) {
        case FS_FAT12:
            for (size_t i = 0; i + 1 < size && n <= last; i += 3, n += 2) {
                const uint32_t b0 = r.u8(i), b1 = r.u8(i + 1), b2 = i + 2 < size ? r.u8(i + 2) : 0;
                if (((b0 | (b1 << 8)) & 0xFFF) != 0)
                    mark(n);
                if (((b1 >> 4) | (b2 << 4)) != 0)
                    mark(n + 1);
            }
            break;
        case FS_FAT16:
            for (size_t i = 0; i + 2 <= size && n <= last; i += 2, ++n)
                if (r.le16(i) != 0)
                    mark(n);
            break;
        default:
            for (size_t i = 0; i + 4 <= size && n <= last; i += 4, ++n)
                if ((r.le32(i) & 0x0FFFFFFF) != 0)
                    mark(n);
            break;
        }
    }
    return 0;
}
