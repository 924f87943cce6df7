// SPDX-License-Identifier: GPL-3.0-or-later
// The NTFS scanning library: open a scan of a volume, pull its file records one by one,
// close it, and write one record's data to a file.
//
// The caller owns an 8248-byte context block, zeroed before ntfs_scan_startup. The library
// keeps its own state behind it and fills these fields (little-endian, byte offsets):
//   0     32-bit  non-zero while a scan is open
//   8     64-bit  total work: the number of MFT records (see ntfs_scan_use_bitmap)
//   8224  32-bit  records examined / 8        (counter A)
//   8228  32-bit  0                           (counter B)
//   8232  32-bit  records examined % 8        (counter C)
// so that (C + 8 x (A + B)) / total runs from 0 to 1 over the scan.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t ntfs_context_size = 8248;
inline constexpr size_t ntfs_context_open = 0;
inline constexpr size_t ntfs_context_total = 8;
inline constexpr size_t ntfs_context_counter_a = 8224;
inline constexpr size_t ntfs_context_counter_b = 8228;
inline constexpr size_t ntfs_context_counter_c = 8232;

// Record flags.
inline constexpr uint32_t ntfs_flag_directory = 0x01;
inline constexpr uint32_t ntfs_flag_file = 0x02;
inline constexpr uint32_t ntfs_flag_deleted = 0x80;

inline constexpr size_t ntfs_name_units = 260;  // with the terminating NUL

// One file record as ntfs_scan_next returns it (576 bytes).
struct ntfs_record_s {
    uint64_t id = 0;               // MFT record number; 5 is the root directory
    uint64_t parent = 0;           // record number of the directory holding it
    int64_t size = 0;              // bytes of its unnamed data
    int64_t time_a = 0;            // creation time, seconds since 1970 (0: none)
    uint16_t sequence = 0;         // the record's sequence number
    uint16_t parent_sequence = 0;  // the sequence number its parent had when it was named
    uint32_t reserved_36 = 0;
    int64_t time_b = 0;            // modification time, seconds since 1970 (0: none)
    uint32_t flags = 0;            // ntfs_flag_*
    uint32_t reserved_52 = 0;
    char16_t name[ntfs_name_units] = {};  // NUL-terminated UTF-16 name
};
static_assert(sizeof(ntfs_record_s) == 576);
static_assert(offsetof(ntfs_record_s, time_b) == 40 && offsetof(ntfs_record_s, flags) == 48 &&
              offsetof(ntfs_record_s, name) == 56);

// Opens a read-only scan of the volume `device`: "/dev/hd<letters><n>" names partition n
// (0: a whole-disk file system) of the disk the letters give in the drive order ("a" is
// disk 0, see ntfs_disk_device_name); any other name is a volume as the platform layer finds it (device node, image
// file). Answers 0, or a negative value: -1 the device cannot be opened, -2 no NTFS boot
// sector, -3 $MFT cannot be read.
int ntfs_scan_startup(const char* device, void* context);

// Writes "/dev/hd<letters><partition_no>" for disk `disk_no` of the drive order into out:
// the letters count as sd disks are named ("a" is disk 0, "z" 25, "aa" 26, "ab" 27), so
// every disk of the order has a name. 0, or -1 when it does not fit in size bytes.
int ntfs_disk_device_name(int disk_no, int partition_no, char* out, size_t size);

// Fills *record with the next file or directory record (in use or deleted): every field,
// and the name up to its NUL (the units after it are left as they were). 1, or 0 when
// there are no more (or no scan is open).
int ntfs_scan_next(void* context, ntfs_record_s* record);

// Narrows the open scan, before its first ntfs_scan_next, to what a search for deleted
// files needs: the records $MFT's own bitmap marks free (deleted files and directories),
// then the directories in use that hold them, up to the root (see ntfs_scanner_c). Live
// files, and directories holding no deleted file, are not returned. The total (offset 8)
// becomes the number of free records. 1 when narrowed; 0 when the volume has no bitmap
// that can be trusted, or is marked dirty: every record is returned, as without this call.
// -1 when no scan is open.
int ntfs_scan_use_bitmap(void* context);

// 1 when the open scan read the volume through its backup boot sector (the main one is
// damaged), with *sector (when given) set to the backup's sector; 0 otherwise.
int ntfs_scan_boot_backup(void* context, uint64_t* sector);

// Closes the scan and releases what it holds.
void ntfs_scan_close(void* context);

// Writes the unnamed data of record `id` to the open descriptor `fd` from where it stands
// (the descriptor stays the caller's). *status gets 0, or an errno value when it could not
// be written. 0 when written, -1 on failure.
int ntfs_extract(void* context, uint64_t id, int fd, uint32_t* status);

// What the volume says now about the data of record `id` found deleted with sequence
// number `sequence` (see ntfs_volume_c::judge_data). 0, or -1 when no scan is open or
// the record cannot be read.
struct ntfs_data_state_s;
int ntfs_judge(void* context, uint64_t id, uint16_t sequence, ntfs_data_state_s* out);

// ntfs_judge for `count` records at once: out[i] and results[i] as ntfs_judge answers for
// ids[i] found with sequences[i], except that a deleted file the scan returned is judged
// from its record as the scan read it (the scan keeps what judging needs, so judging
// after a scan reads no record again, only the parts of the cluster bitmap its files'
// clusters lie in); other records are read, nearby ones together. -1 (and every
// results[i] -1) when no scan is open, else 0.
int ntfs_judge_many(void* context, const uint64_t* ids, const uint16_t* sequences, size_t count,
                    ntfs_data_state_s* out, int* results);
