// SPDX-License-Identifier: GPL-3.0-or-later
// One partition found by the lost-partition search, and one range of sectors it could not read.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

struct partition_item_s {
    // "NTFS", "FAT32", "FAT16", "FAT12", "exFAT", "ext2", "ext3" or "ext4"
    QString file_system;
    // The type byte a rebuilt MBR gives it: 7 NTFS and exFAT, 0x0C FAT32, 0x0E FAT16,
    // 1 FAT12, 0x83 ext
    qint32 partition_type = 0;
    quint64 start_sector = 0;   // 512-byte sector where the partition begins, from the drive's start
    quint64 end_sector = 0;     // its last sector: start_sector + length - 1
    // The partition was recognised by a backup copy of its boot sector (or of its ext
    // superblock) because the first one is damaged; start_sector is where the partition
    // begins, not where the copy lies.
    bool from_backup = false;
    QString label;              // the volume label, when the file system keeps one there

    quint64 sector_count() const { return end_sector - start_sector + 1; }
    // Whether the file system is found by a superblock (ext) rather than a boot sector.
    bool by_superblock() const { return file_system.startsWith(QLatin1String("ext")); }
    bool operator==(const partition_item_s&) const = default;
};
Q_DECLARE_METATYPE(partition_item_s)

// A run of sectors the search could not read and therefore did not test.
struct sector_range_s {
    quint64 first = 0;
    quint64 last = 0;
    bool operator==(const sector_range_s&) const = default;
};
