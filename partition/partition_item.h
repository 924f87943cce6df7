// SPDX-License-Identifier: GPL-3.0-or-later
// One partition found by the lost-partition search, and one range of sectors it could not read.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

struct partition_item_s {
    QString file_system;      // "NTFS" or "FAT32"
    qint32 partition_type = 0;  // the type byte a rebuilt table gives it: 7 NTFS, 0x0C FAT32
    quint64 start_sector = 0;   // 512-byte sector of its boot sector, from the drive's start
    quint64 end_sector = 0;     // its last sector: start_sector + length - 1
    // The partition was recognised by its backup boot sector (the primary one is damaged);
    // start_sector is where the partition begins, not where the backup lies.
    bool from_backup = false;

    quint64 sector_count() const { return end_sector - start_sector + 1; }
    bool operator==(const partition_item_s&) const = default;
};
Q_DECLARE_METATYPE(partition_item_s)

// A run of sectors the search could not read and therefore did not test.
struct sector_range_s {
    quint64 first = 0;
    quint64 last = 0;
    bool operator==(const sector_range_s&) const = default;
};
