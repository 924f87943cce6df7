// SPDX-License-Identifier: GPL-3.0-or-later
// The carving library: finds files on a raw volume by their signatures and reads byte
// ranges of the volume back for extraction.
//
// Six operations, called the way the signature engine calls them:
//   sc_load_config(path)                    the signature list ("./Pellucan.conf")
//   sc_scan(&control, volume_path)          one pass over the whole volume, a callback per file
//   sc_open / sc_seek / sc_read / sc_close  read a found file back
//
// Notes:
// - The volume is only ever opened read-only.
// - The signature list is process-wide. Until sc_load_config succeeds (and whenever the
//   file is missing or holds no usable line) the built-in list is used, so a scan never
//   silently finds nothing.
// - sc_scan honours the control block while it runs: it sleeps in 100 ms steps while
//   `paused` is 1, ends at the next block when `state` is non-zero, and keeps `progress`
//   (the fraction of the volume read) current.
// - Unreadable blocks are skipped and reported once, on standard error, when the scan ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Called once per carved file, in the order of the files' offsets: the context of the
// control block, the type text (a file-name extension such as "jpg" or "docx"), the byte
// offset from the start of the volume and the size in bytes, each as two 32-bit halves.
using sc_record_fn = void (*)(void* context, const char* type, uint32_t offset_low, uint32_t offset_high,
                              uint32_t size_low, uint32_t size_high);

// One piece of a file that lies in several: bytes [offset, offset + length) of the volume.
struct sc_run_s {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// Called after the pass over the volume, once for each file that was put back together
// from pieces: the file's record (0 for the first file the record callback reported, 1
// for the second, ...) and its pieces in file order, the first starting at the offset the
// record callback gave. The file's size is the sum of the pieces' lengths.
using sc_fragments_fn = void (*)(void* context, uint64_t record, const sc_run_s* runs, uint32_t count);

// Shared between the caller and sc_scan for the duration of a scan. The caller's thread
// writes paused and state while the scan's thread writes progress, so those three are atomic.
struct carve_control {
    void* context = nullptr;
    int32_t reserved_0 = 0;
    std::atomic<double> progress{0.0};
    std::atomic<int32_t> paused{0};
    std::atomic<int32_t> state{0};
    sc_record_fn callback = nullptr;
    int32_t reserved_1 = 0;
    sc_fragments_fn fragments = nullptr;  // optional
    // 1: report only files that start in clusters no live file owns (FAT, exFAT and NTFS
    // volumes, each partition of a drive; where no allocation can be read the whole
    // device is scanned and a note goes to standard error).
    int32_t free_only = 0;

    void clear()
    {
        context = nullptr;
        reserved_0 = 0;
        progress = 0.0;
        paused = 0;
        state = 0;
        callback = nullptr;
        reserved_1 = 0;
        fragments = nullptr;
        free_only = 0;
    }
};

// Loads the signature list. 0 when the file gave at least one usable signature; -1 when
// it is missing, unreadable or holds none (reported once on standard error; the built-in
// list stays in use). Lines that do not parse are reported with their number and skipped.
int sc_load_config(const char* path);

// Scans the volume (a device node or an image file) from its first byte to its last, then
// puts fragmented pictures back together (reported through `fragments` when it is set;
// without it no reassembly is done).
// 0 when the volume was read to the end or the scan was ended through `state`; -1 when it
// cannot be opened (nothing is reported through the callback then).
int sc_scan(carve_control* control, const char* volume_path);

struct sc_file_s;

// Opens the volume read-only for extraction; nullptr on failure.
sc_file_s* sc_open(const char* volume_path);
// Moves to a byte offset given as two halves; `whence` must be 0 (from the start).
// 0, or -1 when the offset lies beyond the end of the volume.
int sc_seek(sc_file_s* file, uint32_t offset_low, uint32_t offset_high, int whence);
// Reads up to `length` bytes at the current offset and moves past them. The number of
// bytes read; 0 at the end of the volume, -1 on a read error.
int sc_read(sc_file_s* file, void* buffer, int length);
void sc_close(sc_file_s* file);

// What decides the end of a file of type `type` in the signature list in use: 2 a structure
// check that finds the true end, 1 a footer, 0 only the size limit; -1 when no signature
// reports that type. *max_size (when given) receives the largest size limit of the type.
int sc_type_end_rule(const char* type, uint64_t* max_size);
