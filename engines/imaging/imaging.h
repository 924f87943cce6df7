// SPDX-License-Identifier: GPL-3.0-or-later
// Imaging: copies a drive, a partition or an image to an image file the careful way a
// failing drive needs, keeping a rescue map that lets a stopped run continue.
//
// Passes, each over the areas the previous ones left:
//   1. copy forward in 1 MiB blocks; a block that fails is marked for trimming and the run
//      skips ahead (the skip doubles on each further error, halves on each good block);
//   2. copy the skipped areas backwards, skipping the same way;
//   3. copy what is left forwards, without skipping;
//   4. trim: read each failed block from both edges up to the first bad sector (in 64 KiB
//      steps, the step that fails sector by sector);
//   5. scrape: read what lies between the trimmed edges sector by sector;
//   6. retry the bad sectors `retries` times, the first time backwards.
// Unread areas are zeros in the image; the map tells which they are. The source is only
// ever opened read-only.
#pragma once

#include "formats/imaging/rescue_map.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

enum imaging_result_e : int {
    IMAGING_COMPLETE = 0,     // every byte was read
    IMAGING_INCOMPLETE = 1,   // some areas stayed unreadable (the map lists them)
    IMAGING_INTERRUPTED = 2,  // stopped on request; the map lets the run continue
    IMAGING_FAILED = 3,       // the source went away or the image could not be written
};

struct imaging_request_s {
    QString source;        // a device node, an image file or a volume name of the list
    QString out;           // the image file written
    QString map;           // the map file; empty: the map is kept in memory only
    int retries = 1;       // passes over the bad sectors after scraping
    QString command_line;  // written into the map's header
};

struct imaging_progress_s {
    uint64_t size = 0;           // bytes of the source
    uint64_t rescued = 0;        // bytes read
    uint64_t non_tried = 0;      // bytes not tried yet
    uint64_t error_bytes = 0;    // bytes that failed (to trim, scrape or retry, or bad)
    uint64_t error_areas = 0;    // areas of them
    uint64_t position = 0;       // where the run reads now
    double rate = 0;             // bytes per second over the last seconds
    int64_t since_good_ms = 0;   // time since the last read that succeeded
    int64_t elapsed_ms = 0;
    formats::map_phase_e phase = formats::map_phase_e::copying;
    int pass = 1;                // 1-6 as listed above
};

class imaging_run_c {
public:
    imaging_run_c() = default;
    ~imaging_run_c();
    imaging_run_c(const imaging_run_c&) = delete;
    imaging_run_c& operator=(const imaging_run_c&) = delete;

    // Opens the source read-only, checks the output (not on the source's device, not an
    // existing image without its map), loads the map to continue. 0, or -1 with a reason.
    int prepare(const imaging_request_s& request, QString* error);
    // Runs the passes until done or *stop is set. `progress` is called from this thread
    // about five times a second and once at the end.
    imaging_result_e run(const std::atomic<bool>& stop, const std::function<void(const imaging_progress_s&)>& progress);
    // Why the run failed (IMAGING_FAILED), for the user.
    QString failure() const { return failure_; }

    // A copy of the map, safe to take from another thread while the run goes on.
    formats::rescue_map_c map_snapshot() const;
    imaging_progress_s progress_snapshot() const;
    uint64_t source_size() const { return size_; }
    // Whether the map was loaded from an earlier run.
    bool resumed() const { return resumed_; }

private:
    bool read_source(uint64_t pos, void* buffer, size_t length);
    bool write_image(uint64_t pos, const void* buffer, size_t length);
    bool copy_pass(bool forward, bool skipping, const std::atomic<bool>& stop);
    bool trim_pass(const std::atomic<bool>& stop);
    uint64_t trim_edge(uint64_t low, uint64_t high, bool forward, const std::atomic<bool>& stop, bool* ok);
    bool sector_pass(formats::area_status_e which, bool forward, const std::atomic<bool>& stop);
    bool read_sector_into_image(uint64_t pos, uint64_t end, formats::area_status_e fail_status);
    void set_area(uint64_t pos, uint64_t length, formats::area_status_e status);
    void tick(bool force);
    int save_map(bool sync_image);
    bool gone() const { return source_gone_ || write_failed_; }

    int source_fd_ = -1;
    uint64_t source_base_ = 0;
    int out_fd_ = -1;
    uint64_t size_ = 0;
    uint32_t sector_ = 512;
    imaging_request_s request_;
    bool resumed_ = false;
    bool source_gone_ = false;
    bool write_failed_ = false;
    QString failure_;
    unsigned char* buffer_ = nullptr;

    mutable std::mutex lock_;  // guards map_ and progress_
    formats::rescue_map_c map_;
    imaging_progress_s progress_;
    QString start_time_;
    std::function<void(const imaging_progress_s&)> report_;
    int64_t started_ms_ = 0;
    int64_t last_tick_ms_ = 0;
    int64_t last_save_ms_ = 0;
    int64_t last_good_ms_ = 0;
    uint64_t rate_bytes_ = 0;      // bytes read since rate_from_ms_
    int64_t rate_from_ms_ = 0;
    uint64_t read_total_ = 0;
};

// Whether `out` lies on the device `source` or inside a volume of its disk (or `source`
// inside a volume of the disk `out` lies on). Regular-file sources compare as files.
bool output_on_source_device(const QString& source, const QString& out);
