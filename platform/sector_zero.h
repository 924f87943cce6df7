// SPDX-License-Identifier: GPL-3.0-or-later
// The one writable open of a drive in the program: rewriting its partition table (the
// partition repair: sector 0, or the sectors of a GUID partition table). Everything else
// opens devices read-only (platform/block_device.h).
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

namespace platform {

// A drive (block device node or regular image file) opened for reading and writing. The
// writes it offers are whole 512-byte sectors, synced to the device and read back before it
// answers.
class sector_zero_device_c {
public:
    sector_zero_device_c() = default;
    ~sector_zero_device_c();
    sector_zero_device_c(const sector_zero_device_c&) = delete;
    sector_zero_device_c& operator=(const sector_zero_device_c&) = delete;

    // Opens with O_RDWR | O_CLOEXEC; a block device or a regular file, nothing else.
    // 0, or -1 with the system's reason in *error.
    int open(const QString& path, QString* error);
    void close();
    bool is_open() const { return fd_ >= 0; }

    // Reads exactly `length` bytes at `offset`; 0 or -1.
    int read_at(uint64_t offset, void* buffer, size_t length) const;
    // Writes the 512 bytes of sector 0, flushes them to the device (fsync) and reads them
    // back. 0, or -1 with the reason in *error.
    int write_sector_zero(const uint8_t* bytes, QString* error);
    // Writes `count` 512-byte sectors from sector `first`, flushes them and reads them back.
    // 0, or -1 with the reason in *error.
    int write_sectors(uint64_t first, const uint8_t* bytes, size_t count, QString* error);

private:
    int fd_ = -1;
};

}  // namespace platform
