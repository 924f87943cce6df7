// SPDX-License-Identifier: GPL-3.0-or-later
// The NTFS quick-scan engine: pulls every file record from the NTFS scanning library and
// keeps deleted files and every directory in a linked, marked result store.
#pragma once

#include "engines/base/file_condition.h"
#include "engines/base/recovery_base.h"
#include "engines/base/tree_walk.h"
#include "lib/ntfs/ntfs_scan.h"

#include <QHash>
#include <QList>
#include <QString>

// One kept record: the fields of the library's record the file list and the tree use,
// the name as text of its own length (the library's record holds a name array of the
// longest name, most of it empty), then the engine's own two fields. The store's key is
// the record number. marked and children (tree_node_s): set by link_and_mark.
struct ntfs_node : tree_node_s<ntfs_node> {
    quint64 parent = 0;           // record number of the directory holding it
    qint64 size = 0;              // bytes of its unnamed data
    qint64 time_a = 0;            // creation, seconds since 1970 (0: none)
    qint64 time_b = 0;            // modification, seconds since 1970 (0: none)
    quint32 flags = 0;            // ntfs_flag_*
    quint16 sequence = 0;         // the record's sequence number
    quint16 parent_sequence = 0;  // its parent's when it was named
    QString name;
};

// Opens the log file `path` for appending, as every output of the program is opened: a
// link at its name is not followed, a new file is created 0600, and anything that is not
// a regular file of this user with one name is refused. The descriptor, or -1.
int open_log_file(const char* path);

// Key of the root directory in the store.
inline constexpr quint64 ntfs_root_record = 5;

class ntfs_recovery_c : public recovery_base_c {
    Q_OBJECT
public:
    explicit ntfs_recovery_c(QObject* parent = nullptr);
    ~ntfs_recovery_c() override;

    void set_volume(const volume_item_s& volume) override;
    double progress() override;
    void set_progress(double value) override;
    void set_state(int value) override;
    int state() override;
    int is_paused() override;
    void set_paused(int value) override;
    qint64 scanned_count() override;
    void reset() override;
    int extract_to(quint64 id, int fd) override;
    int path_of(quint64 id, QString* path) override;
    qint64 found_count() override;
    scan_notice_s notice() const override;

    // How likely the found file `id` is to come back intact: its record's runs against the
    // volume's cluster bitmap as it is now, or its record reused. Call once the thread has
    // finished, never while another call reads the volume.
    file_verdict_s condition_of(quint64 id);
    // condition_of for many found files at once, as the scan read their records (they are
    // not read again; the clusters are looked up in the bitmap now).
    QList<file_verdict_s> conditions_of(const QList<quint64>& ids);

    // The result store, complete once the thread has finished; valid until the next reset.
    const QHash<quint64, ntfs_node>& result_store() const { return nodes; }
    // The volume given to set_volume.
    const volume_item_s& scanned_volume() const { return volume; }
    // What ntfs_scan_startup answered for the last scan (negative: the volume could not be
    // read and nothing was scanned); 0 before any scan.
    int startup_result() const { return startup_result_; }

    // The file the failed start of a library scan is logged to, in the working directory.
    static constexpr const char* log_file_name = "Ostravine.log";

protected:
    void run() override;

    // The library's context block; the first field is non-zero while a scan is open.
    alignas(8) uint8_t context[ntfs_context_size] = {};

private:
    void log_startup_failure(int result);
    int startup_result_ = 0;
    bool boot_backup_ = false;
    quint64 backup_sector_ = 0;

    volume_item_s volume;
    scan_control control;
    QHash<quint64, ntfs_node> nodes;
};
