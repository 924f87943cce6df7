// SPDX-License-Identifier: GPL-3.0-or-later
// The exFAT quick-scan engine.
//
// Notes:
// - The volume is opened read-only by its disk's place in the drive order and its
//   partition number (0: a whole-disk file system), as the NTFS library opens its volumes.
//   The layout comes from the main boot region, or from the backup at sector 12 when the
//   main one is damaged.
// - Every directory is walked, live or deleted; every directory and every deleted entry
//   set is kept, keyed by the volume position of its file entry (so empty files, which
//   have no cluster, are kept too). Below a deleted directory every entry counts as
//   deleted, as on FAT: a folder removed by marking only its own entry leaves its files
//   looking live. Live files elsewhere are not kept.
// - exFAT keeps the whole name in a deleted set: names are shown as they are.
// - A set whose checksum does not match is kept when its stream extension and name parse,
//   and traced as damaged; a set cut by the directory's end (or by a new set written over
//   its tail) is kept with the name it has so far.
// - Content: a NoFatChain file is contiguous and comes back exactly. A file that used the
//   FAT chain is followed through the FAT while the chain is intact (every link in the
//   heap, no cluster twice, as many clusters as its length needs), else read as one
//   contiguous run from its first cluster, the same rule as the FAT engine's. Data past
//   the valid data length reads as zeros, as the file system itself answers it. Stored
//   data that cannot be read (a read error, the device's end) ends the written file there
//   and fails the write: never zeros presented as data.
// - Directories are walked at most once each (by first cluster) and no deeper than
//   max_depth; a directory is read up to the format's 256 MiB limit.
#include "engines/exfat/exfat_recovery.h"

#include "platform/exact_io.h"
#include "platform/volumes.h"

#include <QByteArray>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The volume byte offset of byte `at` of the data the runs hold.
uint64_t position_in_runs(const exfat_boot_sector_s& boot, const std::vector<exfat_run_s>& runs, uint64_t at)
{
    for (const exfat_run_s& run : runs) {
        const uint64_t bytes = uint64_t(run.count) * boot.bytes_per_cluster;
        if (at < bytes)
            return boot.cluster_offset(run.first) + at;
        at -= bytes;
    }
    return 0;
}

}  // namespace

qint64 exfat_time_to_epoch(const exfat_time_s& time)
{
    exfat_calendar_s fields;
    if (exfat_time_fields(time, &fields) != 0)
        return 0;
    bool utc = false;
    const int64_t seconds = exfat_calendar_seconds(fields, &utc);
    if (utc)
        return seconds;
    struct tm tm = {};
    tm.tm_year = fields.year - 1900;
    tm.tm_mon = fields.month - 1;
    tm.tm_mday = fields.day;
    tm.tm_hour = fields.hour;
    tm.tm_min = fields.minute;
    tm.tm_sec = fields.second;
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    return t == time_t(-1) ? 0 : qint64(t);
}

exfat_recovery_c::exfat_recovery_c(QObject* parent) : recovery_base_c(parent) {}

exfat_recovery_c::~exfat_recovery_c()
{
    if (isRunning()) {
        control.state = STATE_ABANDONED;
        wait();
    }
    close_source();
}

void exfat_recovery_c::set_volume(const volume_item_s& value) { volume = value; }
double exfat_recovery_c::progress() { return control.progress; }
void exfat_recovery_c::set_progress(double value) { control.progress = value; }
void exfat_recovery_c::set_state(int value) { control.state = value; }
int exfat_recovery_c::state() { return control.state; }
int exfat_recovery_c::is_paused() { return control.paused; }
void exfat_recovery_c::set_paused(int value) { control.paused = value; }
qint64 exfat_recovery_c::scanned_count() { return control.scanned; }
qint64 exfat_recovery_c::found_count() { return control.found; }

void exfat_recovery_c::reset()
{
    // The open volume stays open: extract() may still need it.
    control.clear();
    nodes.clear();
    walked.clear();
    claimed.clear();
    open_ended.clear();
}

void exfat_recovery_c::close_source()
{
    if (own_fd && source.fd >= 0)
        ::close(source.fd);
    source = exfat_source_s();
    own_fd = false;
}

void exfat_recovery_c::run()
{
    reset();
    close_source();
    int fd = -1;
    quint64 offset = 0;
    quint64 length = 0;
    int opened = -1;
    if (volume.disk_no >= 0 && volume.partition_no >= 0)
        opened = platform::open_disk_partition(volume.disk_no, volume.partition_no, fd, offset, length);
    if (opened != 0 && !volume.device_path.isEmpty())
        opened = platform::open_volume(volume.device_path, fd, offset, length);
    if (opened != 0) {
        trace("exfat: cannot open the volume %s", volume.device_path.toUtf8().constData());
        bound = false;
        exfat_node root;
        root.attributes = exfat_attr_directory;
        nodes.insert(0, root);
        return;
    }
    source.fd = fd;
    source.offset = offset;
    source.length = length;
    own_fd = true;
    scan();
}

void exfat_recovery_c::scan_source(const exfat_source_s& given)
{
    reset();
    close_source();
    source = given;
    scan();
}

scan_notice_s exfat_recovery_c::notice() const
{
    scan_notice_s notice;
    if (bound && reader.boot_source() == EXFAT_BOOT_BACKUP)
        notice.notes.append(QStringLiteral("The exFAT boot region is damaged; the volume was read through its backup "
                                           "boot region (sector 12)."));
    return notice;
}

void exfat_recovery_c::scan()
{
    exfat_node root;
    root.attributes = exfat_attr_directory;
    bound = reader.open(source) == 0;
    if (bound) {
        const exfat_boot_sector_s& boot = reader.boot();
        static const char* const from[] = {"", "main boot region", "backup boot region (the main one is damaged)",
                                           "main boot sector (its region checksum does not match)"};
        trace("Start exFAT Scan: %u clusters of %llu bytes, from the %s.", boot.cluster_count,
                      static_cast<unsigned long long>(boot.bytes_per_cluster), from[reader.boot_source() & 3]);
        std::vector<exfat_run_s> runs;
        reader.root_runs(&runs);
        walked.insert(boot.root_cluster);
        walk(runs, 0, false, false, 0);
        walk_continuations();
    } else {
        trace("exfat: no usable exFAT boot region.");
    }
    nodes.insert(0, root);
    link_children(nodes, [](quint64 key, const exfat_node&) { return key == 0; });
    mark_ancestors(nodes, [](const exfat_node& node) { return !(node.attributes & exfat_attr_directory); });
}

bool exfat_recovery_c::wait_if_paused()
{
    while (control.paused) {
        if (control.state != STATE_RUNNING)
            return false;
        QThread::msleep(100);
    }
    return control.state == STATE_RUNNING;
}

std::vector<uint8_t> exfat_recovery_c::read_directory(const std::vector<exfat_run_s>& runs, bool* ended) const
{
    // Read a piece at a time up to the first end entry: a directory is mostly far shorter
    // than the clusters it has, and a damaged one can claim the format's whole limit.
    const exfat_boot_sector_s& boot = reader.boot();
    *ended = false;
    uint64_t total = 0;
    for (const exfat_run_s& run : runs)
        total += uint64_t(run.count) * boot.bytes_per_cluster;
    total = std::min<uint64_t>(total, max_directory_bytes);
    constexpr uint64_t piece = 64 * 1024;
    std::vector<uint8_t> dir;
    for (uint64_t done = 0; done < total;) {
        const uint64_t length = std::min(piece, total - done);
        dir.resize(size_t(done + length));
        reader.read_runs(runs, done, dir.data() + done, length);
        for (uint64_t at = done; at + exfat_entry_bytes <= done + length; at += exfat_entry_bytes) {
            if (dir[size_t(at)] == exfat_type_end) {
                dir.resize(size_t(at));
                *ended = true;
                return dir;
            }
        }
        done += length;
    }
    return dir;
}

namespace {

// Whether a cluster's bytes read as a piece of a directory: every entry up to the first
// end entry is of a file set's three kinds (live or deleted), and at least one whole set
// begins in it with a matching checksum.
bool looks_like_directory(std::span<const uint8_t> bytes)
{
    const size_t entries = bytes.size() / exfat_entry_bytes;
    bool whole_set = false;
    exfat_entry_set_s set;
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t type = bytes[i * exfat_entry_bytes];
        if (type == exfat_type_end)
            break;
        const uint8_t code = type & 0x7F;
        if (code != (exfat_type_file & 0x7F) && code != (exfat_type_stream & 0x7F) && code != (exfat_type_name & 0x7F))
            return false;
        if (!whole_set && code == (exfat_type_file & 0x7F) && parse_exfat_entry_set(bytes, i, &set) == 0 &&
            set.checksum_ok && set.name_complete())
            whole_set = true;
    }
    return whole_set;
}

}  // namespace

bool exfat_recovery_c::extend_directory(std::vector<exfat_run_s>* runs)
{
    // A deleted directory's length and chain can be gone while its later clusters still
    // hold its entries: the driver that deleted its files shrank it and freed the FAT
    // links. Its clusters were handed out in order, so the next ones are looked for among
    // the free clusters after its last one, each taken only when it reads as a directory
    // piece and no other directory has it.
    const exfat_boot_sector_s& boot = reader.boot();
    const uint64_t limit = max_directory_bytes / boot.bytes_per_cluster;
    uint64_t clusters = 0;
    for (const exfat_run_s& run : *runs)
        clusters += run.count;
    std::vector<uint8_t> bytes(size_t(boot.bytes_per_cluster));
    bool extended = false;
    uint64_t misses = 0;
    uint64_t c = uint64_t(runs->back().first) + runs->back().count;
    for (; misses < continuation_window && clusters < limit && boot.valid_cluster(c); ++c) {
        if (reader.in_use(uint32_t(c)) || claimed.contains(uint32_t(c))) {
            ++misses;
            continue;
        }
        reader.read(boot.cluster_offset(uint32_t(c)), bytes.data(), bytes.size());
        if (!looks_like_directory(bytes)) {
            ++misses;
            continue;
        }
        runs->push_back({uint32_t(c), 1});
        claimed.insert(uint32_t(c));
        ++clusters;
        extended = true;
        misses = 0;
        bool ended = false;
        for (size_t at = 0; at + exfat_entry_bytes <= bytes.size(); at += exfat_entry_bytes)
            ended = ended || bytes[at] == exfat_type_end;
        if (ended)
            break;
    }
    return extended;
}

void exfat_recovery_c::walk(const std::vector<exfat_run_s>& runs, quint64 dir_key, bool under_deleted,
                            bool dir_deleted, int depth)
{
    const exfat_boot_sector_s& boot = reader.boot();
    struct pending_s {
        std::vector<exfat_run_s> runs;
        quint64 key;
        bool under_deleted;
        bool deleted;
    };
    std::vector<pending_s> below;
    if (dir_deleted) {
        // A deleted directory's clusters are free in the bitmap: keep them from being
        // taken for another one's continuation.
        for (const exfat_run_s& run : runs) {
            for (uint32_t n = 0; n < run.count && claimed.size() < claimed_max; ++n)
                claimed.insert(run.first + n);
        }
    }
    {
    // The directory's bytes are dropped before its subdirectories are walked.
    bool ended = false;
    const std::vector<uint8_t> dir = read_directory(runs, &ended);
    if (!ended && dir_deleted && reader.has_bitmap() && !runs.empty())
        open_ended.push_back({runs, dir_key, under_deleted, depth});
    const size_t entries = dir.size() / exfat_entry_bytes;
    exfat_entry_set_s set;
    for (size_t i = 0; i < entries;) {
        const uint8_t type = dir[i * exfat_entry_bytes];
        if ((type & 0x7F) != (exfat_type_file & 0x7F)) {
            ++i;
            continue;
        }
        if (!wait_if_paused())
            return;
        const qint64 count = ++control.scanned;
        // Progress rises over the first 20000 sets read, then holds at 0.99.
        control.progress = count > 20000 ? 0.99 : double(count) / 20000.0 * 0.99;

        const int parsed = parse_exfat_entry_set(dir, i, &set);
        const uint64_t position = position_in_runs(boot, runs, uint64_t(i) * exfat_entry_bytes);
        i += set.entries;
        if (parsed != 0)
            continue;
        const bool deleted = set.deleted || under_deleted;
        if (!set.is_directory() && !deleted)
            continue;
        const quint64 key = position / exfat_entry_bytes;
        if (key == 0 || nodes.contains(key))
            continue;  // read twice (a damaged chain, a directory read again with its continuation)

        exfat_node node;
        node.parent = dir_key;
        node.name = QString::fromUtf16(set.name.data(), set.name_units);
        node.size = set.data_length;
        node.valid_size = std::min(set.valid_data_length, set.data_length);
        node.first_cluster = set.first_cluster;
        node.mtime = exfat_time_to_epoch(set.modified);
        node.ctime = exfat_time_to_epoch(set.created);
        node.attributes = set.attributes;
        node.no_fat_chain = set.no_fat_chain();
        node.deleted = deleted;
        node.set_deleted = set.deleted;
        node.under_deleted = under_deleted;
        node.damaged = !set.checksum_ok;
        if (!set.checksum_ok && tracing()) {
            trace("exfat: damaged entry set at byte %llu (%s; checksum %04X, computed %04X): %s",
                          static_cast<unsigned long long>(position), set.cut ? "cut short" : "checksum mismatch",
                          set.stored_checksum, set.computed_checksum, node.name.toUtf8().constData());
        }
        nodes.insert(key, node);
        ++control.found;

        if (set.is_directory() && depth + 1 < max_depth && !walked.contains(set.first_cluster)) {
            std::vector<exfat_run_s> child;
            reader.runs(set.first_cluster, std::min<quint64>(set.data_length, max_directory_bytes), set.no_fat_chain(),
                        &child, set.deleted);
            if (!child.empty()) {
                walked.insert(set.first_cluster);
                below.push_back({std::move(child), key, deleted, set.deleted});
            }
        }
    }
    }
    for (const pending_s& next : below) {
        if (control.state != STATE_RUNNING)
            return;
        walk(next.runs, next.key, next.under_deleted, next.deleted, depth + 1);
    }
}

void exfat_recovery_c::walk_continuations()
{
    // Once every directory has been walked (and its clusters claimed), the deleted ones
    // whose last cluster was full are looked for their continuations, in cluster order,
    // and read again with them; the sets already kept are not kept twice.
    std::sort(open_ended.begin(), open_ended.end(), [](const open_ended_s& a, const open_ended_s& b) {
        return a.runs.back().first < b.runs.back().first;
    });
    const std::vector<open_ended_s> pending = std::move(open_ended);
    open_ended.clear();
    for (open_ended_s next : pending) {
        if (control.state != STATE_RUNNING)
            return;
        if (!extend_directory(&next.runs))
            continue;
        trace("exfat: deleted folder continued past its recorded end (%zu runs)", next.runs.size());
        walk(next.runs, next.key, next.under_deleted, true, next.depth);
        open_ended.clear();  // a continuation is not continued again
    }
}

int exfat_recovery_c::extract_to(quint64 id, int fd)
{
    const auto it = nodes.constFind(id);
    if (id == 0 || it == nodes.constEnd() || (it->attributes & exfat_attr_directory) || !bound)
        return -1;
    std::vector<exfat_run_s> runs;
    reader.runs(it->first_cluster, it->size, it->no_fat_chain, &runs, it->set_deleted);
    std::vector<uint8_t> buffer(1 << 20);
    const uint64_t valid = it->valid_size;
    for (uint64_t done = 0; done < it->size;) {
        const uint64_t piece = std::min<uint64_t>(buffer.size(), it->size - done);
        if (done < valid) {
            // Stored data that cannot be read ends the file there: never zeros in its place.
            const uint64_t want = std::min(piece, valid - done);
            const uint64_t got = reader.read_runs(runs, done, buffer.data(), want);
            if (got < want) {
                if (got > 0 && platform::write_all(fd, buffer.data(), size_t(got)) != 0)
                    return -1;
                errno = EIO;
                return -1;
            }
        }
        if (done + piece > valid)
            std::fill(buffer.begin() + ptrdiff_t(done < valid ? valid - done : 0), buffer.begin() + ptrdiff_t(piece), 0);
        if (platform::write_all(fd, buffer.data(), size_t(piece)) != 0)
            return -1;
        done += piece;
    }
    return 0;
}

file_verdict_s exfat_recovery_c::condition_of(quint64 id) const
{
    file_verdict_s verdict;
    const auto it = nodes.constFind(id);
    if (id == 0 || it == nodes.constEnd() || (it->attributes & exfat_attr_directory) || !bound)
        return verdict;
    const exfat_boot_sector_s& boot = reader.boot();
    const uint64_t cluster_bytes = boot.bytes_per_cluster;
    if (cluster_bytes == 0 || boot.cluster_count == 0)
        return verdict;
    const uint64_t highest = uint64_t(boot.cluster_count) + 1;
    if (it->size == 0) {
        verdict.condition = CONDITION_GOOD;
        verdict.reason = REASON_EMPTY;
        return verdict;
    }
    const uint64_t needed = std::max<uint64_t>(1, (it->size + cluster_bytes - 1) / cluster_bytes);
    if (!boot.valid_cluster(it->first_cluster)) {
        verdict.reason = REASON_FIRST_INVALID;
        verdict.a = it->first_cluster;
        return verdict;
    }
    if (!reader.has_bitmap()) {
        verdict.reason = REASON_TABLE_UNREADABLE;
        return verdict;
    }
    std::vector<exfat_run_s> runs;
    const exfat_chain_e chain = reader.runs(it->first_cluster, it->size, it->no_fat_chain, &runs, it->set_deleted);
    uint64_t covered = 0;
    uint64_t used = 0;
    uint64_t last = it->first_cluster;
    for (const exfat_run_s& run : runs) {
        for (uint64_t c = run.first; c < uint64_t(run.first) + run.count; ++c)
            used += reader.in_use(uint32_t(c)) ? 1 : 0;
        covered += run.count;
        if (run.count > 0)
            last = uint64_t(run.first) + run.count - 1;
    }
    if (!it->set_deleted) {
        // A live set inside a deleted folder: its clusters are still its own.
        verdict.condition = CONDITION_GOOD;
        verdict.reason = REASON_CHAIN_ALLOCATED;
        verdict.a = it->first_cluster;
        verdict.b = last;
        return verdict;
    }
    if (reader.in_use(it->first_cluster)) {
        verdict.condition = CONDITION_OVERWRITTEN;
        verdict.reason = REASON_FIRST_USED;
        verdict.a = it->first_cluster;
        return verdict;
    }
    if (used > 0) {
        verdict.condition = CONDITION_PARTIAL;
        verdict.reason = REASON_CLUSTERS_USED;
        verdict.a = used;
        verdict.b = needed;
        return verdict;
    }
    if (chain == EXFAT_CHAIN_FREE) {
        // The free clusters taken around ones in use may be the file's own (it was
        // written around another file) or not (another file took some of its clusters).
        verdict.condition = CONDITION_PARTIAL;
        verdict.reason = REASON_CHAIN_GUESSED;
        verdict.a = it->first_cluster;
        verdict.b = last + 1 - it->first_cluster > covered ? last + 1 - it->first_cluster - covered : 0;
        return verdict;
    }
    if (covered < needed) {
        verdict.condition = CONDITION_PARTIAL;
        verdict.reason = REASON_PAST_END;
        verdict.a = highest;
        return verdict;
    }
    verdict.condition = CONDITION_GOOD;
    verdict.reason = REASON_CLUSTERS_FREE;
    verdict.a = it->first_cluster;
    verdict.b = last;
    return verdict;
}

int exfat_recovery_c::path_of(quint64 id, QString* out)
{
    return tree_path_of(volume.root_path, 0, id, [this](quint64 key, quint64* parent, QString* name) {
        const auto it = nodes.constFind(key);
        if (it == nodes.constEnd())
            return false;
        *parent = it->parent;
        *name = it->name;
        return true;
    }, out);
}
