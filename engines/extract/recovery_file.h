// SPDX-License-Identifier: GPL-3.0-or-later
// Writing found files out: one file through the safe output layer, and the writer thread
// that writes a list of them while the page stays responsive.
//
// Notes:
// - The writer works on its own copy of the files to write, taken when it starts: the page
//   can refill, sort or re-check its table meanwhile without touching what is written.
// - Each file goes through the engine session's write, which serialises the calls on one
//   engine; a preview asked for meanwhile waits for the current file only.
// - A file counts as written when the engine answered success and the file holds the size
//   the scan found; anything else counts as failed. A short file is kept as "name.partial"
//   (it is what could be read); the complete name only ever holds a complete file.
// - A full output disk ends the run: the files after it would fail the same way.
#pragma once

#include "engines/session/engine_session.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

struct write_result_s {
    bool ok = false;
    bool partial = false;   // not ok, but the bytes that were read are kept as "name.partial"
    qint64 bytes = 0;       // bytes the written file holds
    QString reason;         // why it failed: reading or writing, with the system's reason
    int write_error = 0;    // errno when writing to the output failed (ENOSPC: the disk is full)
    QString relative_path;  // where it landed below the folder (empty when nothing was kept)
};

// Writes `file` below the folder open as root_fd: inside its directories (with_dirs) or
// directly in the folder, with its original modification time where the scan knows it.
// It is written under a hidden name and takes its sanitised name (numbered when taken)
// only once complete; a file that could be read in part only is kept as "name.partial".
write_result_s write_found_file(engine_session_c* session, int root_fd, const found_file_s& file, bool with_dirs);

// The write failed because the output disk (or the user's quota) is full: every later
// file would fail the same way.
bool output_full(const write_result_s& result);

class recovery_file_c : public QThread {
    Q_OBJECT
public:
    explicit recovery_file_c(QObject* parent = nullptr);
    ~recovery_file_c() override;

    // Prepares a job while the thread does not run: opens (and makes) `folder`, copies
    // `files`; with_dirs writes each below its folders (as write_found_file does). 0, or
    // -1 with *error (the thread is not to be started then).
    int setup(engine_session_c* session, const QString& folder, const QList<found_file_s>& files, QString* error,
              bool with_dirs = false);

    // Asks the thread to stop before its next file; the file being written is finished and
    // kept, and so is every file written before it. Safe from any thread.
    void cancel() { cancelled = true; }
    bool was_cancelled() const { return cancelled.load(); }

    QString folder() const { return target; }
    int total() const { return static_cast<int>(files.size()); }
    int done_count() const { return done.load(); }
    int failed_count() const { return failed.load(); }
    // The last run stopped early because the output disk was full.
    bool stopped_full() const { return full.load(); }
    // The files the last run could not write whole, "name: reason" (a partial file by the
    // name it was kept under), the first max_problems of them. Safe from any thread.
    QStringList problems() const;
    static constexpr qsizetype max_problems = 20;

protected:
    void run() override;

private:
    engine_session_c* session = nullptr;
    QString target;
    int root_fd = -1;
    QList<found_file_s> files;
    bool dirs = false;
    std::atomic<int> done{0};
    std::atomic<int> failed{0};
    std::atomic<bool> full{false};
    mutable QMutex problems_lock;
    QStringList problems_;
    std::atomic<bool> cancelled{false};
};
