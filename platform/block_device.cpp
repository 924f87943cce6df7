// SPDX-License-Identifier: GPL-3.0-or-later
// Read-only block device and image access: open, size and geometry ioctls, positioned reads.
#include "platform/block_device.h"

#include "platform/source_io.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// Opens a disk node or disk image and answers size, geometry and liveness questions about it
// without ever writing. open_disk_node sends image sets to open_image_set, refusing any mode but
// read-only, and otherwise keeps only block devices and regular files. block_device_c::open wraps
// it with O_RDONLY and owns the descriptor, which close releases and a move hands over. query,
// answers and writable use fstat to tell a file from a device, then ask the kernel by ioctl;
// read_at and next_data pass through to shared helpers.
int open_disk_node(const QString& path, int flags)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    // An E01 or split image reads as one disk, and is never written.
    if (is_image_set(native.toStdString())) {
        if ((flags & O_ACCMODE) != O_RDONLY) {
            errno = EROFS;
            return -1;
        }
        return open_image_set(native.toStdString());
    }
    int fd;
    // Only EINTR is retried; any other open error returns with its errno for the caller.
    do {
        fd = ::open(native.constData(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st {};
    // A directory, pipe or character device is closed here rather than leaked, and errno is set
    // after close so close cannot overwrite ENOTBLK.
    if (::fstat(fd, &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) {
        ::close(fd);
        errno = ENOTBLK;
        return -1;
    }
    return fd;
}

block_device_c::~block_device_c()
{
    close();
}

block_device_c::block_device_c(block_device_c&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_))
{
    // Leaving -1 behind stops the moved-from destructor from closing the descriptor now owned
    // here.
    other.fd_ = -1;
}

block_device_c& block_device_c::operator=(block_device_c&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

int block_device_c::open(const QString& path)
{
    // Closing first means a failed open leaves the object closed with an empty path, not holding
    // the old device.
    close();
    const int fd = open_disk_node(path, O_RDONLY);
    if (fd < 0)
        return -1;
    fd_ = fd;
    path_ = path;
    return 0;
}

void block_device_c::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    path_.clear();
}

int block_device_c::query(device_info_s& out) const
{
    // Reset first, so a failed query still leaves the defaults of 512-byte sectors and 255 x 63
    // geometry.
    out = device_info_s{};
    if (fd_ < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return -1;
    if (S_ISREG(st.st_mode)) {
        if (st.st_size < 0)
            return -1;
        out.regular_file = true;
        out.size_bytes = uint64_t(st.st_size);
        return 0;
    }
    if (!S_ISBLK(st.st_mode))
        return -1;
    uint64_t size = 0;
    if (::ioctl(fd_, BLKGETSIZE64, &size) != 0)
        return -1;
    out.size_bytes = size;
    int sector_size = 0;
    // A reported sector size of 0 or above 65536 is ignored and 512 kept.
    if (::ioctl(fd_, BLKSSZGET, &sector_size) == 0 && sector_size > 0 && sector_size <= 65536)
        out.sector_size = uint32_t(sector_size);
    struct hd_geometry geo {};
    // Zero heads or sectors would make no usable geometry, so the 255 x 63 default stays.
    if (::ioctl(fd_, HDIO_GETGEO, &geo) == 0 && geo.heads != 0 && geo.sectors != 0) {
        out.heads = geo.heads;
        out.sectors_per_track = geo.sectors;
    }
    return 0;
}

bool block_device_c::answers() const
{
    if (fd_ < 0 || source_vanished(fd_))
        return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return false;
    // A regular file deleted while open has a link count of 0; an image set is judged by its own
    // check instead.
    if (S_ISREG(st.st_mode))
        return st.st_nlink > 0 || source_is_image_set(fd_);
    uint64_t size = 0;
    return ::ioctl(fd_, BLKGETSIZE64, &size) == 0 && size > 0;
}

bool block_device_c::writable() const
{
    if (fd_ < 0)
        return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return false;
    if (S_ISREG(st.st_mode))
        return !source_is_image_set(fd_) && ::access(QFile::encodeName(path_).constData(), W_OK) == 0;
    int read_only = 1;
    if (::ioctl(fd_, BLKROGET, &read_only) != 0)
        return false;
    return read_only == 0;
}

int block_device_c::read_at(uint64_t offset, void* buffer, size_t length) const
{
    return fd_ < 0 ? -1 : read_exactly(fd_, offset, buffer, length);
}

uint64_t block_device_c::next_data(uint64_t offset) const
{
    // With nothing open the offset itself comes back, not UINT64_MAX.
    return fd_ < 0 ? offset : source_next_data(fd_, offset);
}

}  // namespace platform
