// SPDX-License-Identifier: GPL-3.0-or-later
// FAT reader, lower half: boot-sector checks, the sector window, FAT entries, file data.
//
// Notes:
// - The boot sector is parsed and checked by parse_fat_boot_sector (power-of-two cluster
//   size, FAT large enough for the cluster count, ...); this reader adds sector size 512,
//   1 or 2 FATs and regions inside 32-bit sector numbers. A volume that fails any check is refused with
//   FAT_NO_FILESYSTEM; nothing of it is read further.
// - With two FATs, both must begin with the same entry 0 where the boot sector's FAT size
//   puts them, and the data area must start inside what the drive holds; otherwise the
//   size fields are damaged and the volume is refused.
// - A FAT32 volume whose boot sector fails these checks is mounted from its backup copy
//   (at the sector the boot sector names, else at sector 6) when the copy passes them;
//   boot_backup says so.
// - The volume claims a size in its boot sector; the drive (or image) may hold less.
//   Reads stop at the smaller of the two (volume_end), so a truncated image gives read
//   errors at its end, never a read of another volume's sectors.
// - Every cluster number is checked against cluster_entries before it indexes the FAT or
//   becomes a sector, so a damaged FAT cannot lead outside the FAT or the data area.
#include "engines/fat/fat_volume.h"

#include "formats/byte_reader.h"

#include <cstring>

namespace {

int layer_read(int drive, void* destination, uint32_t first_sector, uint8_t count)
{
    return drive_read(drive, destination, first_sector, count);
}

const fat_disk_s sector_layer = {
    layer_read,
    drive_status,
    drive_count,
    drive_sector_count,
    volume_partition,
    bind_volume,
    drive_next_data,
};

const fat_disk_s* current_disk = &sector_layer;

// 0 FAT boot sector, 1 a boot record that is not FAT (an MBR), 2 no boot record, 3 read
// error. The sector's fields are left in *boot.
int check_boot_sector(fat_volume* volume, uint32_t sector, fat_boot_sector_s* boot)
{
    volume->window_sector = 0;
    if (current_disk->read(volume->drive, volume->window, sector, 1) != DISK_OK)
        return 3;
    // A sector that is no FAT volume still has its signature and type text parsed.
    (void)parse_fat_boot_sector(volume->window, boot);
    if (boot->signature_word != fat_boot_signature)
        return 2;
    // The file-system type text: offset 54 in a FAT12/16 boot sector, 82 in a FAT32 one.
    return boot->has_fat_type_text ? 0 : 1;
}

// With two FATs, the second begins one FAT size after the first, and both begin with the
// same entry 0 (the media byte, the other bits set). A damaged FAT size field whose
// layout still adds up (a FAT16 sector whose total and FAT size fields both changed)
// puts the second FAT, the root directory and the data area elsewhere: there the
// second "FAT" does not start as the first does. Only a first FAT whose entry 0 has that
// form is compared; reads that fail leave the check to the reads that follow.
bool fat_copies_agree(const fat_volume* volume, uint8_t type)
{
    if (volume->fat_count < 2)
        return true;
    uint8_t first[fat_sector_size];
    uint8_t second[fat_sector_size];
    if (fat_read_sectors(volume, first, volume->fat_start, 1) != 0 ||
        fat_read_sectors(volume, second, volume->fat_start + volume->sectors_per_fat, 1) != 0)
        return true;
    const byte_reader_c a(first, sizeof first);
    const byte_reader_c b(second, sizeof second);
    uint32_t entry = 0, copy = 0, mask = 0;
    switch (type) {
    case FS_FAT12:
        mask = 0xFFF;
        entry = a.le16(0) & mask;
        copy = b.le16(0) & mask;
        break;
    case FS_FAT16:
        mask = 0xFFFF;
        entry = a.le16(0);
        copy = b.le16(0);
        break;
    default:
        mask = 0x0FFFFFFF;
        entry = a.le32(0) & mask;
        copy = b.le32(0) & mask;
        break;
    }
    const bool media_entry = (entry & 0xFF) >= 0xF0 && (entry | 0xFF) == mask;
    return !media_entry || copy == entry;
}

}  // namespace

void fat_set_disk(const fat_disk_s* disk) { current_disk = disk ? disk : &sector_layer; }
const fat_disk_s& fat_disk() { return *current_disk; }

void f_unmount(fat_volume* volume)
{
    if (volume)
        volume->fs_type = FS_NONE;
}

uint8_t check_object(const fat_volume* volume, uint16_t mount_id)
{
    if (!volume || volume->fs_type == FS_NONE || volume->mount_id != mount_id)
        return FAT_BAD_OBJECT;
    // NOTE: the drive's status is not re-measured here (that would cost a device query per
    // entry); a drive that went away makes the next read fail with FAT_DISK_ERROR.
    if (volume->drive >= current_disk->count())
        return FAT_NOT_READY;
    return FAT_OK;
}

uint32_t fat_next_data(const fat_volume* volume, uint32_t sector)
{
    if (current_disk->next_data == nullptr)
        return sector;
    return current_disk->next_data(volume->drive, sector);
}

int fat_read_sectors(const fat_volume* volume, void* destination, uint32_t sector, uint32_t count)
{
    if (count == 0 || count > transfer_buffer_size / fat_sector_size)
        return -1;
    if (uint64_t(sector) + count > volume->volume_end)
        return -1;
    return current_disk->read(volume->drive, destination, sector, uint8_t(count)) == DISK_OK ? 0 : -1;
}

namespace {

// The layout of a volume at sector `base` from its parsed boot sector, with this reader's
// own limits and the checks against the FATs and the drive. FAT_OK with the volume's fields
// set (fs_type and mount_id are the caller's), or FAT_NO_FILESYSTEM.
uint8_t mount_layout(fat_volume* volume, uint32_t base, const fat_boot_sector_s& bs)
{
    // What this reader adds to the format's own checks: 512-byte sectors, one or two
    // FATs, a root directory of whole sectors, and a volume below sector 2^32.
    if (bs.bytes_per_sector != fat_sector_size)
        return FAT_NO_FILESYSTEM;
    if (bs.number_of_fats != 1 && bs.number_of_fats != 2)
        return FAT_NO_FILESYSTEM;
    if (bs.root_entry_count % 16 != 0)
        return FAT_NO_FILESYSTEM;
    if (uint64_t(base) + bs.total_sectors > 0xFFFFFFFFull)
        return FAT_NO_FILESYSTEM;

    const uint8_t type = bs.fat_type;
    const uint32_t sectors_per_fat = bs.fat_size;
    const uint64_t entries = uint64_t(bs.cluster_count) + 2;
    volume->sectors_per_cluster = bs.sectors_per_cluster;
    volume->fat_count = bs.number_of_fats;
    volume->root_entries = bs.root_entry_count;
    volume->cluster_entries = uint32_t(entries);
    volume->sectors_per_fat = sectors_per_fat;
    volume->fat_start = base + bs.reserved_sector_count;
    volume->data_start = uint32_t(base + bs.first_data_sector);
    volume->dir_start = type == FS_FAT32 ? bs.root_cluster : volume->fat_start + sectors_per_fat * bs.number_of_fats;
    uint64_t end = uint64_t(base) + bs.total_sectors;
    const uint32_t held = current_disk->sector_count(volume->drive);
    if (held != 0 && held < end)
        end = held;
    // A volume whose data area starts past the end of what the drive holds has nothing to
    // read: its layout fields are damaged (or the image holds only its first sectors).
    if (uint64_t(volume->data_start) >= end)
        return FAT_NO_FILESYSTEM;
    volume->volume_end = uint32_t(end);
    if (!fat_copies_agree(volume, type))
        return FAT_NO_FILESYSTEM;
    return FAT_OK;
}

}  // namespace

uint8_t f_mount(fat_volume* volume)
{
    if (!volume)
        return FAT_NOT_ATTACHED;
    if (volume->fs_type != FS_NONE && volume->drive < current_disk->count()
        && !(current_disk->status(volume->drive) & DISK_STATUS_NOT_READY))
        return FAT_OK;

    volume->fs_type = FS_NONE;
    volume->window_sector = 0;
    for (fat_volume::read_ahead_s& block : volume->ahead)
        block = {};
    const volume_partition_s& map = current_disk->partition(0);
    volume->drive = map.disk_no > uint32_t(INT32_MAX) ? -1 : int(map.disk_no);
    if (volume->drive < 0)
        return FAT_NOT_READY;
    if (current_disk->status(volume->drive) & DISK_STATUS_NOT_READY)
        return FAT_NOT_READY;

    // A whole-disk file system has its boot sector at sector 0; a partitioned disk has a
    // master boot record there (0xAA55 without a FAT type text) and the volume at the
    // partition's start sector.
    uint32_t base = 0;
    fat_boot_sector_s bs;
    int boot = check_boot_sector(volume, 0, &bs);
    if ((map.partition_no != 0 && boot == 0) || boot == 1) {
        base = map.start_sector;
        boot = check_boot_sector(volume, base, &bs);
    }
    if (boot == 3)
        return FAT_DISK_ERROR;
    volume->boot_backup = 0;
    uint8_t main_sector[fat_sector_size];
    std::memcpy(main_sector, volume->window, sizeof main_sector);
    uint8_t result = FAT_NO_FILESYSTEM;
    if (boot == 0 && parse_fat_boot_sector(main_sector, &bs) == 0)
        result = mount_layout(volume, base, bs);
    if (result != FAT_OK) {
        // FAT32 keeps a copy of its boot sector in the reserved area: at the sector the
        // main one names (when that field still looks sound), else at sector 6. When the
        // main one fails its checks and the copy passes them, the copy describes the volume.
        const uint32_t named = byte_reader_c(main_sector, sizeof main_sector).le16(50);
        const uint32_t places[] = {named, named == fat_backup_boot_sector ? 0u : fat_backup_boot_sector};
        for (const uint32_t at : places) {
            if (at == 0 || at >= fat_max_backup_boot_sector)
                continue;
            fat_boot_sector_s copy;
            if (current_disk->read(volume->drive, volume->window, base + at, 1) != DISK_OK)
                continue;
            volume->window_sector = 0;
            if (parse_fat_boot_sector(volume->window, &copy) != 0 || copy.fat_type != FS_FAT32 ||
                copy.signature_word != fat_boot_signature)
                continue;
            if (mount_layout(volume, base, copy) == FAT_OK) {
                volume->boot_backup = at;
                bs = copy;
                result = FAT_OK;
                break;
            }
        }
    }
    volume->window_sector = 0;
    if (result != FAT_OK)
        return result;
    // A new mount makes every object opened on an earlier one stale (check_object).
    volume->mount_id = uint16_t(volume->mount_id + 1);
    volume->fs_type = bs.fat_type;
    return FAT_OK;
}

int load_window(fat_volume* volume, uint32_t sector)
{
    if (sector == volume->window_sector || sector == 0)
        return 0;
    fat_volume::read_ahead_s& block = volume->ahead[sector < volume->data_start ? 0 : 1];
    const bool held = block.count != 0 && sector >= block.first && sector - block.first < block.count;
    if (!held && sector >= block.single_until && sector < volume->volume_end) {
        // A jump reads one page; reading on from the end of the block doubles the size, so
        // a long directory is read in large blocks and a short one costs no more than a page.
        const bool onwards = block.count != 0 && sector == block.first + block.count;
        block.size = onwards ? std::min(fat_read_ahead_sectors, block.size * 2) : fat_read_ahead_first;
        const uint32_t count = std::min(block.size, volume->volume_end - sector);
        block.count = 0;
        if (fat_read_sectors(volume, block.bytes, sector, count) == 0) {
            block.first = sector;
            block.count = count;
        } else {
            block.single_until = sector + count;
        }
    }
    if (block.count != 0 && sector >= block.first && sector - block.first < block.count) {
        std::memcpy(volume->window, block.bytes + size_t(sector - block.first) * fat_sector_size, fat_sector_size);
    } else if (fat_read_sectors(volume, volume->window, sector, 1) != 0) {
        return 1;
    }
    volume->window_sector = sector;
    return 0;
}

uint32_t next_cluster(fat_volume* volume, uint32_t n)
{
    if (n < 2 || n >= volume->cluster_entries)
        return 1;
    switch (volume->fs_type) {
    case FS_FAT12: {
        // 12-bit entries packed in pairs into three bytes; an entry may straddle two
        // sectors, so each byte goes through the window on its own.
        const uint32_t offset = n + n / 2;
        if (load_window(volume, volume->fat_start + offset / fat_sector_size))
            return 0xFFFFFFFF;
        const uint32_t low = volume->window[offset % fat_sector_size];
        if (load_window(volume, volume->fat_start + (offset + 1) / fat_sector_size))
            return 0xFFFFFFFF;
        const uint32_t value = low | (uint32_t(volume->window[(offset + 1) % fat_sector_size]) << 8);
        return (n & 1) ? value >> 4 : value & 0xFFF;
    }
    case FS_FAT16: {
        const uint32_t offset = n * 2;
        if (load_window(volume, volume->fat_start + offset / fat_sector_size))
            return 0xFFFFFFFF;
        return byte_reader_c(volume->window, sizeof volume->window).le16(offset % fat_sector_size);
    }
    case FS_FAT32: {
        const uint32_t offset = n * 4;
        if (load_window(volume, volume->fat_start + offset / fat_sector_size))
            return 0xFFFFFFFF;
        return byte_reader_c(volume->window, sizeof volume->window).le32(offset % fat_sector_size) & 0x0FFFFFFF;
    }
    default:
        return 1;
    }
}

uint32_t cluster_to_sector(const fat_volume* volume, uint32_t n)
{
    if (n - 2 >= volume->cluster_entries - 2)
        return 0;
    return (n - 2) * volume->sectors_per_cluster + volume->data_start;
}

uint8_t f_readfile(fat_file* file, void* destination, uint32_t count, uint32_t* done, bool contiguous)
{
    *done = 0;
    uint8_t code = check_object(file->volume, file->mount_id);
    if (code != FAT_OK)
        return code;
    if (file->flags & FAT_FILE_ERROR)
        return FAT_INTERNAL_ERROR;
    if (!(file->flags & FAT_FILE_READ))
        return FAT_DENIED;
    fat_volume* volume = file->volume;
    if (file->position >= file->size)
        count = 0;
    else if (count > file->size - file->position)
        count = file->size - file->position;

    auto* out = static_cast<uint8_t*>(destination);
    const uint32_t cluster_mask = volume->sectors_per_cluster - 1u;
    while (count > 0) {
        const uint32_t sector_in_cluster = (file->position / fat_sector_size) & cluster_mask;
        if (file->position % fat_sector_size == 0 && sector_in_cluster == 0) {
            uint32_t cluster;
            if (file->position == 0)
                cluster = file->start_cluster;
            else if (contiguous)
                cluster = file->cluster + 1;
            else
                cluster = next_cluster(volume, file->cluster);
            if (cluster < 2) {
                file->flags |= FAT_FILE_ERROR;
                return FAT_INTERNAL_ERROR;
            }
            if (cluster == 0xFFFFFFFF) {
                file->flags |= FAT_FILE_ERROR;
                return FAT_DISK_ERROR;
            }
            file->cluster = cluster;
        }
        uint32_t sector = cluster_to_sector(volume, file->cluster);
        if (sector == 0) {
            file->flags |= FAT_FILE_ERROR;
            return FAT_INTERNAL_ERROR;
        }
        sector += sector_in_cluster;
        if (file->position % fat_sector_size == 0 && count >= fat_sector_size) {
            // Whole sectors go straight to the caller, at most to the end of this cluster.
            uint32_t n = count / fat_sector_size;
            if (n > volume->sectors_per_cluster - sector_in_cluster)
                n = volume->sectors_per_cluster - sector_in_cluster;
            if (fat_read_sectors(volume, out, sector, n) != 0) {
                // Keep every sector before the bad one: read them one by one.
                uint32_t good = 0;
                while (good < n && fat_read_sectors(volume, out + good * fat_sector_size, sector + good, 1) == 0)
                    ++good;
                file->position += good * fat_sector_size;
                *done += good * fat_sector_size;
                file->flags |= FAT_FILE_ERROR;
                return FAT_DISK_ERROR;
            }
            const uint32_t bytes = n * fat_sector_size;
            file->position += bytes;
            out += bytes;
            *done += bytes;
            count -= bytes;
            continue;
        }
        if (file->buffered_sector != sector) {
            if (fat_read_sectors(volume, file->buffer, sector, 1) != 0) {
                file->flags |= FAT_FILE_ERROR;
                return FAT_DISK_ERROR;
            }
            file->buffered_sector = sector;
        }
        const uint32_t offset = file->position % fat_sector_size;
        uint32_t n = fat_sector_size - offset;
        if (n > count)
            n = count;
        std::memcpy(out, file->buffer + offset, n);
        file->position += n;
        out += n;
        *done += n;
        count -= n;
    }
    return FAT_OK;
}
