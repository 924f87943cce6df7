// SPDX-License-Identifier: GPL-3.0-or-later
// The FAT quick-scan engine.
//
// Notes:
// - Reads the volume through the program's own FAT reader (fat_volume / fat_dir), which
//   returns deleted entries. Every directory is walked, live or deleted; every directory
//   and every deleted file is kept, keyed by its start cluster. Deleted empty files (start
//   cluster 0) are kept too, and so is each of two files that give the same start cluster
//   (one deleted file's clusters reused by a later one): such files get keys of their own
//   above every cluster number. Live files are not kept, except that every entry below a
//   deleted directory counts as deleted, so the live files of a folder deleted by marking
//   only its own entry are kept.
// - A deleted directory's cluster chain is gone from the FAT: after its first cluster the
//   following clusters are read while they are free and still parse as entries of a folder
//   (every entry valid or free, no "." entry at their start), at most fat_deleted_dir_budget
//   of them, the same contiguity rule the file contents use. A directory that cannot be
//   read ends its own listing only; the walk goes on with its siblings.
// - Each directory cluster is walked at most once (a key already in the store is never
//   descended into) and the walk stops descending at max_depth, so directories that
//   contain themselves or each other cannot make it loop.
// - A stored entry is never moved below itself: on a damaged volume a directory entry can
//   name a directory that encloses it, and re-parenting would cut that subtree off the tree.
// - A deleted file larger than the volume's data area is not kept: no such file fitted.
// - Deleted files are written out as one contiguous run of clusters from their start
//   cluster (their chain is free in the FAT); a fragmented deleted file comes back with
//   wrong content past its first fragment. Live files (below deleted directories they are
//   kept too) follow the same rule.
// - extract_to() checks every read: a file that ends short of its size (a read error, a
//   broken chain, the end of the volume) is a failed file, with what could be read written.
// - The volume object belongs to the engine; trace lines go to the engine's trace sink.
#include "engines/fat/fat_recovery.h"

#include "platform/exact_io.h"

#include <QHash>
#include <QPair>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

constexpr int long_name_units = 512;
constexpr int node_name_max = 259;

}  // namespace

qint64 fat_time_to_epoch(quint16 date, quint16 time)
{
    const int month = (date >> 5) & 15;
    const int day = date & 31;
    const int hour = (time >> 11) & 31;
    const int minute = (time >> 5) & 63;
    const int second = (time & 31) * 2;
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return 0;
    // Local midnight of each date is converted once per thread (mktime consults the time
    // zone files on every call); without daylight saving the time of day simply adds on.
    thread_local QHash<quint16, qint64> midnight;
    auto it = midnight.constFind(date);
    if (it == midnight.constEnd()) {
        struct tm tm = {};
        tm.tm_year = 80 + (date >> 9);
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_isdst = 0;
        const time_t t = mktime(&tm);
        it = midnight.insert(date, t == time_t(-1) ? qint64(-1) : qint64(t));
    }
    if (*it == -1)
        return 0;
    return *it + hour * 3600 + minute * 60 + second;
}

fat_recovery_c::fat_recovery_c(QObject* parent) : recovery_base_c(parent) {}

fat_recovery_c::~fat_recovery_c()
{
    if (isRunning()) {
        control.state = STATE_ABANDONED;
        wait();
    }
}

void fat_recovery_c::set_volume(const volume_item_s& value) { volume = value; }

bool fat_recovery_c::set_code_page(int code_page)
{
    if (!fat_code_page_supported(code_page))
        return false;
    fat.code_page = uint16_t(code_page);
    return true;
}
double fat_recovery_c::progress() { return control.progress; }
void fat_recovery_c::set_progress(double value) { control.progress = value; }
void fat_recovery_c::set_state(int value) { control.state = value; }
int fat_recovery_c::state() { return control.state; }
int fat_recovery_c::is_paused() { return control.paused; }
void fat_recovery_c::set_paused(int value) { control.paused = value; }
qint64 fat_recovery_c::scanned_count() { return control.scanned; }
qint64 fat_recovery_c::found_count() { return control.found; }

void fat_recovery_c::reset()
{
    control.clear();
    nodes.clear();
    directory_clusters.clear();
    next_aside_key = aside_key_first;
    boot_backup = 0;
}

scan_notice_s fat_recovery_c::notice() const
{
    scan_notice_s notice;
    if (boot_backup != 0)
        notice.notes.append(QStringLiteral("The FAT32 boot sector is damaged; the volume was read through its backup "
                                           "boot sector (sector %1).")
                                .arg(boot_backup));
    return notice;
}

void fat_recovery_c::run()
{
    reset();
    QString name = volume.volume_name;
    if (name.endsWith(u'\\'))
        name.chop(1);
    bound = fat_disk().bind(name) == 0;
    f_unmount(&fat);
    if (bound) {
        trace("Start Fat Scan.");
        // A root that cannot be opened is a volume that was not read at all (no FAT boot
        // sector, or one whose fields do not fit together or the drive).
        bound = walk_directory(u"/", 0, 0, 0) == 0;
        boot_backup = bound ? fat.boot_backup : 0;
        if (boot_backup != 0)
            trace("FAT32 boot sector damaged: using the backup boot sector at sector %u.", boot_backup);
        if (bound && control.state == STATE_RUNNING)
            find_orphan_folders();
    }

    fat_node root;
    root.attr = FAT_ATTR_DIRECTORY;
    nodes.insert(0, root);
    link_children(nodes, [](quint32 key, const fat_node& node) { return key == 0 && node.parent == 0; });
    mark_ancestors(nodes, [](const fat_node& node) { return !(node.attr & FAT_ATTR_DIRECTORY); });
}

int fat_recovery_c::walk_directory(const char16_t* path, quint32 parent, quint8 under_deleted, int depth)
{
    fat_dir dir;
    if (path) {
        if (f_opendir(&dir, &fat, path) != FAT_OK) {
            trace("f_opendir failed 1.");
            return -1;
        }
    } else {
        if (f_opendir(&dir, &fat, u"/") != FAT_OK) {
            trace("f_opendir failed 2.");
            return -1;
        }
        dir.start_cluster = parent;
        dir.cluster = parent;
        if (f_readdir(&dir, nullptr) != FAT_OK)
            return 0;
        // A deleted folder (or one below it) is read past a chain the FAT no longer has,
        // and only while its first cluster is still its own: overwritten, it would list
        // another file's bytes as entries.
        if (under_deleted) {
            uint32_t dotdot = 0;
            if (!cluster_starts_directory(&fat, parent, &dotdot))
                return 0;
            dir.contiguous_budget = fat_deleted_dir_budget;
        }
    }

    char16_t long_name[long_name_units];
    fat_entry_info info;
    info.long_name = long_name;
    info.long_name_capacity = long_name_units;
    while (hold_while_paused()) {
        // Progress rises over the first 2000 entries read, then holds at 0.99.
        const double p = double(control.scanned.load()) / 2000.0;
        const qint64 count = ++control.scanned;
        if (tracing())
            trace("file count:%d", int(count));
        control.progress = p > 1.0 ? 0.99 : p;

        if (dir.cluster != 0)
            directory_clusters.insert(dir.cluster);
        if (f_readdir(&dir, &info) != FAT_OK) {
            trace("f_readdir failed 1.");
            return 0;
        }
        if (info.short_name[0] == 0)
            return 0;
        if (info.short_name[0] == u'.')
            continue;
        // Below a deleted directory every entry counts as deleted: a system that deletes a
        // folder by marking only its own entry leaves the files inside it looking live,
        // and they are exactly what the user wants back.
        const uint8_t attributes = uint8_t(info.attributes | (under_deleted ? FAT_ATTR_DELETED : 0));
        if (!(attributes & (FAT_ATTR_DIRECTORY | FAT_ATTR_DELETED)))
            continue;
        // An entry without a cluster is an empty file: a deleted one is kept (its name can
        // matter; recovering it writes an empty file). A folder or a file with a size but
        // no cluster is damage and names nothing to read.
        if (info.start_cluster == 0 && ((attributes & FAT_ATTR_DIRECTORY) || info.size != 0))
            continue;

        bool descend = false;
        keep_entry(info, long_name, parent, under_deleted, &descend);
        if (descend && depth + 1 < max_depth) {
            const quint8 below = (under_deleted || (info.attributes & FAT_ATTR_DELETED)) ? 1 : 0;
            walk_directory(nullptr, info.start_cluster, below, depth + 1);
        }
    }
    return 0;
}

bool fat_recovery_c::hold_while_paused()
{
    while (control.paused) {
        if (control.state != STATE_RUNNING)
            return false;
        QThread::msleep(100);
    }
    return control.state == STATE_RUNNING;
}

void fat_recovery_c::find_orphan_folders()
{
    // One pass over the clusters the FAT marks free, in runs read at once: a free cluster
    // that starts with "." and ".." and that no folder walk reached is the first cluster of
    // a folder whose own entry is gone or overwritten.
    QList<QPair<quint32, quint32>> found;  // folder cluster, ".." cluster
    const uint32_t spc = fat.sectors_per_cluster;
    const uint32_t run_max = spc == 0 ? 0 : (transfer_buffer_size / fat_sector_size) / spc;
    static thread_local uint8_t buffer[transfer_buffer_size];
    uint32_t c = 2;
    // Pause holds this pass as well: on a large disk it reads every free cluster.
    while (c < fat.cluster_entries && run_max > 0 && hold_while_paused()) {
        if (next_cluster(&fat, c) != 0) {
            ++c;
            continue;
        }
        const uint32_t sector = cluster_to_sector(&fat, c);
        // A sparse image's holes read as zeros, and no folder starts in zeros: go on at the
        // first cluster that holds data. A mostly empty volume is then passed in a few
        // steps instead of being read whole.
        if (sector != 0) {
            const uint32_t data = fat_next_data(&fat, sector);
            if (data > sector) {
                const uint64_t skip = uint64_t(data - sector) / spc;
                if (skip > 0) {
                    c = uint32_t(std::min<uint64_t>(uint64_t(c) + skip, fat.cluster_entries));
                    continue;
                }
            }
        }
        uint32_t n = 1;
        while (n < run_max && c + n < fat.cluster_entries && next_cluster(&fat, c + n) == 0)
            ++n;
        if (sector != 0 && fat_read_sectors(&fat, buffer, sector, n * spc) == 0) {
            for (uint32_t k = 0; k < n; ++k) {
                const uint8_t* e = buffer + size_t(k) * spc * fat_sector_size;
                if (std::memcmp(e, ".          ", 11) != 0 || std::memcmp(e + 32, "..         ", 11) != 0)
                    continue;
                uint32_t dotdot = 0;
                const uint32_t cluster = c + k;
                // A deleted file may still name this cluster as its first: the folder was
                // made there after the file was deleted, and is the newer of the two.
                if (!directory_clusters.contains(cluster) && !holds_directory(cluster)
                    && cluster_starts_directory(&fat, cluster, &dotdot))
                    found.append({cluster, dotdot});
            }
        }
        c += n;
    }
    if (found.isEmpty())
        return;
    fat_node orphans;
    orphans.cluster = orphan_key;
    orphans.attr = FAT_ATTR_DIRECTORY | FAT_ATTR_DELETED;
    orphans.under_deleted = 1;
    orphans.name = QStringLiteral("$OrphanFiles");
    nodes.insert(orphan_key, orphans);
    for (const auto& [cluster, dotdot] : found) {
        if (holds_directory(cluster) || control.state != STATE_RUNNING)
            continue;  // reached meanwhile through another orphan folder
        // The folder keeps the cluster's key, as the entries found in it name it by that
        // cluster; a deleted file whose first cluster it was is kept under a key of its own.
        const auto file = nodes.constFind(cluster);
        if (file != nodes.constEnd()) {
            const fat_node moved = *file;
            nodes.remove(cluster);
            keep_file_aside(moved);
            --control.found;  // moved, not found again
        }
        // Re-attached to its parent when the walk kept that folder; else under $OrphanFiles.
        const auto up = nodes.constFind(dotdot);
        const bool parent_known = dotdot != 0 && up != nodes.constEnd() && (up->attr & FAT_ATTR_DIRECTORY);
        fat_node node;
        node.cluster = cluster;
        node.parent = parent_known ? dotdot : orphan_key;
        node.attr = FAT_ATTR_DIRECTORY | FAT_ATTR_DELETED;
        node.under_deleted = 1;
        node.name = QStringLiteral("Folder%1").arg(cluster);
        nodes.insert(cluster, node);
        ++control.found;
        walk_directory(nullptr, cluster, 1, 1);
    }
}

bool fat_recovery_c::holds_directory(quint32 key) const
{
    const auto it = nodes.constFind(key);
    return it != nodes.constEnd() && (it->attr & FAT_ATTR_DIRECTORY);
}

bool fat_recovery_c::lies_below(quint32 directory, quint32 key) const
{
    // Walks up from directory; the step bound ends a parent chain that loops.
    quint32 at = directory;
    for (qsizetype steps = 0; steps <= nodes.size() && at != 0; ++steps) {
        if (at == key)
            return true;
        auto it = nodes.constFind(at);
        if (it == nodes.constEnd())
            return false;
        at = it->parent;
    }
    return false;
}

void fat_recovery_c::keep_entry(const fat_entry_info& info, const char16_t* long_name, quint32 parent,
                                quint8 under_deleted, bool* descend)
{
    fat_node node;
    node.cluster = info.start_cluster;
    node.parent = parent;
    node.size = info.size;
    node.attr = info.attributes;
    node.under_deleted = under_deleted;
    node.own_deleted = (info.attributes & FAT_ATTR_DELETED) != 0 ? 1 : 0;
    const char16_t* shown = long_name[0] ? long_name : info.short_name;
    qsizetype length = 0;
    while (length < node_name_max && shown[length])
        ++length;
    node.name = QString::fromUtf16(shown, length);
    if (under_deleted)
        node.attr |= FAT_ATTR_DELETED;
    // "#" stands where the first character is lost and nothing restored it.
    if (!info.first_known && !node.name.isEmpty())
        node.name[0] = u'#';
    node.mtime = fat_time_to_epoch(info.write_date, info.write_time);
    node.ctime = fat_time_to_epoch(info.create_date, info.create_time);

    const bool is_dir = node.attr & FAT_ATTR_DIRECTORY;
    const bool is_deleted = node.attr & FAT_ATTR_DELETED;
    // A file larger than the whole data area never fitted on this volume: its entry is
    // damaged (or not an entry at all), and writing it out would fill the output disk
    // with whatever follows its start cluster.
    if (is_deleted && !is_dir && fat.cluster_entries > 2 &&
        uint64_t(node.size) > uint64_t(fat.cluster_entries - 2) * fat.sectors_per_cluster * fat_sector_size)
        return;
    // An empty file has no cluster of its own to be keyed by.
    if (node.cluster == 0) {
        *descend = false;
        keep_file_aside(node);
        return;
    }
    auto it = nodes.find(node.cluster);
    if (it == nodes.end()) {
        nodes.insert(node.cluster, node);
        ++control.found;
        *descend = is_dir;
        return;
    }
    // The key is taken. Files are never parents, so two files with one first cluster (a
    // deleted file whose clusters a later one reused, or a file and a folder) are both
    // kept: one of them under a key of its own. Only the folder keeps the cluster's key,
    // as the entries found in it name it by that cluster.
    *descend = false;
    fat_node& stored = *it;
    const bool stored_dir = stored.attr & FAT_ATTR_DIRECTORY;
    if (!is_dir) {
        keep_file_aside(node);
        return;
    }
    if (!stored_dir) {
        if (lies_below(parent, node.cluster))
            return;  // damage: a folder that would enclose itself
        keep_file_aside(stored);
        stored = node;
        *descend = true;
        return;
    }
    // Two folders on one cluster: one walk of its entries, under the folder the store keeps.
    bool replace;
    if (stored.under_deleted == 0 && node.under_deleted == 1)
        replace = false;
    else if (is_deleted)
        replace = (stored.attr & FAT_ATTR_DELETED) && node.ctime > stored.ctime;
    else
        replace = true;  // a live directory always wins
    if (replace && lies_below(parent, node.cluster))
        replace = false;
    if (replace)
        stored = node;
}

void fat_recovery_c::keep_file_aside(const fat_node& node)
{
    // Keys above every cluster number a FAT32 volume can have (28 bits) and below none of
    // them; bounded by the entries a scan can read, far fewer than the range holds.
    if (next_aside_key == 0)
        return;  // the range is used up: a volume this damaged loses the rest of them
    nodes.insert(next_aside_key, node);
    ++control.found;
    ++next_aside_key;
}

int fat_recovery_c::extract_to(quint64 id, int fd)
{
    auto it = nodes.constFind(quint32(id));
    if (it == nodes.constEnd() || it.key() == 0)
        return -1;
    fat_file file;
    file.volume = &fat;
    file.mount_id = fat.mount_id;
    file.flags = FAT_FILE_READ;
    file.size = it->size;
    file.start_cluster = it->cluster;
    const bool contiguous = it->attr & FAT_ATTR_DELETED;

    uint8_t buffer[65536];
    uint32_t total = 0;
    while (total < file.size) {
        uint32_t done = 0;
        const uint8_t code = f_readfile(&file, buffer, sizeof buffer, &done, contiguous);
        // What was read before a failure is still written: it is what the volume holds.
        if (done > 0 && platform::write_all(fd, buffer, done) != 0)
            return -1;
        total += done;
        if (code != FAT_OK)
            return -1;  // a read error or a broken chain: the file is short, and failed
        if (done == 0)
            break;
    }
    return total == file.size ? 0 : -1;
}

file_verdict_s fat_recovery_c::condition_of(quint64 id)
{
    file_verdict_s verdict;
    const auto it = nodes.constFind(quint32(id));
    if (it == nodes.constEnd() || it.key() == 0 || fat.fs_type == FS_NONE || fat.cluster_entries < 3)
        return verdict;
    const quint64 cluster_bytes = quint64(fat.sectors_per_cluster) * fat_sector_size;
    if (cluster_bytes == 0)
        return verdict;
    if (it->size == 0) {
        verdict.condition = CONDITION_GOOD;
        verdict.reason = REASON_EMPTY;
        return verdict;
    }
    const quint64 count = (quint64(it->size) + cluster_bytes - 1) / cluster_bytes;
    const quint32 first = it->cluster;
    const quint64 highest = fat.cluster_entries - 1;
    const quint32 bad_read = 0xFFFFFFFF;
    if (!it->own_deleted && first >= 2 && first <= highest) {
        // A live entry inside a deleted folder: its chain is still its own while the table
        // links its clusters one after the other, as extract_to reads them.
        const quint32 head = next_cluster(&fat, first);
        if (head == bad_read) {
            verdict.reason = REASON_TABLE_UNREADABLE;
            return verdict;
        }
        if (head != 0) {
            quint64 broken = 0;
            for (quint64 i = 0; i + 1 < count && first + i + 1 <= highest; ++i) {
                const quint32 next = next_cluster(&fat, quint32(first + i));
                if (next == bad_read) {
                    verdict.reason = REASON_TABLE_UNREADABLE;
                    return verdict;
                }
                broken += next != first + i + 1 ? 1 : 0;
            }
            if (broken == 0 && first + count - 1 <= highest) {
                verdict.condition = CONDITION_GOOD;
                verdict.reason = REASON_CHAIN_ALLOCATED;
                verdict.a = first;
                verdict.b = first + (count > 0 ? count - 1 : 0);
            } else {
                verdict.condition = CONDITION_PARTIAL;
                verdict.reason = REASON_CLUSTERS_USED;
                verdict.a = broken;
                verdict.b = count;
            }
            return verdict;
        }
    }
    // A deleted file is read as one run from its first cluster: each cluster of the run
    // that the table gives to a file now is lost to it.
    return judge_cluster_run(first, count, 2, highest, [this](quint64 cluster) {
        const quint32 value = next_cluster(&fat, quint32(cluster));
        if (value == bad_read)
            return -1;
        return value == 0 ? 0 : 1;
    });
}

int fat_recovery_c::path_of(quint64 id, QString* out)
{
    return tree_path_of(volume.root_path, 0, quint32(id), [this](quint64 key, quint64* parent, QString* name) {
        const auto it = nodes.constFind(quint32(key));
        if (it == nodes.constEnd() || quint64(it.key()) != key)
            return false;
        *parent = it->parent;
        *name = it->name;
        return true;
    }, out);
}
