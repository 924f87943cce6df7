// SPDX-License-Identifier: GPL-3.0-or-later
// The exFAT quick-scan engine: walks live and deleted directories of an exFAT volume and
// keeps every directory and deleted entry set in a linked, marked result store.
#pragma once

#include "engines/base/file_condition.h"
#include "engines/base/recovery_base.h"
#include "engines/base/tree_walk.h"
#include "engines/exfat/exfat_volume.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

// One kept entry set (key: the volume byte offset of its file entry / 32; the root is 0).
struct exfat_node : tree_node_s<exfat_node> {
    quint64 parent = 0;           // key of the directory it was found in; 0 = root
    QString name;                 // the whole name, as stored
    quint64 size = 0;             // data length
    quint64 valid_size = 0;       // valid data length (never above size)
    quint32 first_cluster = 0;
    qint64 mtime = 0;             // seconds since 1970, 0 when unknown
    qint64 ctime = 0;
    quint16 attributes = 0;       // 0x10 directory
    bool no_fat_chain = false;
    bool deleted = false;         // its own set is deleted, or it lies below a deleted directory
    bool set_deleted = false;     // its own set is deleted (its clusters were freed)
    bool under_deleted = false;   // found below a deleted directory
    bool damaged = false;         // the set checksum did not match, or the set was cut
    // marked and children (tree_node_s): set by mark_ancestors and link_children.
};

class exfat_recovery_c : public recovery_base_c {
    Q_OBJECT
public:
    explicit exfat_recovery_c(QObject* parent = nullptr);
    ~exfat_recovery_c() override;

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

    // How likely the found file `id` is to come back intact, judged by the allocation
    // bitmap as it is now against the clusters extract_to would read. Call once the thread
    // has finished, never while another call reads the volume.
    file_verdict_s condition_of(quint64 id) const;

    // Scans a volume already at hand (tests, fuzzing) on the calling thread instead of
    // opening the volume record's device. The source must outlive later extractions.
    void scan_source(const exfat_source_s& source);

    // The result store, complete once the thread has finished; valid until the next reset.
    const QHash<quint64, exfat_node>& result_store() const { return nodes; }
    // False when the last scan found no usable exFAT boot region (nothing was read).
    bool volume_bound() const { return bound; }
    const exfat_volume_c& volume_reader() const { return reader; }

    // Deepest directory level the walk descends to.
    static constexpr int max_depth = 256;
    // The format's limit for one directory's size.
    static constexpr quint64 max_directory_bytes = quint64(256) << 20;
    // Clusters looked at past a deleted directory's last one for its continuation, counted
    // from the last one taken.
    static constexpr quint64 continuation_window = 1024;
    // Deleted directories' clusters remembered at most.
    static constexpr qsizetype claimed_max = 1 << 22;

protected:
    void run() override;

private:
    void scan();
    std::vector<uint8_t> read_directory(const std::vector<exfat_run_s>& runs, bool* ended) const;
    void walk(const std::vector<exfat_run_s>& runs, quint64 key, bool under_deleted, bool dir_deleted, int depth);
    bool extend_directory(std::vector<exfat_run_s>* runs);
    void walk_continuations();
    bool wait_if_paused();
    void close_source();

    QHash<quint64, exfat_node> nodes;
    volume_item_s volume;
    scan_control control;
    exfat_volume_c reader;
    exfat_source_s source;
    bool own_fd = false;
    bool bound = true;
    QSet<quint32> walked;   // first clusters of the directories already walked
    QSet<quint32> claimed;  // clusters of deleted directories, not to be taken as another's
    struct open_ended_s {
        std::vector<exfat_run_s> runs;
        quint64 key = 0;
        bool under_deleted = false;
        int depth = 0;
    };
    std::vector<open_ended_s> open_ended;  // deleted directories whose last cluster was full
};

// Seconds since 1970 of an exFAT timestamp: by its UTC offset when that is valid, else
// as local time. 0 when the fields are no date.
qint64 exfat_time_to_epoch(const exfat_time_s& time);
