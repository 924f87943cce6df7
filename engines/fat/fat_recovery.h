// SPDX-License-Identifier: GPL-3.0-or-later
// The FAT quick-scan engine: walks live and deleted directories of a FAT12/16/32 volume and
// keeps every directory and deleted entry in a linked, marked result store.
#pragma once

#include "engines/base/file_condition.h"
#include "engines/base/recovery_base.h"
#include "engines/base/tree_walk.h"
#include "engines/fat/fat_dir.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

// One kept entry of the result store (key: its start cluster; the root is key 0, the
// "$OrphanFiles" folder key 1; an empty file, and a file whose start cluster another entry
// holds, a key from aside_key_first up).
struct fat_node : tree_node_s<fat_node> {
    quint32 cluster = 0;
    quint32 parent = 0;       // start cluster of the directory it was found in; 0 = root
    quint32 size = 0;
    qint64 mtime = 0;         // seconds since 1970, 0 when the date is not valid
    qint64 ctime = 0;
    quint8 attr = 0;          // attribute byte; 0x10 directory, 0x40 deleted or below a deleted directory
    quint8 under_deleted = 0; // found below a deleted directory
    quint8 own_deleted = 0;   // its own entry is deleted (its clusters were freed)
    QString name;             // long name, else short name; first character "#" where it is lost
    // marked and children (tree_node_s): set by mark_ancestors and link_children.
};

class fat_recovery_c : public recovery_base_c {
    Q_OBJECT
public:
    explicit fat_recovery_c(QObject* parent = nullptr);
    ~fat_recovery_c() override;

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

    // How likely the found file `id` is to come back intact, judged by the allocation table
    // as it is now (the clusters extract_to would read from). Call once the thread has
    // finished, never while another call reads the volume.
    file_verdict_s condition_of(quint64 id);

    // The result store, complete once the thread has finished; valid until the next reset.
    const QHash<quint32, fat_node>& result_store() const { return nodes; }
    // The OEM code page short names are read in (one of fat_code_pages; 936 by default).
    // false, and nothing changed, for a page this build cannot read. Set before a scan.
    bool set_code_page(int code_page);
    int code_page() const { return fat.code_page; }
    // False when the last scan could not bind the volume or open its root directory
    // (nothing of it was read).
    bool volume_bound() const { return bound; }

    // Deepest directory level the walk descends to; deeper directories are kept but not
    // opened (a damaged volume could otherwise nest without end).
    static constexpr int max_depth = 256;
    // Key of the "$OrphanFiles" folder (1 is no cluster number).
    static constexpr quint32 orphan_key = 1;
    // First key of the files kept under a key of their own (no FAT32 cluster reaches it).
    static constexpr quint32 aside_key_first = 0x10000000;

protected:
    void run() override;

private:
    int walk_directory(const char16_t* path, quint32 parent, quint8 under_deleted, int depth);
    void find_orphan_folders();
    // Holds the scan while it is paused; false once the scan is to end (stopped or left).
    bool hold_while_paused();
    void keep_entry(const fat_entry_info& info, const char16_t* long_name, quint32 parent,
                    quint8 under_deleted, bool* descend);
    bool lies_below(quint32 directory, quint32 key) const;
    // Whether the store keeps a folder under `key`.
    bool holds_directory(quint32 key) const;
    void keep_file_aside(const fat_node& node);

    QHash<quint32, fat_node> nodes;
    QSet<quint32> directory_clusters;  // every cluster read as a folder's entries
    quint32 next_aside_key = aside_key_first;
    // The volume this engine reads: mounted by each scan and kept for extract_to().
    fat_volume fat;
    volume_item_s volume;
    scan_control control;
    bool bound = true;
    quint32 boot_backup = 0;  // the last scan mounted the volume from this backup boot sector
};

// Seconds since 1970 of a FAT date and time taken as local time without daylight saving;
// 0 when they do not form a valid time.
qint64 fat_time_to_epoch(quint16 date, quint16 time);
