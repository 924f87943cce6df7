// SPDX-License-Identifier: GPL-3.0-or-later
// The NTFS scanning library: the four operations over ntfs_volume_c.
//
// Notes:
// - The library state lives on the heap; the context block holds a pointer to it at
//   offset 16, beside the fields the caller reads.
// - The device is opened read-only through the platform layer, which knows the drive
//   order, attached images and where each partition starts.
#include "lib/ntfs/ntfs_scan.h"
#include "lib/ntfs/ntfs_scan_source.h"

#include "platform/block_device.h"
#include "platform/devices.h"
#include "platform/volumes.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t context_state = 16;

struct scan_state_s {
    int fd = -1;  // owned when opened by device name
    ntfs_volume_c volume;
    ntfs_scanner_c scanner{&volume};
    ntfs_record_info_s info;  // reused for every record
};

scan_state_s* state_of(void* context)
{
    if (!context)
        return nullptr;
    int32_t open = 0;
    std::memcpy(&open, static_cast<uint8_t*>(context) + ntfs_context_open, sizeof open);
    if (!open)
        return nullptr;
    scan_state_s* state = nullptr;
    std::memcpy(&state, static_cast<uint8_t*>(context) + context_state, sizeof state);
    return state;
}

template <typename T>
void put(void* context, size_t offset, T value)
{
    std::memcpy(static_cast<uint8_t*>(context) + offset, &value, sizeof value);
}

void update_counters(void* context, uint64_t examined)
{
    const uint64_t capped = std::min<uint64_t>(examined, uint64_t(INT32_MAX) * 8);
    put(context, ntfs_context_counter_a, int32_t(capped / 8));
    put(context, ntfs_context_counter_b, int32_t(0));
    put(context, ntfs_context_counter_c, int32_t(capped % 8));
}

int open_state(scan_state_s* state, const ntfs_source_s& source, void* context)
{
    ntfs_scan_close(context);
    std::memset(context, 0, ntfs_context_size);
    if (state->volume.open(source) != 0) {
        const int result = state->volume.boot().cluster_size == 0 ? -2 : -3;
        if (state->fd >= 0)
            ::close(state->fd);
        delete state;
        return result;
    }
    put(context, ntfs_context_open, int32_t(1));
    put(context, ntfs_context_total, int64_t(state->volume.record_count()));
    put(context, context_state, state);
    update_counters(context, 0);
    return 0;
}

// "/dev/hd" + disk letters + partition number, as ntfs_disk_device_name forms them.
bool parse_hd_name(const char* device, int* disk_no, int* partition_no)
{
    if (std::strncmp(device, "/dev/hd", 7) != 0)
        return false;
    const char* p = device + 7;
    // The letters count from 1 in base 26 ("a" 1, "z" 26, "aa" 27); the disk is one less.
    long long letters = 0;
    int letter_count = 0;
    for (; *p >= 'a' && *p <= 'z'; ++p) {
        if (++letter_count > 6)
            return false;
        letters = letters * 26 + (*p - 'a' + 1);
    }
    if (letter_count == 0 || *p == 0)
        return false;
    int value = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9' || value > 100000)
            return false;
        value = value * 10 + (*p - '0');
    }
    *disk_no = int(letters - 1);
    *partition_no = value;
    return true;
}

// Partition 0 is the whole disk. The volume list only holds disks whose file system the
// platform recognised; a volume whose boot sector is damaged is still opened, so that the
// scan can say what is wrong with it.
int open_whole_disk(int disk_no, int* fd, quint64* length)
{
    const QList<platform::disk_s> disks = platform::disk_order();
    if (disk_no < 0 || disk_no >= disks.size())
        return -1;
    platform::block_device_c device;
    platform::device_info_s info;
    if (device.open(disks.at(disk_no).node) != 0 || device.query(info) != 0)
        return -1;
    *fd = ::fcntl(device.fd(), F_DUPFD_CLOEXEC, 0);
    *length = info.size_bytes;
    return *fd >= 0 ? 0 : -1;
}

}  // namespace

int ntfs_disk_device_name(int disk_no, int partition_no, char* out, size_t size)
{
    if (out == nullptr || size == 0 || disk_no < 0 || partition_no < 0)
        return -1;
    // Bijective base 26, as sd disks are named: a..z, aa..az, ba..zz, aaa...
    char letters[16];
    int count = 0;
    for (long long n = (long long)disk_no + 1; n > 0 && count < int(sizeof letters); n = (n - 1) / 26)
        letters[count++] = char('a' + (n - 1) % 26);
    char name[40] = "/dev/hd";
    int at = 7;
    while (count > 0)
        name[at++] = letters[--count];
    const int written = std::snprintf(name + at, sizeof name - size_t(at), "%d", partition_no);
    if (written < 0 || size_t(at + written) >= size)
        return -1;
    std::memcpy(out, name, size_t(at + written) + 1);
    return 0;
}

int ntfs_scan_startup_source(const ntfs_source_s& source, void* context)
{
    if (!context)
        return -1;
    return open_state(new scan_state_s, source, context);
}

int ntfs_scan_startup(const char* device, void* context)
{
    if (!context || !device)
        return -1;
    ntfs_scan_close(context);
    int fd = -1;
    quint64 offset = 0;
    quint64 length = 0;
    int disk_no = 0;
    int partition_no = 0;
    const bool hd_name = parse_hd_name(device, &disk_no, &partition_no);
    int opened = hd_name ? platform::open_disk_partition(disk_no, partition_no, fd, offset, length)
                         : platform::open_volume(QString::fromUtf8(device), fd, offset, length);
    if (opened != 0 && hd_name && partition_no == 0)
        opened = open_whole_disk(disk_no, &fd, &length);
    if (opened != 0 || fd < 0)
        return -1;
    auto* state = new scan_state_s;
    state->fd = fd;
    ntfs_source_s source;
    source.fd = fd;
    source.offset = offset;
    source.length = length;
    return open_state(state, source, context);
}

int ntfs_scan_next(void* context, ntfs_record_s* record)
{
    scan_state_s* state = state_of(context);
    if (!state || !record)
        return 0;
    ntfs_record_info_s& info = state->info;
    uint64_t number = 0;
    const int more = state->scanner.next(&info, &number);
    update_counters(context, state->scanner.position());
    put(context, ntfs_context_total, int64_t(state->scanner.total()));
    if (!more)
        return 0;
    // A deleted file is judged later from what its record says now, while it is at hand.
    state->volume.keep_for_judging(number, state->scanner.record_bytes(), info);
    // Every field is written below (the name up to its NUL): the record need not be zeroed.
    record->id = number;
    record->parent = info.parent;
    record->sequence = info.sequence;
    record->parent_sequence = info.parent_sequence;
    record->time_a = info.creation_time;
    record->time_b = info.modification_time;
    record->flags = info.directory ? ntfs_flag_directory : ntfs_flag_file;
    if (!info.in_use)
        record->flags |= ntfs_flag_deleted;
    record->reserved_36 = 0;
    record->reserved_52 = 0;
    record->size = 0;
    if (!info.directory) {
        // The size is $DATA's own; when $DATA lives in an extension record, $FILE_NAME's copy.
        const bool own = info.data.present && info.data.lowest_vcn == 0;
        const uint64_t size = own ? info.data.data_size : info.name_data_size;
        record->size = int64_t(std::min<uint64_t>(size, uint64_t(INT64_MAX)));
    }
    const size_t units = std::min(info.name.size(), ntfs_name_units - 1);
    std::copy_n(info.name.data(), units, record->name);
    record->name[units] = 0;
    return 1;
}

int ntfs_scan_use_bitmap(void* context)
{
    scan_state_s* state = state_of(context);
    if (!state)
        return -1;
    const int narrowed = state->scanner.use_bitmap();
    put(context, ntfs_context_total, int64_t(state->scanner.total()));
    update_counters(context, state->scanner.position());
    return narrowed;
}

int ntfs_scan_boot_backup(void* context, uint64_t* sector)
{
    const scan_state_s* state = state_of(context);
    if (!state || !state->volume.boot_from_backup())
        return 0;
    if (sector)
        *sector = state->volume.backup_sector();
    return 1;
}

void ntfs_scan_close(void* context)
{
    scan_state_s* state = state_of(context);
    if (!context)
        return;
    if (state) {
        if (state->fd >= 0)
            ::close(state->fd);
        delete state;
    }
    put(context, ntfs_context_open, int32_t(0));
    put(context, context_state, static_cast<scan_state_s*>(nullptr));
}

int ntfs_extract(void* context, uint64_t id, int fd, uint32_t* status)
{
    uint32_t ignored = 0;
    if (!status)
        status = &ignored;
    *status = 0;
    scan_state_s* state = state_of(context);
    if (!state || fd < 0) {
        *status = EBADF;
        return -1;
    }
    errno = 0;
    uint64_t written = 0;
    const int result = state->volume.write_data(id, fd, &written);
    if (result != 0)
        *status = uint32_t(errno ? errno : EIO);
    return result;
}

int ntfs_judge(void* context, uint64_t id, uint16_t sequence, ntfs_data_state_s* out)
{
    scan_state_s* state = state_of(context);
    if (!state || !out)
        return -1;
    return state->volume.judge_data(id, sequence, out);
}

int ntfs_judge_many(void* context, const uint64_t* ids, const uint16_t* sequences, size_t count,
                    ntfs_data_state_s* out, int* results)
{
    scan_state_s* state = state_of(context);
    if (!state) {
        std::fill(results, results + count, -1);
        return -1;
    }
    state->volume.judge_many(ids, sequences, count, out, results);
    return 0;
}
