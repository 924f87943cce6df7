// SPDX-License-Identifier: GPL-3.0-or-later
// Opens a scan of the NTFS library on a volume already at hand (a descriptor window or a
// buffer), for tests and fuzzing; the program opens scans by device name.
#pragma once

#include "lib/ntfs/ntfs_volume.h"

// As ntfs_scan_startup, on `source`. The library does not close source.fd.
int ntfs_scan_startup_source(const ntfs_source_s& source, void* context);
