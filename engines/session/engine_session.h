// SPDX-License-Identifier: GPL-3.0-or-later
// One path from a volume to a list of found files, shared by pellucan-cli and the recovery
// page: which engine scans the volume, running its thread, the flat file list read from its
// store, the parent walk that names each file's directories, and writing a file out.
//
// Notes:
// - Each engine plugs in with one engine_kind_s (built in its own kind_<name>.cpp) and one
//   line in engine_kinds(). The choice: a deep scan takes the signature engine; else the
//   first quick engine whose handles() accepts the volume's file system.
// - An engine reads its volume through state that is not safe to share between threads (a
//   mounted volume, an open device). engine_session_c serialises every extraction call on
//   its engine with one mutex, so a preview, a writer thread and a tree click can all ask
//   for files at once.
// - The result store belongs to the engine thread while it runs: the file list is read,
//   and scan files are saved, only after the thread has finished.
#pragma once

#include "engines/base/file_condition.h"
#include "engines/base/recovery_base.h"
#include "engines/base/tree_walk.h"
#include "storage/volume_item.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// One file found by a scan, with its place in the result tree.
struct found_file_s {
    quint64 id = 0;      // key in the engine's store, the argument of extract
    QStringList dirs;    // names of the directories from the root down, as the volume has them
    QList<quint64> dir_ids;  // their keys in the store, when the engine has them (same length)
    QString name;        // display name
    qint64 size = 0;
    qint64 date1 = 0;    // seconds since 1970, 0 when unknown (modification time)
    qint64 date2 = 0;
    quint32 flags = 0;
    bool deleted = false;
    bool orphan = false; // its directory chain does not reach the root (parent gone or looping)
    quint64 parent = 0;  // key of the directory it was found in (engine's own numbering)
    QString engine;      // "fat", "ntfs", "exfat", "carve"
    qint64 offset = -1;  // carved files: byte offset on the source
    QString type;        // carved files: the signature's type
    int fragments = 1;   // carved files: the pieces it was put back together from
    file_verdict_s verdict;  // its condition and the reason (judged once the scan has ended)

    // The directory path joined with "/", then the name.
    QString path() const;
};

// A directory of the store, for the result tree: its key, its parent's key and its name.
struct found_dir_s {
    quint64 id = 0;
    quint64 parent = 0;
    QString name;
    bool deleted = false;
};

struct engine_kind_s {
    const char* name = "";     // "fat": the value of the JSON field `engine`
    bool deep = false;         // the signature scan
    // Quick engines: whether the volume's file system is the engine's.
    bool (*handles)(const volume_item_s& volume) = nullptr;
    std::unique_ptr<recovery_base_c> (*create)() = nullptr;
    // After the thread has finished: every kept file of the store, directories not listed.
    int (*collect)(recovery_base_c* engine, QList<found_file_s>* files) = nullptr;
    // Writes one file to the open descriptor `fd` as the recovery page's write_item does.
    // nullptr: engine->extract_to(id, fd).
    int (*write)(recovery_base_c* engine, const found_file_s& file, int fd) = nullptr;
    // Scan files (deep scan only); nullptr when the engine has none.
    int (*save)(recovery_base_c* engine, const QString& path) = nullptr;
    // Loads a scan file into the engine's store; answers the stored volume path, empty on failure.
    QString (*load)(recovery_base_c* engine, const QString& path) = nullptr;
    // Scan files of a scan that was stopped early say so: set_partial marks the store
    // before a save, partial tells whether a loaded file was marked. nullptr: not kept.
    void (*set_partial)(recovery_base_c* engine, bool partial) = nullptr;
    bool (*partial)(recovery_base_c* engine) = nullptr;
    // Progress is a fraction of the volume's bytes (rate shown in bytes per second).
    bool progress_in_bytes = false;
    // Deep scan: a name from the file's contents ("<stem>.<type>", not yet made safe), with
    // the year and month it carries (0 when none); empty when the contents name nothing.
    QString (*content_name)(recovery_base_c* engine, const found_file_s& file, int* year, int* month) = nullptr;
    // Deep scan: whether the next scan reports only files in clusters no live file owns.
    void (*set_free_only)(recovery_base_c* engine, bool on) = nullptr;
    // After the thread has finished: how likely one file is to come back intact (called
    // with the engine's extraction serialised). nullptr: every file's condition is unknown.
    file_verdict_s (*condition)(recovery_base_c* engine, const found_file_s& file) = nullptr;
    // The same for every file of the list at once, when the engine judges many files
    // faster together; nullptr: condition is asked file by file.
    void (*conditions)(recovery_base_c* engine, QList<found_file_s>* files) = nullptr;
    // After the thread has finished: true when the scan could not read the volume at all
    // (so "nothing found" would be a false answer). nullptr: the engine always reads it.
    bool (*unreadable)(recovery_base_c* engine) = nullptr;
};

// Every engine of this build.
const QList<engine_kind_s>& engine_kinds();

// The engine for a quick scan of `volume`, or for the deep scan; nullptr when there is none.
const engine_kind_s* choose_engine_kind(const volume_item_s& volume, bool deep);
// The engine of this build called `name`, or nullptr.
const engine_kind_s* engine_kind_named(const QString& name);

// The engines of this build, one function each.
engine_kind_s fat_engine_kind();
engine_kind_s ntfs_engine_kind();
engine_kind_s exfat_engine_kind();
engine_kind_s carve_engine_kind();

// One engine, its thread and its results.
class engine_session_c {
public:
    engine_session_c() = default;
    ~engine_session_c();
    engine_session_c(const engine_session_c&) = delete;
    engine_session_c& operator=(const engine_session_c&) = delete;

    // Chooses the engine for `volume` (see choose_engine_kind); false when there is none.
    bool choose(const volume_item_s& volume, bool deep);
    // Uses `kind` (its engine is created once and kept across scans).
    void use(const engine_kind_s* kind);
    // Creates the engine of the kind in use (once); its finished() signal is the scan's end.
    void prepare();
    const engine_kind_s* kind() const { return kind_; }
    recovery_base_c* engine() const { return engine_.get(); }
    const volume_item_s& volume() const { return volume_; }

    // The deep scan reports only files in clusters no live file owns (FAT volumes); off by
    // default, kept for the following scans. Engines without the choice ignore it.
    void set_free_only(bool on) { free_only_ = on; }
    bool free_only() const { return free_only_; }

    // Resets the engine, hands it the volume and starts its thread.
    void start(const volume_item_s& volume);
    void set_paused(bool paused);
    // Stop keeps what was found so far; abandon drops it.
    void stop();
    void abandon();
    // True once the thread has finished (at once when none runs).
    bool wait(int ms);
    bool running() const;

    // Waits for the thread to end, then reads the store into files() (sort_found_files), or
    // clears it when the scan was abandoned. Answers whether the scan was stopped early.
    bool finish();
    // The last scan was stopped early, or the loaded scan file comes from such a scan.
    bool stopped() const { return stopped_; }
    // The last scan could not read the volume at all (its engine said so).
    bool unreadable() const { return unreadable_; }
    // What the last scan said about how it read the volume (notes, an incomplete read).
    const scan_notice_s& notice() const { return notice_; }
    // The last scan was abandoned: finish() dropped its results.
    bool abandoned() const { return abandoned_; }
    const QList<found_file_s>& files() const { return files_; }

    // Renames the files whose contents give a name (engines that can; the others keep
    // theirs); with date_folders a file whose contents carry a date goes into a folder
    // "YYYY/MM" instead of its type's folder. Nothing while a scan runs.
    void name_from_contents(bool date_folders);

    // Scan files. save refuses (-1) while the thread runs or when the engine has none.
    int save(const QString& path);
    // Loads a scan file and reads its files. `find_volume` is given the volume path stored
    // in the file and fills in the volume the records address (false: none, the load fails).
    // Answers the stored volume path, empty on failure.
    using volume_finder_f = std::function<bool(const QString& saved, volume_item_s* volume)>;
    QString load(const QString& path, const volume_finder_f& find_volume);
    // Drops the results (the engine's store and the file list); nothing while a scan runs.
    void clear();

    // Writes one file to the open descriptor `fd` (the caller's; a new empty file, a pipe).
    // Calls on one engine are serialised; a running scan is never asked.
    int write(const found_file_s& file, int fd);

private:
    // Gives every file of the list its condition (the engine's verdict).
    void judge_files();

    const engine_kind_s* kind_ = nullptr;
    std::unique_ptr<recovery_base_c> engine_;
    volume_item_s volume_;
    QList<found_file_s> files_;
    bool stopped_ = false;
    bool unreadable_ = false;
    scan_notice_s notice_;
    bool stop_sent_ = false;
    bool pending_ = false;  // started, results not read yet
    bool abandon_sent_ = false;
    bool abandoned_ = false;
    bool free_only_ = false;
    QMutex extract_lock;
};

// The rank of each folder's name list among `lists`, as the lists compare name by name (a
// folder before its subfolders); equal lists rank the same.
std::vector<quint32> folder_list_ranks(const std::vector<const QStringList*>& lists);

// Sorts files by folder (name lists compared name by name, so a folder's own files come
// before its subfolders'), then by name (UTF-16 units), then by key.
void sort_found_files(QList<found_file_s>* files);
