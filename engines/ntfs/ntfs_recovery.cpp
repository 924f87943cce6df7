// SPDX-License-Identifier: GPL-3.0-or-later
// The NTFS quick-scan engine.
//
// Notes:
// - All NTFS work is the scanning library's (lib/ntfs): the engine opens a library scan on
//   the volume's "/dev/hd<letters><n>" name, takes one record per call, and keeps every
//   deleted record and every record that is not a plain file (directories), keyed by
//   record number; a later record with the same number replaces an earlier one.
// - The library is asked for what is kept and nothing more (ntfs_scan_use_bitmap): the
//   records $MFT's bitmap marks free, then the directories on their paths. Directories
//   that hold no deleted file are left out; nothing that lists files looks at them.
// - The library scan stays open after the scan so that extract_to() can write files; the
//   next scan closes it first. A failed start is logged to Ostravine.log in the working
//   directory (opened as every output is: no link followed, created 0600) and to
//   standard error, and the scan ends with an empty store.
// - link_and_mark links each node below the node its parent key names (a record that is
//   its own parent, as the root is, becomes its own child; readers skip records 0-11),
//   and walks up from every kept file, marking, until a missing or marked node, so a
//   parent chain that loops ends there. path_of ends a looping chain with -1.
#include "engines/ntfs/ntfs_recovery.h"

#include "lib/ntfs/ntfs_volume.h"

#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* log_source_tag = "ntfs_recovery";
constexpr int log_source_line = 105;

int32_t context_i32(const uint8_t* context, size_t offset)
{
    int32_t value = 0;
    std::memcpy(&value, context + offset, sizeof value);
    return value;
}

int64_t context_i64(const uint8_t* context, size_t offset)
{
    int64_t value = 0;
    std::memcpy(&value, context + offset, sizeof value);
    return value;
}

}  // namespace

int open_log_file(const char* path)
{
    // The working folder may be shared or writable by others: a link planted at the log's
    // name is never followed (O_NOFOLLOW), nor is a FIFO waited on (O_NONBLOCK), and a
    // file that is not a plain file of ours with one name (a hard link to another file)
    // is not written to.
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

ntfs_recovery_c::ntfs_recovery_c(QObject* parent) : recovery_base_c(parent) {}

ntfs_recovery_c::~ntfs_recovery_c()
{
    if (isRunning()) {
        control.state = STATE_ABANDONED;
        wait();
    }
    if (context_i32(context, ntfs_context_open) != 0)
        ntfs_scan_close(context);
}

void ntfs_recovery_c::set_volume(const volume_item_s& value) { volume = value; }
double ntfs_recovery_c::progress() { return control.progress; }
void ntfs_recovery_c::set_progress(double value) { control.progress = value; }
void ntfs_recovery_c::set_state(int value) { control.state = value; }
int ntfs_recovery_c::state() { return control.state; }
int ntfs_recovery_c::is_paused() { return control.paused; }
void ntfs_recovery_c::set_paused(int value) { control.paused = value; }
qint64 ntfs_recovery_c::scanned_count() { return control.scanned; }
qint64 ntfs_recovery_c::found_count() { return control.found; }

void ntfs_recovery_c::reset()
{
    // An open library scan stays open: extract() may still need it.
    control.clear();
    nodes.clear();
    startup_result_ = 0;
    boot_backup_ = false;
    backup_sector_ = 0;
}

scan_notice_s ntfs_recovery_c::notice() const
{
    scan_notice_s notice;
    if (boot_backup_)
        notice.notes.append(QStringLiteral("The NTFS boot sector is damaged; the volume was read through its backup "
                                           "boot sector (sector %1).")
                                .arg(backup_sector_));
    return notice;
}

void ntfs_recovery_c::run()
{
    reset();
    char device[260];
    if (ntfs_disk_device_name(volume.disk_no, volume.partition_no, device, sizeof device) != 0)
        device[0] = 0;  // no disk: the startup below fails and says so

    if (context_i32(context, ntfs_context_open) != 0) {
        ntfs_scan_close(context);
        std::memset(context, 0, sizeof context);
    }
    const int result = ntfs_scan_startup(device, context);
    startup_result_ = result;
    if (result < 0) {
        log_startup_failure(result);
        return;
    }
    uint64_t backup = 0;
    boot_backup_ = ntfs_scan_boot_backup(context, &backup) == 1;
    backup_sector_ = backup;
    if (boot_backup_)
        trace("NTFS boot sector damaged: using the backup boot sector at sector %llu.",
              static_cast<unsigned long long>(backup));

    // Only deleted records and the directories that hold them are kept, so the library
    // reads just those: the records $MFT's bitmap marks free, then their parent chains
    // (or every record when the volume's bitmap cannot be trusted).
    ntfs_scan_use_bitmap(context);
    // The free records bound what is kept (parents come on top); a damaged count does
    // not make the reservation large.
    nodes.reserve(qsizetype(std::min<int64_t>(context_i64(context, ntfs_context_total) + 1024, 1 << 20)));

    // The library writes every field it returns: the record is zeroed once, not per call.
    ntfs_record_s record;
    while (control.state == STATE_RUNNING) {
        bool leave = false;
        while (control.paused) {
            if (control.state != STATE_RUNNING) {
                leave = true;
                break;
            }
            QThread::msleep(100);
        }
        if (leave || control.state != STATE_RUNNING)
            break;
        if (ntfs_scan_next(context, &record) == 0)
            break;

        // progress = (C + 8 x (A + B)) / total, the sum taken as a 32-bit value.
        const uint32_t a = uint32_t(context_i32(context, ntfs_context_counter_a));
        const uint32_t b = uint32_t(context_i32(context, ntfs_context_counter_b));
        const uint32_t c = uint32_t(context_i32(context, ntfs_context_counter_c));
        const int32_t done = int32_t(c + 8u * (a + b));
        const int64_t total = context_i64(context, ntfs_context_total);
        // This thread alone writes the figures; others only read them: plain stores, no
        // locked increments or fences per record.
        if (total > 0)
            control.progress.store(double(done) / double(total), std::memory_order_relaxed);
        control.scanned.store(control.scanned.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);

        if ((record.flags & ntfs_flag_deleted) || !(record.flags & ntfs_flag_file)) {
            control.found.store(control.found.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            ntfs_node& node = nodes[record.id];
            node.parent = record.parent;
            node.size = record.size;
            node.time_a = record.time_a;
            node.time_b = record.time_b;
            node.flags = record.flags;
            node.sequence = record.sequence;
            node.parent_sequence = record.parent_sequence;
            const char16_t* name_end = std::find(record.name, record.name + ntfs_name_units, u'\0');
            node.name = QString::fromUtf16(record.name, qsizetype(name_end - record.name));
        }
    }
    link_and_mark(nodes, [](quint64, const ntfs_node&) { return false; },
                  [](const ntfs_node& node) { return (node.flags & ntfs_flag_file) != 0; });
}

void ntfs_recovery_c::log_startup_failure(int result)
{
    char message[128];
    std::snprintf(message, sizeof message, "[%s:%d] ntfs_scan_startup failed with return value (%d)", log_source_tag,
                  log_source_line, result);
    const int fd = open_log_file(log_file_name);
    if (fd >= 0) {
        const time_t now = std::time(nullptr);
        char when[64] = {};
        if (const char* text = std::ctime(&now)) {
            std::strncpy(when, text, sizeof when - 1);
            if (char* line_break = std::strchr(when, '\n'))
                *line_break = 0;
        }
        char line[256];
        const int length = std::snprintf(line, sizeof line, "%s  %s\n", when, message);
        if (length > 0) {
            // One write: O_APPEND keeps lines of two processes apart.
            const size_t n = std::min(size_t(length), sizeof line - 1);
            while (::write(fd, line, n) < 0 && errno == EINTR) {
            }
        }
        ::close(fd);
    }
    std::fprintf(stderr, "ERROR: %s\n", message);
    std::fflush(stderr);
}

int ntfs_recovery_c::extract_to(quint64 id, int fd)
{
    uint32_t ignored = 0;
    return ntfs_extract(context, id, fd, &ignored);
}

namespace {

// The verdict on a deleted file from what the volume says now about its data.
file_verdict_s verdict_of(const ntfs_node& node, const ntfs_data_state_s& state)
{
    file_verdict_s verdict;
    switch (state.kind) {
    case ntfs_data_state_s::RESIDENT:
        verdict.condition = CONDITION_GOOD;
        verdict.reason = REASON_RESIDENT;
        break;
    case ntfs_data_state_s::REUSED:
        verdict.condition = CONDITION_OVERWRITTEN;
        verdict.reason = REASON_RECORD_REUSED;
        break;
    case ntfs_data_state_s::NO_BITMAP: verdict.reason = REASON_TABLE_UNREADABLE; break;
    case ntfs_data_state_s::RUNS:
        if (state.clusters == 0) {
            // No stored cluster: an empty or wholly sparse file reads back as it was.
            verdict.condition = node.size == 0 ? CONDITION_GOOD : CONDITION_UNKNOWN;
            verdict.reason = node.size == 0 ? REASON_RUNS_FREE : REASON_NONE;
        } else if (state.first_used) {
            verdict.condition = CONDITION_OVERWRITTEN;
            verdict.reason = REASON_FIRST_USED;
            verdict.a = state.first_lcn;
        } else if (state.used > 0) {
            verdict.condition = CONDITION_PARTIAL;
            verdict.reason = REASON_RUNS_USED;
            verdict.a = state.used;
            verdict.b = state.clusters;
        } else {
            verdict.condition = CONDITION_GOOD;
            verdict.reason = REASON_RUNS_FREE;
            verdict.a = state.runs;
            verdict.b = state.clusters;
        }
        break;
    default: break;
    }
    return verdict;
}

// The verdict on a file that is not deleted.
file_verdict_s live_verdict()
{
    file_verdict_s verdict;
    verdict.condition = CONDITION_GOOD;
    verdict.reason = REASON_NOT_DELETED;
    return verdict;
}

}  // namespace

file_verdict_s ntfs_recovery_c::condition_of(quint64 id)
{
    const auto it = nodes.constFind(id);
    if (it == nodes.constEnd())
        return file_verdict_s();
    if (!(it->flags & ntfs_flag_deleted))
        return live_verdict();
    ntfs_data_state_s state;
    if (ntfs_judge(context, id, it->sequence, &state) != 0)
        return file_verdict_s();
    return verdict_of(*it, state);
}

QList<file_verdict_s> ntfs_recovery_c::conditions_of(const QList<quint64>& ids)
{
    QList<file_verdict_s> verdicts(ids.size());
    std::vector<const ntfs_node*> deleted;
    std::vector<qsizetype> at;
    std::vector<uint64_t> numbers;
    std::vector<uint16_t> sequences;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const auto it = nodes.constFind(ids[i]);
        if (it == nodes.constEnd())
            continue;
        if (!(it->flags & ntfs_flag_deleted)) {
            verdicts[i] = live_verdict();
            continue;
        }
        deleted.push_back(&*it);
        at.push_back(i);
        numbers.push_back(ids[i]);
        sequences.push_back(it->sequence);
    }
    std::vector<ntfs_data_state_s> states(numbers.size());
    std::vector<int> results(numbers.size(), -1);
    ntfs_judge_many(context, numbers.data(), sequences.data(), numbers.size(), states.data(), results.data());
    for (size_t k = 0; k < numbers.size(); ++k) {
        if (results[k] == 0)
            verdicts[at[k]] = verdict_of(*deleted[k], states[k]);
    }
    return verdicts;
}

int ntfs_recovery_c::path_of(quint64 id, QString* out)
{
    return tree_path_of(volume.root_path, ntfs_root_record, id, [this](quint64 key, quint64* parent, QString* name) {
        const auto it = nodes.constFind(key);
        if (it == nodes.constEnd())
            return false;
        *parent = it->parent;
        *name = it->name;
        return true;
    }, out);
}
