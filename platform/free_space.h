// SPDX-License-Identifier: GPL-3.0-or-later
// Free space of a volume that is not mounted, read from the volume's own file system.
#pragma once

#include <QString>

namespace platform {

struct free_space_s {
    quint64 total_bytes = 0;  // the space the file system manages (its clusters)
    quint64 free_bytes = 0;
};

// Reads the free space of the file system in [offset, offset + length) of an open
// device, choosing the reader by the file-system name the volume list gives it ("FAT12",
// "FAT16", "FAT32", ...). Each file system with a reader has one case here; add a case
// for a further file system (its free-space map read through read_volume_bytes below).
// 0 and *out, or -1 when the free space of this file system cannot be read from the
// device: no reader for it, a damaged volume, a read error. The caller then shows the
// free space as unknown, never as zero.
int unmounted_free_space(int fd, quint64 offset, quint64 length, const QString& file_system, free_space_s* out);

// Reads out_size bytes at byte `at` of the volume [offset, offset + length) of fd; fails
// (-1) rather than reading past the volume's end or coming back short. 0 on success.
int read_volume_bytes(int fd, quint64 offset, quint64 length, quint64 at, void* out, size_t out_size);

}  // namespace platform
