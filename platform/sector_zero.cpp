// SPDX-License-Identifier: GPL-3.0-or-later
// Read-write access to sector 0 of a drive or image, for the partition repair only.
#include "platform/sector_zero.h"

#include "platform/block_device.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Gives the text for the current errno, so it must be called before anything else can change
// errno.
QString system_reason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

}  // namespace

sector_zero_device_c::~sector_zero_device_c()
{
    close();
}

// Closes any earlier descriptor first, so reopening never leaks one. On failure the object stays
// closed.
int sector_zero_device_c::open(const QString& path, QString* error)
{
    close();
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty()) {
        *error = QStringLiteral("no drive given");
        return -1;
    }
    // open_disk_node reports ENOTBLK for a path that is neither a block device nor a regular file,
    // and that case gets its own message.
    const int fd = open_disk_node(path, O_RDWR);
    if (fd < 0 && errno == ENOTBLK) {
        *error = QStringLiteral("%1 is neither a block device nor a disk image").arg(path);
        return -1;
    }
    if (fd < 0) {
        *error = QStringLiteral("cannot open %1 for writing: %2").arg(path, system_reason());
        return -1;
    }
    fd_ = fd;
    return 0;
}

void sector_zero_device_c::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int sector_zero_device_c::read_at(uint64_t offset, void* buffer, size_t length) const
{
    return read_exactly(fd_, offset, buffer, length);
}

int sector_zero_device_c::write_sector_zero(const uint8_t* bytes, QString* error)
{
    return write_sectors(0, bytes, 1, error);
}

int sector_zero_device_c::write_sectors(uint64_t first, const uint8_t* bytes, size_t count, QString* error)
{
    if (fd_ < 0 || bytes == nullptr) {
        *error = QStringLiteral("the drive is not open");
        return -1;
    }
    const QString what = count == 1 ? QStringLiteral("sector %1").arg(first)
                                    : QStringLiteral("sectors %1 to %2").arg(first).arg(first + count - 1);
    // Rejects a count of zero, a byte length that overflows size_t, and any range whose offset or
    // end would pass LLONG_MAX. For example, first = LLONG_MAX / 512 with count 2 fails here.
    if (count == 0 || count > SIZE_MAX / 512 || first > uint64_t(LLONG_MAX) / 512 ||
        first * 512 > uint64_t(LLONG_MAX) - count * 512) {
        *error = QStringLiteral("%1 cannot be addressed").arg(what);
        return -1;
    }
    const size_t length = count * 512;
    const uint64_t offset = first * 512;
    size_t done = 0;
    // pwrite may take fewer bytes than asked, and the loop resumes at the next byte. A write that
    // takes 0 bytes ends as a failure, so the loop cannot spin.
    while (done < length) {
        const ssize_t put = ::pwrite(fd_, bytes + done, length - done, off_t(offset + done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            *error = QStringLiteral("writing %1 failed: %2").arg(what, system_reason());
            return -1;
        }
        if (put == 0) {
            *error = QStringLiteral("writing %1 failed: the drive took no bytes").arg(what);
            return -1;
        }
        done += size_t(put);
    }
    // The sectors are flushed to the device before they are read back and compared.
    if (::fsync(fd_) != 0) {
        *error = QStringLiteral("flushing %1 to the drive failed: %2").arg(what, system_reason());
        return -1;
    }
    // A failing drive may take the write and keep the old bytes: read it back.
    QByteArray back(qsizetype(length), 0);
    // read_at goes through read_exactly, so the read-back also passes through source_pread.
    if (read_at(offset, back.data(), length) != 0 || std::memcmp(back.constData(), bytes, length) != 0) {
        *error = (count == 1 ? QStringLiteral("%1 does not read back as written")
                             : QStringLiteral("%1 do not read back as written"))
                     .arg(what);
        return -1;
    }
    return 0;
}

}  // namespace platform
