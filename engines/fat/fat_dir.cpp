// SPDX-License-Identifier: GPL-3.0-or-later
// FAT reader, upper half: stepping through directories, deleted entries, long names,
// path lookup.
//
// The entries themselves are parsed by formats/fat/fat_dir_entry.h.
//
// Notes:
// - Deleted entries (first byte 0xE5) are returned with FAT_ATTR_DELETED; dot entries,
//   volume labels and long-name parts are skipped.
// - Deleting a file overwrites byte 0 of its long-name parts and of its short entry with
//   0xE5; the parts' characters and their checksum of the short name stay. A run of
//   deleted parts directly before a deleted short entry (last part first, as on disk) is
//   taken as its long name when the one value of its lost first byte that gives the
//   checksum is a byte a short name can start with; that value restores the short name's
//   first letter.
// - A directory is read by cluster chain; a chain that breaks (normal for a deleted
//   directory, whose clusters are free in the FAT) ends the listing with
//   FAT_INTERNAL_ERROR. The entry index is 16-bit, so no directory yields more than 65536
//   entries even when its chain loops.
#include "engines/fat/fat_dir.h"

#include "engines/fat/fat_tables.h"
#include "formats/fat/fat_dir_entry.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr uint32_t entries_per_sector = fat_sector_size / 32;
fat_dir_entry_s parsed_entry(const uint8_t* entry)
{
    fat_dir_entry_s e;
    parse_fat_dir_entry(std::span<const uint8_t>(entry, fat_dir_entry_bytes), &e);
    return e;
}

fat_lfn_part_s parsed_part(const uint8_t* entry)
{
    fat_lfn_part_s part;
    parse_fat_lfn_part(std::span<const uint8_t>(entry, fat_dir_entry_bytes), &part);
    return part;
}

uint32_t entry_cluster(const fat_volume* volume, const fat_dir_entry_s& entry)
{
    return entry.first_cluster(volume->fs_type == FS_FAT32);
}

const uint8_t* current_entry(const fat_dir* dir)
{
    return dir->volume->window + (dir->index % entries_per_sector) * 32;
}

uint8_t find_entry(fat_dir* dir)
{
    uint8_t code = dir_rewind(dir);
    if (code != FAT_OK)
        return code;
    fat_volume* volume = dir->volume;
    const bool lossy = dir->short_name_work[11] & FAT_NAME_LOSSY;
    uint8_t ord = 0xFF;
    uint8_t sum = 0xFF;
    do {
        if (load_window(volume, dir->sector))
            return FAT_DISK_ERROR;
        dir->entry = current_entry(dir);
        const fat_dir_entry_s e = parsed_entry(dir->entry);
        if (e.ends_directory())
            return FAT_NO_ENTRY;
        if (e.dot_entry() || e.volume_label()) {
            ord = 0xFF;
        } else if (e.long_name_part()) {
            const fat_lfn_part_s part = parsed_part(dir->entry);
            uint8_t b0 = part.sequence;
            if (part.last()) {
                sum = part.checksum;
                b0 &= 0xBF;
                ord = b0;
                dir->long_name_index = dir->index;
            }
            if (b0 == ord && sum == part.checksum && match_lfn_part(dir->long_name_work, part))
                --ord;
            else
                ord = 0xFF;
        } else {
            if (ord == 0 && sum == fat_short_name_checksum(e.name))
                return FAT_OK;
            if (!lossy && std::memcmp(e.name.data(), dir->short_name_work, 11) == 0)
                return FAT_OK;
            ord = 0xFF;
            dir->long_name_index = fat_no_long_name;
        }
        code = dir_step(dir);
    } while (code == FAT_OK);
    return code;
}

// Follows the path from the root. On success dir->entry is the named entry, or null when
// the path names the root itself.
uint8_t walk_path(fat_dir* dir, const char16_t* path)
{
    if (*path == u'/' || *path == u'\\')
        ++path;
    dir->start_cluster = 0;
    if (*path < 0x20) {
        const uint8_t code = dir_rewind(dir);
        dir->entry = nullptr;
        return code;
    }
    for (;;) {
        uint8_t code = parse_name(dir, &path);
        if (code != FAT_OK)
            return code;
        code = find_entry(dir);
        const bool last = dir->short_name_work[11] & FAT_NAME_LAST;
        if (code != FAT_OK)
            return (code == FAT_NO_ENTRY && !last) ? uint8_t(FAT_NO_PATH) : code;
        if (last)
            return FAT_OK;
        const fat_dir_entry_s found = parsed_entry(dir->entry);
        if (!found.directory())
            return FAT_NO_PATH;
        dir->start_cluster = entry_cluster(dir->volume, found);
    }
}

// A byte that may start a short name (besides those of 0x80 and above).
bool short_name_char(uint8_t c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c != 0 && std::strchr("!#$%&'()-@^_`{}~", char(c)) != nullptr;
}

}  // namespace

bool take_deleted_long_name(fat_dir* dir, const fat_dir_entry_s& entry)
{
    dir->restored_first = 0;
    const int parts = dir->deleted_part_count;
    if (parts == 0 || parts > fat_lfn_parts_max)
        return false;
    // The first byte whose checksum is the run's: exactly one byte gives it, and it must be
    // one a short name can start with (0xE5 is stored as 0x05).
    const uint8_t first = fat_short_name_first_byte(entry.name, dir->deleted_part_sum);
    if (first == 0 || first == fat_entry_deleted_mark || !(first >= 0x80 || first == 0x05 || short_name_char(first)))
        return false;
    // Part k (from 1) is the k-th before the short entry; only the last may end early, with
    // a 0 and 0xFFFF padding.
    char16_t* work = dir->long_name_work;
    int length = 0;
    for (int k = 1; k <= parts; ++k) {
        const char16_t* units = dir->deleted_parts[parts - k];
        bool ended = false;
        for (int u = 0; u < 13; ++u) {
            if (ended) {
                if (units[u] != 0xFFFF)
                    return false;
            } else if (units[u] == 0) {
                if (k != parts)
                    return false;
                ended = true;
            } else {
                if (length >= fat_lfn_max)
                    return false;
                work[length++] = units[u];
            }
        }
    }
    if (length == 0)
        return false;
    work[length] = 0;
    dir->restored_first = first;
    dir->long_name_index = dir->deleted_part_index;
    return true;
}

bool collect_lfn_part(char16_t* work, const fat_lfn_part_s& part)
{
    uint32_t i = (uint32_t(part.number()) - 1) * 13;
    bool ended = false;
    for (const char16_t unit : part.units) {
        if (!ended) {
            if (i >= fat_lfn_max)
                return false;
            work[i++] = unit;
            ended = unit == 0;
        } else if (unit != 0xFFFF) {
            return false;
        }
    }
    if (part.last()) {
        if (i >= fat_lfn_max)
            return false;
        work[i] = 0;
    }
    return true;
}

bool match_lfn_part(const char16_t* name, const fat_lfn_part_s& part)
{
    uint32_t i = (uint32_t(part.number()) - 1) * 13;
    bool ended = false;
    for (const char16_t unit : part.units) {
        if (!ended) {
            if (i >= fat_lfn_max || unicode_upper(unit) != unicode_upper(name[i]))
                return false;
            ++i;
            ended = unit == 0;
        } else if (unit != 0xFFFF) {
            return false;
        }
    }
    // The last part must end the name: nothing of the component may remain.
    if (part.last() && !ended && name[i] != 0)
        return false;
    return true;
}

uint8_t dir_rewind(fat_dir* dir)
{
    fat_volume* volume = dir->volume;
    dir->index = 0;
    dir->deleted_part_count = 0;
    dir->restored_first = 0;
    uint32_t cluster = dir->start_cluster;
    if (cluster == 1 || cluster >= volume->cluster_entries)
        return FAT_INTERNAL_ERROR;
    if (cluster == 0 && volume->fs_type == FS_FAT32)
        cluster = volume->dir_start;
    dir->pending = FAT_OK;
    if (cluster == 0) {
        dir->cluster = 0;
        if (volume->root_entries == 0)
            return FAT_INTERNAL_ERROR;
        dir->sector = volume->dir_start;
    } else {
        // The FAT32 root cluster comes from the boot sector and is checked here like any
        // other cluster number.
        if (cluster < 2 || cluster >= volume->cluster_entries)
            return FAT_INTERNAL_ERROR;
        dir->cluster = cluster;
        dir->sector = cluster_to_sector(volume, cluster);
    }
    dir->entry = volume->window;
    return FAT_OK;
}

bool cluster_starts_directory(fat_volume* volume, uint32_t cluster, uint32_t* parent)
{
    const uint32_t first = cluster_to_sector(volume, cluster);
    if (first == 0 || load_window(volume, first))
        return false;
    const fat_dir_entry_s dot = parsed_entry(volume->window);
    const fat_dir_entry_s dotdot = parsed_entry(volume->window + fat_dir_entry_bytes);
    if (std::memcmp(dot.name.data(), ".          ", 11) != 0 || std::memcmp(dotdot.name.data(), "..         ", 11) != 0)
        return false;
    if (!dot.directory() || !dotdot.directory())
        return false;
    if (entry_cluster(volume, dot) != cluster)
        return false;
    *parent = entry_cluster(volume, dotdot);
    return true;
}

bool cluster_continues_directory(fat_volume* volume, uint32_t cluster)
{
    const uint32_t first = cluster_to_sector(volume, cluster);
    if (first == 0)
        return false;
    for (uint32_t s = 0; s < volume->sectors_per_cluster; ++s) {
        if (load_window(volume, first + s))
            return false;
        for (uint32_t k = 0; k < entries_per_sector; ++k) {
            const fat_dir_entry_s e = parsed_entry(volume->window + k * fat_dir_entry_bytes);
            if (e.ends_directory())
                return s != 0 || k != 0;  // the folder's end, after at least one entry
            const uint8_t a = e.attributes;
            if (a == fat_entry_attr_long_name || (e.deleted() && (a & 0x3F) == fat_entry_attr_long_name)) {
                // A long-name part keeps 0 where a short entry has its low cluster.
                if (e.cluster_low != 0)
                    return false;
                continue;
            }
            if (a & 0xC0)
                return false;
            for (int i = 0; i < 11; ++i) {
                const uint8_t c = e.name[size_t(i)];
                if (i == 0 && (c == fat_entry_deleted_mark || c == 0x05))
                    continue;
                // "." is no short-name character: a "." entry starts another folder.
                if (c < 0x20 || std::strchr("\"*+,./:;<=>?[\\]|", char(c)) != nullptr)
                    return false;
            }
        }
    }
    return true;
}

uint8_t dir_step(fat_dir* dir)
{
    fat_volume* volume = dir->volume;
    const uint16_t i = uint16_t(dir->index + 1);
    if (i == 0 || dir->sector == 0)
        return FAT_NO_ENTRY;
    if (i % entries_per_sector == 0) {
        if (dir->cluster == 0) {
            // The fixed root table of FAT12/16 is root_entries long.
            if (i >= volume->root_entries)
                return FAT_NO_ENTRY;
            ++dir->sector;
        } else if (((i / entries_per_sector) & (volume->sectors_per_cluster - 1u)) == 0) {
            uint32_t next = next_cluster(volume, dir->cluster);
            if (next == 0xFFFFFFFF)
                return FAT_DISK_ERROR;
            if (next == 0 && dir->contiguous_budget > 0) {
                // A deleted folder whose chain is gone: the following cluster, when it is
                // free and still holds entries of a folder.
                next = dir->cluster + 1;
                --dir->contiguous_budget;
                if (next >= volume->cluster_entries || next_cluster(volume, next) != 0
                    || !cluster_continues_directory(volume, next))
                    return FAT_NO_ENTRY;
            }
            if (next <= 1)
                return FAT_INTERNAL_ERROR;
            if (next >= volume->cluster_entries)
                return FAT_NO_ENTRY;
            dir->cluster = next;
            dir->sector = cluster_to_sector(volume, next);
        } else {
            ++dir->sector;
        }
    }
    dir->index = i;
    dir->entry = volume->window + (i % entries_per_sector) * 32;
    return FAT_OK;
}

uint8_t read_entry(fat_dir* dir)
{
    fat_volume* volume = dir->volume;
    uint8_t ord = 0xFF;
    uint8_t sum = 0xFF;
    uint8_t code = FAT_NO_ENTRY;
    while (dir->sector != 0) {
        if (load_window(volume, dir->sector)) {
            code = FAT_DISK_ERROR;
            break;
        }
        dir->entry = current_entry(dir);
        const fat_dir_entry_s e = parsed_entry(dir->entry);
        if (e.ends_directory()) {
            dir->sector = 0;
            return FAT_NO_ENTRY;
        }
        bool valid = true;
        dir->deleted = 0;
        if (e.deleted() && e.long_name_part()) {
            // A deleted long-name part: kept in the run, never returned.
            const fat_lfn_part_s part = parsed_part(dir->entry);
            if (dir->deleted_part_count == 0 || dir->deleted_part_count == 0xFF || part.checksum != dir->deleted_part_sum) {
                dir->deleted_part_count = 0;
                dir->deleted_part_sum = part.checksum;
                dir->deleted_part_index = dir->index;
            }
            if (dir->deleted_part_count < fat_lfn_parts_max) {
                std::copy(part.units.begin(), part.units.end(), dir->deleted_parts[dir->deleted_part_count]);
                ++dir->deleted_part_count;
            } else {
                dir->deleted_part_count = 0xFF;
            }
            ord = 0xFF;
            code = dir_step(dir);
            if (code != FAT_OK)
                break;
            continue;
        }
        const uint8_t run = dir->deleted_part_count;
        dir->deleted_part_count = 0;
        if (e.deleted())
            dir->deleted = 1;
        else if (e.dot_entry())
            valid = false;  // "." and ".." are never returned
        if (valid && e.volume_label())
            valid = false;
        if (valid && e.long_name_part()) {
            const fat_lfn_part_s part = parsed_part(dir->entry);
            if (part.last()) {
                sum = part.checksum;
                ord = part.sequence & 0xBF;
                dir->long_name_index = dir->index;
            } else if (part.sequence != ord) {
                valid = false;
            }
            if (valid && (sum != part.checksum || !collect_lfn_part(dir->long_name_work, part)))
                valid = false;
            if (valid)
                --ord;
        } else if (valid) {
            // A short entry: its long name counts only when the run ended right before it
            // and carries this entry's checksum.
            dir->restored_first = 0;
            if (dir->deleted) {
                dir->deleted_part_count = run;
                if (!take_deleted_long_name(dir, e))
                    dir->long_name_index = fat_no_long_name;
                dir->deleted_part_count = 0;
            } else if (!(ord == 0 && sum == fat_short_name_checksum(e.name))) {
                dir->long_name_index = fat_no_long_name;
            }
            return FAT_OK;
        }
        if (!valid)
            ord = 0xFF;
        code = dir_step(dir);
        if (code != FAT_OK)
            break;
    }
    dir->sector = 0;
    return code;
}

void entry_to_info(const fat_dir* dir, fat_entry_info* info)
{
    info->short_name[0] = 0;
    if (info->long_name && info->long_name_capacity)
        info->long_name[0] = 0;
    if (dir->sector == 0)
        return;
    const fat_dir_entry_s e = parsed_entry(current_entry(dir));
    if (dir->deleted && dir->restored_first) {
        std::array<uint8_t, 11> name = e.name;
        name[0] = dir->restored_first;
        decode_short_name(name.data(), e.case_flags, false, info->short_name, dir->volume->code_page);
    } else {
        decode_short_name(e.name.data(), e.case_flags, dir->deleted, info->short_name, dir->volume->code_page);
    }
    info->first_known = !dir->deleted || dir->restored_first != 0;
    info->attributes = uint8_t(e.attributes | (dir->deleted ? FAT_ATTR_DELETED : 0));
    info->start_cluster = entry_cluster(dir->volume, e);
    info->size = e.size;
    info->write_date = e.write_date;
    info->write_time = e.write_time;
    info->create_date = e.create_date;
    info->create_time = e.create_time;
    if (info->long_name && info->long_name_capacity && dir->long_name_index != fat_no_long_name) {
        uint32_t n = 0;
        while (dir->long_name_work[n] && n < info->long_name_capacity - 1 && n < uint32_t(fat_lfn_max)) {
            info->long_name[n] = dir->long_name_work[n];
            ++n;
        }
        if (dir->long_name_work[n] != 0)
            n = 0;  // does not fit: no long name rather than a cut one
        info->long_name[n] = 0;
        if (n > 0)
            info->first_known = true;
    }
}

uint8_t f_opendir(fat_dir* dir, fat_volume* volume, const char16_t* path)
{
    if (!path)
        path = u"";
    uint8_t code = f_mount(volume);
    dir->volume = volume;
    if (code == FAT_OK) {
        dir->mount_id = volume->mount_id;
        code = walk_path(dir, path);
        if (code == FAT_OK && dir->entry) {
            const fat_dir_entry_s found = parsed_entry(dir->entry);
            if (found.directory())
                dir->start_cluster = entry_cluster(volume, found);
            else
                code = FAT_NO_PATH;
        }
        if (code == FAT_OK)
            code = dir_rewind(dir);
        if (code == FAT_NO_ENTRY)
            code = FAT_NO_PATH;
    }
    if (code != FAT_OK)
        dir->volume = nullptr;
    return code;
}

uint8_t f_readdir(fat_dir* dir, fat_entry_info* info)
{
    uint8_t code = check_object(dir->volume, dir->mount_id);
    if (code != FAT_OK)
        return code;
    if (!info)
        return dir_rewind(dir);
    if (dir->pending != FAT_OK) {
        code = dir->pending;
        dir->pending = FAT_OK;
        dir->sector = 0;
        return code;
    }
    code = read_entry(dir);
    if (code == FAT_NO_ENTRY) {
        entry_to_info(dir, info);  // sector is 0: empty names
        return FAT_OK;
    }
    if (code != FAT_OK)
        return code;
    entry_to_info(dir, info);
    code = dir_step(dir);
    if (code != FAT_OK) {
        // The entry is delivered in any case; a broken chain behind it ends the listing
        // with the next call, so the last entry of a deleted directory's first cluster is
        // not lost.
        if (code != FAT_NO_ENTRY)
            dir->pending = code;
        dir->sector = 0;
    }
    return FAT_OK;
}
