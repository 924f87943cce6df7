// SPDX-License-Identifier: GPL-3.0-or-later
// The engine interface every scan runs behind, its control block and the file-table record.
#pragma once

#include "engines/base/file_condition.h"
#include "storage/volume_item.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>

// Engine state word.
enum engine_state_e : int {
    STATE_RUNNING = 0,
    STATE_IDLE = 1,
    STATE_ABANDONED = 2,  // the user left the page: results are discarded
    STATE_STOPPED = 3,    // the user pressed Stop: results so far are shown
};

// One row of the file table.
struct recovery_item_s {
    QString name;
    qint64 size = 0;
    qint64 date1 = 0;  // seconds since 1970, 0 when unknown
    qint64 date2 = 0;
    quint64 id = 0;    // key in the engine's result store
    quint32 flags = 0; // FAT attribute byte (0x40 deleted), NTFS node flags (0x80 deleted), 0 carved
    quint8 checked = 0;
    file_verdict_s verdict;  // condition of the file and why
    QString folder;          // its folder in the volume ("A/B"), as the table shows it
};
Q_DECLARE_METATYPE(recovery_item_s)

// Control block of the FAT and NTFS engines. The engine thread writes progress and the
// counters while the GUI thread polls them, and the GUI thread writes the pause flag and
// state word while the engine reads them; every field is atomic so no read is torn.
// The fields must be lock-free: the pages read them from a timer, and a lock inside an
// atomic would be shared with the engine thread on every entry.
static_assert(std::atomic<double>::is_always_lock_free);
static_assert(std::atomic<qint64>::is_always_lock_free);
struct scan_control {
    std::atomic<double> progress{0.0};
    std::atomic<qint32> paused{0};
    std::atomic<qint32> state{0};
    std::atomic<qint64> scanned{0};
    std::atomic<qint64> found{0};

    void clear()
    {
        progress = 0.0;
        paused = 0;
        state = STATE_RUNNING;
        scanned = 0;
        found = 0;
    }
};

// What a finished scan tells beyond its files, for the command line and the pages.
struct scan_notice_s {
    // Facts the user should know about how the volume was read ("The boot sector is
    // damaged; its backup copy ... was used"), one sentence each.
    QStringList notes;
    // Part of the volume was never read (the device went away, its end could not be
    // read): the list may lack files. Bytes [unread_from, unread_to) of the volume.
    bool incomplete = false;
    qint64 unread_from = 0;
    qint64 unread_to = 0;
    QString unread_reason;  // why reading stopped, as the system says it
};

// The range a scan never read and why, as one sentence ("reading stopped at byte ...");
// empty for a complete scan.
QString incomplete_text(const scan_notice_s& notice);

// Where an engine's trace lines go (one line, no line break); called on the engine's thread.
using trace_sink_f = std::function<void(const QString& line)>;

class recovery_base_c : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;

    virtual void set_volume(const volume_item_s& volume) = 0;
    virtual double progress() = 0;
    virtual void set_progress(double value) = 0;
    virtual void set_state(int value) = 0;
    virtual int state() { return STATE_IDLE; }
    virtual int is_paused() = 0;
    virtual void set_paused(int value) = 0;
    virtual qint64 scanned_count() = 0;
    virtual void reset() = 0;
    // Writes the found file `id` to the open descriptor `fd` from where it stands (a new
    // empty file, a pipe, ...); the descriptor stays the caller's. 0 when every byte the
    // scan found was read and written; -1 otherwise, with what could be read written.
    virtual int extract_to(quint64 id, int fd) = 0;
    // The same into a new file at `target`, created without following a link (an existing
    // file is emptied first); for tools and tests that have a path.
    virtual int extract(quint64 id, QString target);
    virtual int path_of(quint64 id, QString* path)
    {
        Q_UNUSED(id);
        Q_UNUSED(path);
        return 0;
    }
    virtual qint64 found_count() { return 0; }
    // After the thread has finished: notes and whether the scan read the whole volume.
    virtual scan_notice_s notice() const { return {}; }

    // Trace lines of the engine (nothing is traced without a sink). Set before a scan.
    void set_trace(trace_sink_f sink) { trace_sink = std::move(sink); }

protected:
    bool tracing() const { return bool(trace_sink); }
    // One trace line, printf rules; formatted only when a sink is set.
    void trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));

private:
    trace_sink_f trace_sink;
};

// Stands in as the current engine while none is chosen: every operation is harmless.
class recovery_stop_c : public recovery_base_c {
    Q_OBJECT
public:
    using recovery_base_c::recovery_base_c;

    void set_volume(const volume_item_s&) override {}
    double progress() override { return 0.0; }
    void set_progress(double) override {}
    void set_state(int) override {}
    int state() override { return STATE_IDLE; }
    int is_paused() override { return 0; }
    void set_paused(int) override {}
    qint64 scanned_count() override { return 0; }
    void reset() override {}
    int extract_to(quint64, int) override { return 0; }
    int extract(quint64, QString) override { return 0; }
    int path_of(quint64, QString*) override { return 0; }
    qint64 found_count() override { return 0; }
};

// Registers the records above with Qt's meta-type system (call once at start).
void register_engine_types();
