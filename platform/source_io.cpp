// SPDX-License-Identifier: GPL-3.0-or-later
// The disk read path and its faulty-disk test double (see source_io.h).
#include "platform/source_io.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

// Holds a fault plan together with the counters that source_pread keeps for it.
struct armed_plan_s {
    fault_plan_s plan;
    fault_stats_s stats;
};

using file_key_t = std::pair<dev_t, ino_t>;

// Describes an image set behind a memfd: its reader, plus the mutex that serialises reads on it.
// Both are shared pointers, so source_pread can copy them and still read after dropping the
// registry lock.
struct virtual_source_s {
    std::shared_ptr<image_reader_c> reader;
    std::shared_ptr<std::mutex> lock;  // image readers are not thread-safe
};

// Every map is keyed by the file's device and inode, so any descriptor of that file finds the
// entry. `armed` is true while any plan or image set exists; readers check it without the lock and
// take plain pread when it is false.
struct registry_s {
    std::atomic<bool> armed{false};
    std::mutex lock;
    std::map<file_key_t, armed_plan_s> plans;
    std::map<file_key_t, virtual_source_s> sources;
    std::map<std::string, int> open_sets;  // set path -> its descriptor, kept for the process
};

registry_s& registry()
{
    static registry_s* instance = new registry_s;  // outlives readers still running at exit
    return *instance;
}

// Ranges are half-open and overlap when each begins before the other ends, so [0, 512) and [512,
// 1024) do not touch.
bool touches(const std::vector<byte_range_s>& ranges, uint64_t begin, uint64_t end)
{
    for (const byte_range_s& r : ranges) {
        if (r.begin < end && begin < r.end)
            return true;
    }
    return false;
}

// An offset above LLONG_MAX cannot be passed as an off_t. EINTR is retried; a short read is
// returned as it is.
ssize_t plain_pread(int fd, void* buffer, size_t length, uint64_t offset)
{
    if (offset > uint64_t(LLONG_MAX)) {
        errno = EINVAL;
        return -1;
    }
    ssize_t got;
    do {
        got = ::pread(fd, buffer, length, off_t(offset));
    } while (got < 0 && errno == EINTR);
    return got;
}

// The read below any fault: the image set's reader, or pread(2).
ssize_t base_read(const virtual_source_s* source, int fd, void* buffer, size_t length, uint64_t offset)
{
    if (source == nullptr)
        return plain_pread(fd, buffer, length, offset);
    std::lock_guard<std::mutex> guard(*source->lock);
    const uint64_t size = source->reader->size();
    // Reads are clipped to the reader's size. For example, with size 1000, offset 900 and length
    // 512, 100 bytes are read; an offset at or past the end answers 0.
    if (offset >= size)
        return 0;
    if (length > size - offset)
        length = size_t(size - offset);
    return source->reader->read_at(buffer, length, offset);
}

}  // namespace

ssize_t source_pread(int fd, void* buffer, size_t length, uint64_t offset)
{
    registry_s& r = registry();
    // Fast path: with no plan and no image set registered, nothing is looked up.
    if (!r.armed.load(std::memory_order_relaxed))
        return plain_pread(fd, buffer, length, offset);

    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return -1;
    std::chrono::microseconds delay{0};
    virtual_source_s source;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        // Copying the source's shared pointers keeps the reader and its mutex alive for this read.
        const auto set = r.sources.find({st.st_dev, st.st_ino});
        if (set != r.sources.end())
            source = set->second;
        const virtual_source_s* through = source.reader ? &source : nullptr;
        const auto found = r.plans.find({st.st_dev, st.st_ino});
        if (found == r.plans.end()) {
            // Without a plan, the lock is released for the read itself. It is then retaken so that
            // lock_guard can release it on return.
            r.lock.unlock();
            const ssize_t got = base_read(through, fd, buffer, length, offset);
            r.lock.lock();
            return got;
        }
        armed_plan_s& a = found->second;
        ++a.stats.reads;
        // With vanish_after_reads n, reads 1 to n go through, and read n+1 and every later read
        // fail with ENODEV. With n = 0, every read fails.
        if (a.plan.vanish_after_reads >= 0 && a.stats.reads > uint64_t(a.plan.vanish_after_reads)) {
            a.stats.vanished = true;
            ++a.stats.failed_reads;
            errno = ENODEV;
            return -1;
        }
        // Shortens the request so that callers see short reads.
        if (a.plan.short_read_max > 0 && length > a.plan.short_read_max)
            length = a.plan.short_read_max;
        // The end saturates at UINT64_MAX instead of wrapping around.
        const uint64_t end = length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
        if (length > 0 && touches(a.plan.slow, offset, end)) {
            ++a.stats.slow_reads;
            delay = a.plan.slow_delay;
        }
        if (length > 0 && touches(a.plan.failing, offset, end)) {
            ++a.stats.failed_reads;
            errno = EIO;
            if (delay.count() > 0) {
                // A failing area of a real disk is slow too; wait outside the lock.
                r.lock.unlock();
                std::this_thread::sleep_for(delay);
                r.lock.lock();
                // errno is set again after the sleep and relock, since either may have changed it.
                errno = EIO;
            }
            return -1;
        }
    }
    // The slow delay is spent after the lock is released, so other reads are not held up.
    if (delay.count() > 0)
        std::this_thread::sleep_for(delay);
    return base_read(source.reader ? &source : nullptr, fd, buffer, length, offset);
}

// Uses SEEK_DATA to find the next data byte of a sparse regular file, never answering less than
// `offset`. While the registry is armed it answers `offset` itself: an image set's memfd holds
// bytes only in its prefilled ranges, so SEEK_DATA there would skip readable data.
uint64_t source_next_data(int fd, uint64_t offset)
{
    if (registry().armed.load(std::memory_order_relaxed) || offset > uint64_t(INT64_MAX))
        return offset;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return offset;
    const off_t next = ::lseek(fd, off_t(offset), SEEK_DATA);
    if (next >= 0)
        return std::max(offset, uint64_t(next));
    // ENXIO: nothing but a hole from here to the end. Any other error (a file system
    // without hole reporting answers the offset itself anyway): read it.
    return errno == ENXIO ? UINT64_MAX : offset;
}

bool source_is_image_set(int fd)
{
    registry_s& r = registry();
    if (!r.armed.load(std::memory_order_relaxed))
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    std::lock_guard<std::mutex> guard(r.lock);
    return r.sources.count({st.st_dev, st.st_ino}) != 0;
}

// A source counts as gone once it has failed as vanished, or has used up its allowed reads so that
// the next read would fail.
bool source_vanished(int fd)
{
    registry_s& r = registry();
    if (!r.armed.load(std::memory_order_relaxed))
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    std::lock_guard<std::mutex> guard(r.lock);
    const auto found = r.plans.find({st.st_dev, st.st_ino});
    if (found == r.plans.end())
        return false;
    const armed_plan_s& a = found->second;
    return a.stats.vanished ||
           (a.plan.vanish_after_reads >= 0 && a.stats.reads >= uint64_t(a.plan.vanish_after_reads));
}

// Installing a plan resets that file's counters and arms the registry. The plan is keyed by stat
// of the path, so descriptors opened both before and after see it.
int install_fault_plan(const std::string& path, const fault_plan_s& plan)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    registry_s& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    armed_plan_s& a = r.plans[{st.st_dev, st.st_ino}];
    a.plan = plan;
    a.stats = fault_stats_s{};
    r.armed.store(true, std::memory_order_relaxed);
    return 0;
}

void remove_fault_plans()
{
    registry_s& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.plans.clear();
    // The registry stays armed while image sets are registered, because their reads still go
    // through it.
    r.armed.store(!r.sources.empty(), std::memory_order_relaxed);
}

int register_image_set(const std::string& key, std::unique_ptr<image_reader_c> reader,
                       const std::vector<byte_range_s>& prefill)
{
    registry_s& r = registry();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        // A set already open under the same resolved path and modification time is handed out as a
        // fresh duplicate descriptor.
        const auto known = r.open_sets.find(key);
        if (known != r.open_sets.end())
            return ::fcntl(known->second, F_DUPFD_CLOEXEC, 0);
    }
    // Creates a memory file of the media's size, holding data only in the prefilled ranges. Reads
    // through source_pread go to the reader instead; code that reads the descriptor directly sees
    // only what was copied in.
    const int fd = ::memfd_create("pellucan-image", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::ftruncate(fd, off_t(reader->size())) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    // What libblkid's probes read, copied in; see the header.
    std::vector<unsigned char> chunk(size_t(1) << 20);
    for (const byte_range_s& range : prefill) {
        // Copies each range in chunks of at most 1 MiB. A failed read or short write ends that
        // range but not the others.
        for (uint64_t at = range.begin; at < range.end && at < reader->size();) {
            const size_t want = size_t(std::min<uint64_t>(chunk.size(), range.end - at));
            const ssize_t got = reader->read_at(chunk.data(), std::min<uint64_t>(want, reader->size() - at), at);
            if (got <= 0)
                break;
            if (::pwrite(fd, chunk.data(), size_t(got), off_t(at)) != got)
                break;
            at += uint64_t(got);
        }
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return -1;
    }
    // The set is registered under the memfd's own device and inode, which is what source_pread
    // finds by fstat on any duplicate of it.
    std::lock_guard<std::mutex> guard(r.lock);
    r.sources[{st.st_dev, st.st_ino}] = virtual_source_s{std::shared_ptr<image_reader_c>(std::move(reader)),
                                                         std::make_shared<std::mutex>()};
    r.open_sets[key] = fd;
    r.armed.store(true, std::memory_order_relaxed);
    // The caller gets its own duplicate to close, while the descriptor kept in open_sets stays
    // open.
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

fault_stats_s fault_stats(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    registry_s& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const auto found = r.plans.find({st.st_dev, st.st_ino});
    return found == r.plans.end() ? fault_stats_s{} : found->second.stats;
}

// Counts this process's descriptors that refer to the same file as `path`, skipping the one
// opendir holds. Answers 0 when `path` cannot be stat'ed and -1 when /proc/self/fd cannot be
// listed.
int open_descriptor_count(const std::string& path)
{
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0)
        return 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    const int own = ::dirfd(dir);
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which do not parse as whole numbers.
        if (end == entry->d_name || *end != '\0' || fd == own)
            continue;
        struct stat st {};
        if (::fstat(int(fd), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino)
            ++count;
    }
    ::closedir(dir);
    return count;
}

}  // namespace platform
