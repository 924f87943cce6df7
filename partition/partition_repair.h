// SPDX-License-Identifier: GPL-3.0-or-later
// The lost-partition search thread and the partition table rebuild on the searched drive.
//
// Notes:
//  - The drive is read in units of 256 sectors (128 KiB); sectors 0-254 of each unit are
//    tested and the next unit starts at the last one, so every sector is tested with the
//    sector after it in the buffer. A hit is taken as a partition of the length its boot
//    sector states and the search goes on right behind it; the sectors inside a found
//    partition are not tested. A final unit shorter than 128 KiB is tested as well.
//  - Every sector is tested for a boot sector (those ending in 0x55 0xAA) and for the first
//    half of an ext superblock (magic 0xEF53 at byte 56); see formats/partition/boot_sectors.h.
//  - A hit whose length is 0 is ignored.
//  - A backup boot sector or superblock is recorded at its partition's true start.
//  - A structure refused for a reason (a superblock whose volume does not fit the drive) is
//    listed in notes().
//  - Before the search, the drive's partition table is checked (table()): none, MBR, GPT,
//    GPT with only its backup intact, GPT with both copies damaged.
//  - A unit that cannot be read is skipped and its sectors are listed in skipped(); the
//    search goes on behind it.
//  - stop_search() (or a new start) ends a running search before its next read unit; the
//    partitions found until then stay in the list. The list is guarded: partitions()
//    returns a consistent copy at any time.
//  - All positions are 64-bit sector numbers; nothing is read past the size the drive
//    reports.
#pragma once

#include "formats/partition/table_check.h"
#include "partition/partition_item.h"
#include "storage/volume_item.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <cstddef>
#include <cstdint>

// Where the search reads from: the opened drive, or a fake one in tests.
class search_source_i {
public:
    virtual ~search_source_i() = default;
    // Reads exactly `length` bytes at byte `offset`; 0 or -1.
    virtual int read_at(uint64_t offset, void* buffer, size_t length) = 0;
};

// What a repair writes.
enum repair_kind_e : int {
    REPAIR_AUTO = 0,     // what the drive needs: the primary GPT from its backup when only the
                         // backup is intact, a new GPT when both are damaged or the drive is
                         // larger than an MBR can address (2 TiB), else a new MBR
    REPAIR_MBR,          // sector 0 listing the first four partitions found
    REPAIR_GPT_RESTORE,  // the primary GPT header and entries rebuilt from the intact backup
    REPAIR_GPT_NEW,      // a new GPT from the partitions found: protective MBR, both headers
                         // and entry arrays
};

// "MBR", "GPT restored from its backup", "new GPT".
QString repair_kind_text(repair_kind_e kind);

// What a repair did, for the page and the command line.
struct repair_report_s {
    int result = -1;         // 0: everything planned was written and verified
    repair_kind_e kind = REPAIR_AUTO;  // what was (or would be) written
    QString message;         // why nothing (or not everything) was done; empty on success
    QString backup_path;     // the saved copy of every sector written, once it was saved
    QString backup_layout;   // which sectors the backup file holds, in order ("0-33, 2097119-2097151")
    QByteArray old_sector;   // sector 0 as read (512 bytes), once it was read
    QByteArray new_sector;   // sector 0 as built (512 bytes), when it is written
    QList<QPair<quint64, quint64>> written;  // sector ranges written (or to be written)
};

class partition_repair_c : public QThread {
    Q_OBJECT
public:
    static constexpr uint64_t unit_sectors = 256;  // one read: 0x20000 bytes
    static constexpr uint64_t step_sectors = 255;

    partition_repair_c();
    ~partition_repair_c() override;

    // Stops a running search, then searches `drive` from sector 0 on this thread.
    void start_search(const drive_item_s& drive);
    // Ends a running search before its next read unit and waits for it; the partitions
    // found so far stay in the list.
    void stop_search();
    // Asks a running search to end without waiting for it.
    void request_stop() { stop_requested.store(true); }

    // The partitions found, in the order found (ascending start); a consistent copy.
    QList<partition_item_s> partitions() const;
    // The sector ranges the search could not read.
    QList<sector_range_s> skipped() const;
    // Structures that looked like a file system's but were refused, with the reason.
    QStringList notes() const;
    // The drive's partition table as the search found it.
    table_state_e table() const;
    // Why the GPT copies that are not intact are not (empty when there is nothing to say).
    QString table_problem() const;
    // Share of the drive searched so far, 0 to 1.
    double progress() const { return progress_value.load(); }
    // The drive of the last start (a copy; the drive list may be rebuilt meanwhile).
    drive_item_s drive() const;
    // True when the last search was ended by stop_search() or request_stop().
    bool was_stopped() const { return stopped.load(); }

    // The search itself, on the calling thread: 0 when the drive was opened, -1 when not.
    int search_partitions(const drive_item_s& drive);
    // The search over any source of `size_bytes` bytes (the drive, or a fake one). Returns 0.
    int search_source(search_source_i& source, uint64_t size_bytes);

    // Repairs the searched drive's partition table (see repair_kind_e), after saving every
    // sector that will change to a new backup file in `backup_folder` (the working directory
    // when empty); the written sectors are read back, and a GPT is checked again as a whole.
    // Refuses while the search runs, on a drive whose logical sectors are not 512 bytes,
    // with no partition found (a new table), on a drive whose primary GPT is intact (an MBR,
    // or AUTO), an MBR on a drive over 2 TiB, a restore without an intact backup, and when a
    // partition does not fit the table. Nothing is written when the backup fails.
    int write_partition_table(repair_report_s* report = nullptr, const QString& backup_folder = QString(),
                              repair_kind_e kind = REPAIR_AUTO);
    // What write_partition_table() would write, read through a read-only open: the same
    // refusals, the report filled; nothing is written.
    int plan_partition_table(repair_report_s* report, repair_kind_e kind = REPAIR_AUTO) const;

signals:
    // One more partition was appended to the list.
    void partition_found();

protected:
    void run() override;

private:
    void append_found(const partition_item_s& item);
    void append_skipped(uint64_t first, uint64_t last);
    void append_note(const QString& note);

    mutable QMutex lock;  // guards found, unreadable and searched_drive
    QList<partition_item_s> found;
    QList<sector_range_s> unreadable;
    QStringList refused;
    table_state_e table_state = TABLE_NONE;
    QString table_why;
    drive_item_s searched_drive;
    std::atomic<double> progress_value{0.0};
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> stopped{false};
};

// A drive record for a device node or disk image named on the command line: its size, and
// the geometry the device reports (255 heads x 63 sectors for an image). 0 or -1.
int drive_item_for_path(const QString& path, drive_item_s* out);

// The file name of the backup of sector 0 of `drive_path` taken at `when` (local time):
// "sector0-<device or image name>-<yyyyMMdd-HHmmss>.bin".
QString sector_zero_backup_name(const QString& drive_path, const QDateTime& when);
// The file name of the backup taken before a GPT is written: every sector written, in order
// ("gpt-<device or image name>-<yyyyMMdd-HHmmss>.bin"; repair_report_s::backup_layout says
// which sectors).
QString gpt_backup_name(const QString& drive_path, const QDateTime& when);
