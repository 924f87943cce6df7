// SPDX-License-Identifier: GPL-3.0-or-later
// Imaging passes and the rescue map on disk (see imaging.h).
//
// Notes:
// - The map is saved by writing MAP.tmp and renaming it over MAP, so that a crash leaves
//   the old or the new map, never half of one. It is saved every few seconds, at the end
//   and when stopped; at the end and when stopped the image is flushed to disk first, so
//   that the map never calls bytes read that the image does not hold yet.
// - Blocks of zeros are not written: the image is created at its full size as a sparse
//   file, and only read areas are ever written, so what is not written reads as zeros.
// - A read that fails because the device went away (ENODEV, ENXIO, ENOMEDIUM) ends the
//   run without marking anything bad: the areas stay to be tried when it is back.
#include "engines/imaging/imaging.h"

#include "platform/block_device.h"
#include "platform/volumes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using formats::area_status_e;
using formats::map_phase_e;

// Copy passes read at most this many bytes per step, and the buffer is allocated at this size. 1
// MiB is a multiple of 4096, which aligned_alloc requires.
constexpr size_t block_bytes = size_t(1) << 20;
// The first jump past a failed block in a skipping copy pass. Each good read halves the jump back
// toward this size.
constexpr uint64_t first_skip = uint64_t(64) << 10;
// Trimming reads a failed block's edges in steps of this size until one fails, then that
// step sector by sector: the sectors next to a bad one are read once, the rest in bulk.
constexpr uint64_t trim_step_bytes = uint64_t(64) << 10;
// Upper bound of the skip. The skip is also kept to 1% of the source, rounded down to whole MiB.
constexpr uint64_t max_skip = uint64_t(1) << 30;
// Without force, progress is reported at most once per 200 ms.
constexpr int64_t tick_ms = 200;
// tick saves the map at most this often; the end of a run saves it regardless.
constexpr int64_t save_every_ms = 5000;
// A map file larger than this is refused before it is read into memory.
constexpr qint64 max_map_text = qint64(512) << 20;

// Uses the steady clock, so the intervals taken from it are not moved by changes to the wall
// clock; only differences of these values are used.
int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// strerror's text, decoded from the local 8-bit encoding.
QString errno_text(int error_number)
{
    return QString::fromLocal8Bit(std::strerror(error_number));
}

// Resolves symlinks, so two spellings of one file compare equal; the source, output and map paths
// are compared this way.
QString canonical_or_absolute(const QString& path)
{
    const QFileInfo info(path);
    const QString c = info.canonicalFilePath();
    if (!c.isEmpty())
        return c;
    // A file that does not exist yet: its folder resolved, plus its name.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : folder + QLatin1Char('/') + info.fileName();
}

// At most 4096 bytes, trimmed; an empty string when the file cannot be opened, which callers take
// as "absent".
std::string read_small_file(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(4096).trimmed().toStdString();
}

// The whole disks a block device lives on: itself or its disk for a partition, the disks
// under a device-mapper, RAID or similar device (its "slaves"). Bounded in depth and width.
void base_disks(unsigned major_no, unsigned minor_no, int depth, std::set<std::string>* out)
{
    // The depth and width bounds stop the recursion on a cyclic or very wide slave tree.
    if (depth > 8 || out->size() > 64)
        return;
    const std::string link = "/sys/dev/block/" + std::to_string(major_no) + ":" + std::to_string(minor_no);
    // /sys/dev/block/MAJOR:MINOR is a link to the device's node in sysfs; realpath gives that
    // node's real directory.
    char* resolved = ::realpath(link.c_str(), nullptr);
    if (resolved == nullptr)
        return;
    std::string node = resolved;
    std::free(resolved);
    struct stat st {};
    // A node with a "partition" attribute is a partition; its parent directory is the whole disk.
    if (::stat((node + "/partition").c_str(), &st) == 0)
        node = node.substr(0, node.rfind('/'));
    const QDir slaves(QString::fromStdString(node + "/slaves"));
    const QStringList names = slaves.exists() ? slaves.entryList(QDir::Dirs | QDir::NoDotAndDotDot) : QStringList();
    // No slaves: this node is a base disk, recorded by its last path component (for example
    // "sda").
    if (names.isEmpty()) {
        out->insert(node.substr(node.rfind('/') + 1));
        return;
    }
    for (const QString& name : names) {
        const std::string dev = read_small_file("/sys/class/block/" + name.toStdString() + "/dev");
        unsigned a = 0;
        unsigned b = 0;
        // Each slave's dev file holds "major:minor". Unparsable text skips that slave; a parsed
        // one is followed one level deeper.
        if (std::sscanf(dev.c_str(), "%u:%u", &a, &b) == 2)
            base_disks(a, b, depth + 1, out);
    }
}

// The files behind loop devices among a set of disks.
QStringList loop_backing_files(const std::set<std::string>& disks)
{
    QStringList files;
    for (const std::string& d : disks) {
        // Only loop devices have this attribute, so a non-empty text marks a loop device. The path
        // is resolved to compare with the resolved output path.
        const std::string backing = read_small_file("/sys/block/" + d + "/loop/backing_file");
        if (!backing.empty())
            files << canonical_or_absolute(QString::fromStdString(backing));
    }
    return files;
}

}  // namespace

// True when writing `out` would write into `source`. A regular source counts only when out is the
// same inode. A block source counts when out is that same device node, when out's disk set shares
// a disk with the source's, or when out is the backing file of a loop device among the source's
// disks. Any failed stat answers false.
bool output_on_source_device(const QString& source, const QString& out)
{
    struct stat src {};
    if (::stat(QFile::encodeName(source).constData(), &src) != 0)
        return false;
    const QString out_path = canonical_or_absolute(out);
    struct stat dst {};
    const bool out_exists = ::stat(QFile::encodeName(out_path).constData(), &dst) == 0;
    // An output that does not exist yet is judged by its folder: dst.st_dev then names the
    // filesystem it would be created on.
    if (!out_exists && ::stat(QFile::encodeName(QFileInfo(out_path).absolutePath()).constData(), &dst) != 0)
        return false;
    if (S_ISREG(src.st_mode))
        return out_exists && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino;
    if (!S_ISBLK(src.st_mode))
        return false;
    if (out_exists && S_ISBLK(dst.st_mode) && dst.st_rdev == src.st_rdev)
        return true;
    std::set<std::string> source_disks;
    base_disks(major(src.st_rdev), minor(src.st_rdev), 0, &source_disks);
    std::set<std::string> out_disks;
    // A block-device output is judged by the device it is; any other output by the device of the
    // filesystem holding it.
    const dev_t out_dev = (out_exists && S_ISBLK(dst.st_mode)) ? dst.st_rdev : dst.st_dev;
    base_disks(major(out_dev), minor(out_dev), 0, &out_disks);
    for (const std::string& d : out_disks) {
        if (source_disks.count(d) != 0)
            return true;
    }
    // A loop device reads a file: writing that file is writing the source.
    return loop_backing_files(source_disks).contains(out_path);
}

// Each descriptor is closed only if it was opened; std::free accepts the nullptr left by a prepare
// that stopped early.
imaging_run_c::~imaging_run_c()
{
    if (source_fd_ >= 0)
        ::close(source_fd_);
    if (out_fd_ >= 0)
        ::close(out_fd_);
    std::free(buffer_);
}

// Order of checks: the source is opened and sized, then the output and map paths are checked
// against it, then an existing map is loaded, then the output is opened and sized, then the buffer
// is allocated, then the first map is saved. A refusal returns -1 with *error set and leaves any
// opened descriptor to the destructor.
int imaging_run_c::prepare(const imaging_request_s& request, QString* error)
{
    request_ = request;
    // Retries are kept between 0 and 1000.
    request_.retries = std::clamp(request.retries, 0, 1000);
    auto refuse = [&](const QString& reason) {
        *error = reason;
        return -1;
    };
    if (request.source.isEmpty() || request.out.isEmpty())
        return refuse(QStringLiteral("no source or no output file given"));

    // The source: a device node or an image file, else a volume of the list.
    const QByteArray native_source = QFile::encodeName(request.source);
    struct stat src {};
    // A path that stats is a device node or an image file; anything else is looked up as a volume
    // name.
    if (::stat(native_source.constData(), &src) == 0) {
        if (!S_ISREG(src.st_mode) && !S_ISBLK(src.st_mode))
            return refuse(QStringLiteral("%1 is neither a block device nor an image file").arg(request.source));
        platform::block_device_c device;
        platform::device_info_s info;
        if (device.open(request.source) != 0 || device.query(info) != 0)
            return refuse(QStringLiteral("cannot open %1: %2").arg(request.source, errno_text(errno)));
        // The run takes its own close-on-exec descriptor, independent of the one `device` holds.
        source_fd_ = ::fcntl(device.fd(), F_DUPFD_CLOEXEC, 0);
        size_ = info.size_bytes;
        // Only sector sizes from 512 to 65536 are taken; any other value leaves sector_ as it was.
        if (info.sector_size >= 512 && info.sector_size <= 65536)
            sector_ = info.sector_size;
    } else {
        int fd = -1;
        quint64 offset = 0;
        quint64 length = 0;
        if (platform::open_volume(request.source, fd, offset, length) != 0)
            return refuse(QStringLiteral("cannot open %1: no such device, image or volume").arg(request.source));
        source_fd_ = fd;
        // The volume's offset in the opened descriptor; read_source adds it to every position.
        source_base_ = offset;
        size_ = length;
    }
    if (source_fd_ < 0)
        return refuse(QStringLiteral("cannot open %1: %2").arg(request.source, errno_text(errno)));
    if (size_ == 0)
        return refuse(QStringLiteral("%1 is empty").arg(request.source));
    ::posix_fadvise(source_fd_, off_t(source_base_), off_t(size_), POSIX_FADV_SEQUENTIAL);

    // The output: never the source, nor on it; an existing one only with its map.
    const QString out_path = canonical_or_absolute(request.out);
    const QString source_path = canonical_or_absolute(request.source);
    // Comparing the resolved paths catches the output given as the source itself.
    // output_on_source_device catches the output lying on the source's disks.
    if (out_path == source_path || output_on_source_device(request.source, request.out))
        return refuse(QStringLiteral("%1 lies on the device being imaged; write the image to another disk")
                          .arg(request.out));
    if (!request.map.isEmpty()) {
        const QString map_path = canonical_or_absolute(request.map);
        if (map_path == out_path || map_path == source_path ||
            output_on_source_device(request.source, request.map))
            return refuse(QStringLiteral("the map %1 must be a file of its own, not on the device being imaged")
                              .arg(request.map));
    }
    const QByteArray native_out = QFile::encodeName(request.out);
    struct stat dst {};
    // lstat does not follow a symlink, so a link at the output path is refused as "not a regular
    // file".
    const bool out_exists = ::lstat(native_out.constData(), &dst) == 0;
    if (out_exists && !S_ISREG(dst.st_mode))
        return refuse(QStringLiteral("%1 exists and is not a regular file").arg(request.out));
    const bool map_exists = !request.map.isEmpty() && QFileInfo::exists(request.map);
    // An existing image is only continued with its map, never overwritten blindly.
    if (out_exists && !map_exists)
        return refuse(QStringLiteral("%1 already exists; give its map with --map to continue that run, "
                                     "or choose another name")
                          .arg(request.out));

    // A map of size_ bytes for a fresh run; replaced below when a map file is loaded.
    map_ = formats::rescue_map_c(size_);
    if (map_exists) {
        QFile f(request.map);
        if (!f.open(QIODevice::ReadOnly))
            return refuse(QStringLiteral("cannot read the map %1: %2").arg(request.map, f.errorString()));
        if (f.size() > max_map_text)
            return refuse(QStringLiteral("the map %1 is too large to be a map").arg(request.map));
        const QByteArray text = f.readAll();
        formats::rescue_map_c loaded;
        std::string reason;
        if (formats::parse_rescue_map(std::string_view(text.constData(), size_t(text.size())), &loaded, &reason) != 0)
            return refuse(QStringLiteral("the map %1 cannot be read: %2")
                              .arg(request.map, QString::fromStdString(reason)));
        // A larger map cannot belong to this source. A smaller one is extended to size_ at the
        // resize below.
        if (loaded.size() > size_)
            return refuse(QStringLiteral("the map %1 covers %2 bytes, more than the %3 bytes of %4: "
                                         "it belongs to another source")
                              .arg(request.map)
                              .arg(loaded.size())
                              .arg(size_)
                              .arg(request.source));
        // A map that claims finished bytes but has no image would mark data as rescued that a new
        // sparse image does not hold.
        const uint64_t read_before = loaded.bytes_with(area_status_e::finished);
        if (read_before > 0 && !out_exists)
            return refuse(QStringLiteral("the map %1 says %2 bytes were read, but the image %3 is missing")
                              .arg(request.map)
                              .arg(read_before)
                              .arg(request.out));
        loaded.resize(size_);
        map_ = std::move(loaded);
        resumed_ = true;
    }

    int fd;
    do {
        // No O_TRUNC: an existing image keeps its contents for the resumed run. O_NOFOLLOW refuses
        // a symlink, and EINTR is retried.
        fd = ::open(native_out.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return refuse(QStringLiteral("cannot write %1: %2").arg(request.out, errno_text(errno)));
    out_fd_ = fd;
    struct stat now {};
    // The image is only grown, never shrunk, to size_. ftruncate leaves the new range as a hole
    // that reads as zeros, which write_image relies on.
    if (::fstat(out_fd_, &now) != 0 || (uint64_t(now.st_size) < size_ && ::ftruncate(out_fd_, off_t(size_)) != 0))
        return refuse(QStringLiteral("cannot size %1 to %2 bytes: %3").arg(request.out).arg(size_).arg(errno_text(errno)));

    buffer_ = static_cast<unsigned char*>(std::aligned_alloc(4096, block_bytes));
    if (buffer_ == nullptr)
        return refuse(QStringLiteral("out of memory"));
    start_time_ = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The map is written at once, so it exists before any read. On failure, errno comes from
    // save_map's failing call.
    if (!request_.map.isEmpty() && save_map(false) != 0)
        return refuse(QStringLiteral("cannot write the map %1: %2").arg(request_.map, errno_text(errno)));
    return 0;
}

// True only when the whole length was read; that updates the last-good time, the rate counter and
// the total. A device-gone errno records source_gone_ and the failure text. Any other error just
// returns false, and the caller marks the area.
bool imaging_run_c::read_source(uint64_t pos, void* buffer, size_t length)
{
    if (platform::read_exactly(source_fd_, source_base_ + pos, buffer, length) == 0) {
        last_good_ms_ = now_ms();
        rate_bytes_ += length;
        read_total_ += length;
        return true;
    }
    const int e = errno;
    if (e == ENODEV || e == ENXIO || e == ENOMEDIUM) {
        source_gone_ = true;
        failure_ = QStringLiteral("the source stopped answering (%1); the map keeps what was read").arg(errno_text(e));
    }
    return false;
}

bool imaging_run_c::write_image(uint64_t pos, const void* buffer, size_t length)
{
    const auto* p = static_cast<const unsigned char*>(buffer);
    // Only read areas are ever written, so an area not yet read is still a hole of the
    // sized image: zeros need no writing, and the image stays sparse where the source is empty.
    if (length > 0 && p[0] == 0 && std::memcmp(p, p + 1, length - 1) == 0)
        return true;
    size_t done = 0;
    while (done < length) {
        // Short writes are continued from where they stopped; EINTR is retried.
        const ssize_t n = ::pwrite(out_fd_, p + done, length - done, off_t(pos + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes makes no progress, so it is reported as ENOSPC.
        if (n <= 0) {
            write_failed_ = true;
            failure_ = QStringLiteral("cannot write the image %1: %2")
                           .arg(request_.out, errno_text(n < 0 ? errno : ENOSPC));
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Under the lock, because map_snapshot and progress_snapshot read the map from other threads. The
// position recorded here becomes the progress position.
void imaging_run_c::set_area(uint64_t pos, uint64_t length, area_status_e status)
{
    std::lock_guard<std::mutex> guard(lock_);
    map_.set(pos, length, status);
    map_.current_pos = pos;
}

// Builds a progress record from the map under the lock, calls report_ outside the lock, and then
// may save the map. Without force it returns early if the last tick was under 200 ms ago.
void imaging_run_c::tick(bool force)
{
    const int64_t now = now_ms();
    if (!force && now - last_tick_ms_ < tick_ms)
        return;
    imaging_progress_s p;
    {
        std::lock_guard<std::mutex> guard(lock_);
        p = progress_;
        p.size = size_;
        p.rescued = map_.bytes_with(area_status_e::finished);
        p.non_tried = map_.bytes_with(area_status_e::non_tried);
        // Error bytes are all bytes neither finished nor untried: non-trimmed, non-scraped and
        // bad-sector areas.
        p.error_bytes = size_ - p.rescued - p.non_tried;
        p.error_areas = map_.count_with(area_status_e::non_trimmed) + map_.count_with(area_status_e::non_scraped) +
                        map_.count_with(area_status_e::bad_sector);
        p.position = map_.current_pos;
        p.phase = map_.phase;
        p.pass = map_.pass;
        p.elapsed_ms = now - started_ms_;
        p.since_good_ms = now - last_good_ms_;
        // The rate is recomputed once a second or more has passed, or on force; otherwise p keeps
        // the rate copied from progress_. For example, 30 MiB over 1500 ms gives 20 MiB/s.
        if (now - rate_from_ms_ >= 1000 || force) {
            const int64_t span = std::max<int64_t>(1, now - rate_from_ms_);
            p.rate = double(rate_bytes_) * 1000.0 / double(span);
            rate_bytes_ = 0;
            rate_from_ms_ = now;
        }
        progress_ = p;
    }
    last_tick_ms_ = now;
    if (report_)
        report_(p);
    if (!request_.map.isEmpty() && now - last_save_ms_ >= save_every_ms)
        save_map(false);
}

// Returns 0 or -1. last_save_ms_ is set before any work, so a failing save is retried by tick only
// after save_every_ms, not on every tick.
int imaging_run_c::save_map(bool sync_image)
{
    last_save_ms_ = now_ms();
    if (request_.map.isEmpty())
        return 0;
    // The image's data reaches disk before the map that calls it read.
    if (sync_image && out_fd_ >= 0)
        ::fdatasync(out_fd_);
    std::string text;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const bool done = map_.phase == map_phase_e::finished;
        std::vector<std::string> header = {
            "Mapfile. Created by Pellucan " + QStringLiteral(PELLUCAN_VERSION).toStdString(),
            "Command line: " + request_.command_line.toStdString(),
            "Start time:   " + start_time_.toStdString(),
            "Current time: " +
                QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString(),
        };
        // "Finished" is written only once the phase is finished.
        if (done)
            header.push_back("Finished");
        text = map_.to_text(header);
    }
    const QByteArray native = QFile::encodeName(request_.map);
    const QByteArray temporary = native + ".tmp";
    int fd;
    do {
        // On any failure the temporary is removed and the previous map stays in place.
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    if (platform::write_all(fd, text.data(), text.size()) != 0) {
        ::close(fd);
        ::unlink(temporary.constData());
        return -1;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    // rename replaces the map in one step, and only after the temporary has been fsynced.
    if (!ok || ::rename(temporary.constData(), native.constData()) != 0) {
        ::unlink(temporary.constData());
        return -1;
    }
    return 0;
}

// One copy pass over the untried areas, forward from 0 or backward from size_. Each read is one
// block cut to its area. With skipping, a failure also jumps ahead within the untried area, so the
// skipped bytes stay untried for later passes. Returns false on stop, a gone source or a failed
// image write.
bool imaging_run_c::copy_pass(bool forward, bool skipping, const std::atomic<bool>& stop)
{
    uint64_t skip = first_skip;
    // For example, a 50 GiB source gives 1% = 512 MiB, which is under max_skip, so the skip may
    // grow to 512 MiB. A source under 100 MiB rounds to 0, and the limit stays at first_skip.
    const uint64_t skip_limit = std::max(first_skip, std::min(max_skip, size_ / 100 / block_bytes * block_bytes));
    // Forward from 0, or backward from the end. Every step marks or passes bytes, so the
    // loop ends.
    uint64_t pos = forward ? 0 : size_;
    while (forward ? pos < size_ : pos > 0) {
        if (stop.load(std::memory_order_relaxed) || gone())
            return false;
        tick(false);
        formats::map_area_s area;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Backward, pos is one past the bytes still to do, so the area is looked up at pos -
            // 1.
            area = map_.area_at(forward ? pos : pos - 1);
        }
        if (area.status != area_status_e::non_tried) {
            // An area already handled is passed whole: forward to its end, backward to its start.
            pos = forward ? area.pos + area.size : area.pos;
            continue;
        }
        uint64_t begin;
        uint64_t end;
        if (forward) {
            begin = pos;
            // Blocks keep to 1 MiB boundaries, so that later passes meet the same blocks.
            end = std::min({area.pos + area.size, (pos / block_bytes + 1) * block_bytes});
        } else {
            end = pos;
            // Backward from pos = 2.5 MiB gives begin = 2 MiB; from pos = 2 MiB, (pos - 1) falls
            // in the block before, so begin = 1 MiB.
            begin = std::max(area.pos, (pos - 1) / block_bytes * block_bytes);
        }
        const size_t length = size_t(end - begin);
        if (read_source(begin, buffer_, length)) {
            if (!write_image(begin, buffer_, length))
                return false;
            set_area(begin, length, area_status_e::finished);
            skip = std::max(first_skip, skip / 2);
            pos = forward ? end : begin;
            continue;
        }
        if (gone())
            return false;
        // The whole failed block is left to the trimming pass, which reads in from both of its
        // edges.
        set_area(begin, length, area_status_e::non_trimmed);
        pos = forward ? end : begin;
        if (skipping) {
            // Step past the area that fails, but no further than the untried area reaches.
            std::lock_guard<std::mutex> guard(lock_);
            const formats::map_area_s next = map_.area_at(forward ? pos : pos - 1);
            // The jump stays inside the next untried area, so it never passes over bytes of
            // another status.
            if (next.size > 0 && next.status == area_status_e::non_tried) {
                if (forward)
                    pos = std::min(next.pos + next.size, pos + skip);
                else
                    pos = pos - std::min(pos - next.pos, skip);
            }
            // Each failure doubles the skip (64 KiB, 128 KiB, and so on) up to skip_limit; each
            // good read halves it.
            skip = std::min(skip_limit, skip * 2);
        }
    }
    return true;
}

// Reads one sector, or less where end comes first. A failed read marks fail_status unless the
// source is gone. Returns false on a failed read or a failed image write.
bool imaging_run_c::read_sector_into_image(uint64_t pos, uint64_t end, area_status_e fail_status)
{
    const size_t length = size_t(std::min<uint64_t>(sector_, end - pos));
    if (read_source(pos, buffer_, length)) {
        if (!write_image(pos, buffer_, length))
            return false;
        set_area(pos, length, area_status_e::finished);
        return true;
    }
    if (!gone())
        set_area(pos, length, fail_status);
    return false;
}

// Reads [low, high) from its front (forward) or its back in steps of `step` bytes while
// they read, then the step that failed sector by sector up to its first bad sector, which
// is marked bad. Answers the new edge: the bytes read are no longer in [low, high).
// false in *ok when the run must end (stop, source gone, image not written).
uint64_t imaging_run_c::trim_edge(uint64_t low, uint64_t high, bool forward, const std::atomic<bool>& stop, bool* ok)
{
    *ok = true;
    // Starts at 64 KiB and drops to sector_ after the first failed step.
    uint64_t step = trim_step_bytes;
    while (low < high) {
        if (stop.load(std::memory_order_relaxed) || gone()) {
            *ok = false;
            return forward ? low : high;
        }
        tick(false);
        uint64_t begin;
        uint64_t end;
        if (forward) {
            begin = low;
            // Steps keep to step boundaries. For example, low = 1 MiB + 4096 with a 64 KiB step
            // gives end = 1 MiB + 64 KiB; after the drop, each step is one sector.
            end = std::min(high, (low / step + 1) * step);
        } else {
            end = high;
            begin = std::max(low, (high - 1) / step * step);
        }
        const size_t length = size_t(end - begin);
        if (read_source(begin, buffer_, length)) {
            if (!write_image(begin, buffer_, length)) {
                *ok = false;
                return forward ? low : high;
            }
            set_area(begin, length, area_status_e::finished);
            (forward ? low : high) = forward ? end : begin;
            continue;
        }
        if (gone()) {
            *ok = false;
            return forward ? low : high;
        }
        // When sector_ is 65536 the first failure already equals sector_ and is marked bad at
        // once. The returned edge lies past the bad sector, so the other side does not read it
        // again.
        if (step == sector_) {
            // The first bad sector from this side.
            set_area(begin, length, area_status_e::bad_sector);
            return forward ? end : begin;
        }
        // low or high is unchanged, so the failed range is read again from its start, one sector
        // at a time.
        step = sector_;  // the step that failed, sector by sector
    }
    // The loop ran out: every byte from this side was read, and low equals high.
    return forward ? low : high;
}

// Works on a snapshot of the non-trimmed areas. Each is trimmed from the front, then from the back
// down to the new front edge; what is left between the edges becomes non-scraped. When the front
// trim read everything, the back trim has an empty range and does nothing.
bool imaging_run_c::trim_pass(const std::atomic<bool>& stop)
{
    std::vector<formats::map_area_s> areas;
    {
        std::lock_guard<std::mutex> guard(lock_);
        areas = map_.areas_with(area_status_e::non_trimmed);
    }
    for (const formats::map_area_s& area : areas) {
        bool ok = true;
        const uint64_t low = trim_edge(area.pos, area.pos + area.size, true, stop, &ok);
        if (!ok)
            return false;
        const uint64_t high = trim_edge(low, area.pos + area.size, false, stop, &ok);
        if (!ok)
            return false;
        if (high > low)
            set_area(low, high - low, area_status_e::non_scraped);
    }
    return true;
}

// Reads each area of the given status sector by sector, in area order, or reversed when backward.
// A failed sector is marked bad and the pass goes on with the next one; only stop or a gone source
// ends it early.
bool imaging_run_c::sector_pass(area_status_e which, bool forward, const std::atomic<bool>& stop)
{
    std::vector<formats::map_area_s> areas;
    {
        std::lock_guard<std::mutex> guard(lock_);
        areas = map_.areas_with(which);
    }
    if (!forward)
        std::reverse(areas.begin(), areas.end());
    for (const formats::map_area_s& area : areas) {
        const uint64_t area_end = area.pos + area.size;
        uint64_t pos = forward ? area.pos : area_end;
        while (forward ? pos < area_end : pos > area.pos) {
            if (stop.load(std::memory_order_relaxed) || gone())
                return false;
            tick(false);
            uint64_t begin;
            uint64_t end;
            if (forward) {
                begin = pos;
                end = std::min(area_end, (pos / sector_ + 1) * sector_);
            } else {
                end = pos;
                begin = std::max(area.pos, (pos - 1) / sector_ * sector_);
            }
            // Failures are already marked in the map, so the result is not needed; only a gone
            // source ends the pass.
            read_sector_into_image(begin, end, area_status_e::bad_sector);
            if (gone())
                return false;
            pos = forward ? end : begin;
        }
    }
    return true;
}

// Runs passes 1 to 5 in order and stops at the first that does not finish. Retries run only if all
// five finished; the first retry goes backward (r = 0), then the direction alternates. A final
// save is made with the image synced, whatever happened.
imaging_result_e imaging_run_c::run(const std::atomic<bool>& stop,
                                    const std::function<void(const imaging_progress_s&)>& progress)
{
    report_ = progress;
    started_ms_ = now_ms();
    last_good_ms_ = started_ms_;
    rate_from_ms_ = started_ms_;
    auto phase = [&](map_phase_e p, int pass) {
        std::lock_guard<std::mutex> guard(lock_);
        map_.phase = p;
        map_.pass = pass;
    };
    bool finished = true;
    const struct {
        map_phase_e phase;
        int pass;
    } steps[] = {
        {map_phase_e::copying, 1},  {map_phase_e::copying, 2},  {map_phase_e::copying, 3},
        {map_phase_e::trimming, 4}, {map_phase_e::scraping, 5},
    };
    for (const auto& step : steps) {
        phase(step.phase, step.pass);
        tick(true);
        bool ok = true;
        switch (step.pass) {
        case 1: ok = copy_pass(true, true, stop); break;
        case 2: ok = copy_pass(false, true, stop); break;
        case 3: ok = copy_pass(true, false, stop); break;
        case 4: ok = trim_pass(stop); break;
        case 5: ok = sector_pass(area_status_e::non_scraped, true, stop); break;
        default: break;
        }
        if (!ok) {
            finished = false;
            break;
        }
    }
    for (int r = 0; finished && r < request_.retries; ++r) {
        phase(map_phase_e::retrying, 6);
        tick(true);
        if (!sector_pass(area_status_e::bad_sector, r % 2 == 1, stop))
            finished = false;
    }
    // The finished phase is recorded only when every pass and retry ran to its end, so a stopped
    // run's map shows where it stopped.
    if (finished)
        phase(map_phase_e::finished, 6);
    const int saved = save_map(true);
    // fsync catches write errors the kernel reports only on flush. A write failure already
    // recorded keeps its own text.
    if (out_fd_ >= 0 && ::fsync(out_fd_) != 0 && !write_failed_) {
        write_failed_ = true;
        failure_ = QStringLiteral("cannot write the image %1: %2").arg(request_.out, errno_text(errno));
    }
    tick(true);
    // An image write failure takes precedence in failure_ over a failed map save.
    if (saved != 0 && !write_failed_) {
        failure_ = QStringLiteral("cannot write the map %1: %2").arg(request_.map, errno_text(errno));
        return IMAGING_FAILED;
    }
    // A gone source fails the run even when the map was saved. A stop or a failed write gives
    // "interrupted". A finished run is complete only if every byte was read.
    if (gone())
        return IMAGING_FAILED;
    if (!finished)
        return IMAGING_INTERRUPTED;
    std::lock_guard<std::mutex> guard(lock_);
    return map_.bytes_with(area_status_e::finished) == size_ ? IMAGING_COMPLETE : IMAGING_INCOMPLETE;
}

// A copy taken under the lock, for readers on other threads while the run writes the map.
formats::rescue_map_c imaging_run_c::map_snapshot() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return map_;
}

imaging_progress_s imaging_run_c::progress_snapshot() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return progress_;
}
