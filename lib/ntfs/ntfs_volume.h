// SPDX-License-Identifier: GPL-3.0-or-later
// Read-only access to an NTFS volume: its boot sector, every MFT record in large
// sequential reads, a record's unnamed $DATA, and the free clusters of its bitmap.
//
// Notes:
// - The volume is a window [offset, offset + length) of a descriptor (a partition inside a
//   disk image or a drive) or of memory (tests, fuzzing). Nothing is ever written to it.
// - What the volume claims and what the device holds are kept apart: bytes the boot sector
//   places outside the volume, or that the device does not hold (a cut image), read as
//   zeros. A read error is retried sector by sector so that one bad sector costs only the
//   records or clusters it holds.
// - $MFT's own run list comes from record 0 (and, when $MFT is so fragmented that it has
//   an attribute list, from the extension records it names); when record 0 is torn, from
//   its copy in $MFTMirr. The record count is bounded
//   by the $MFT data size, by the clusters its runs cover inside the volume, and by the
//   size of the volume, so an absurd size field cannot make the walk long.
// - A record whose fixups do not match (a torn write) or that is no "FILE" record is
//   skipped; extension records (non-zero base reference) are not files of their own.
// - File data follows the record's run list: sparse runs read as zeros (they are zeros),
//   bytes past the initialised size are zeros, LZNT1 compression units are decompressed.
//   Stored clusters that cannot be read (past the device's end, a read error, a run
//   outside the volume) end the written file there and make the write fail. The stored
//   clusters read for one file never exceed the volume's cluster count, so a run list that
//   repeats itself cannot make a write endless.
#pragma once

#include "formats/ntfs/ntfs_layout.h"

#include <cstdint>
#include <map>
#include <span>
#include <vector>

// Where the volume's bytes come from.
struct ntfs_source_s {
    int fd = -1;                      // read with pread, or
    const uint8_t* memory = nullptr;  // a buffer in memory
    uint64_t offset = 0;              // the volume's first byte in fd or memory
    uint64_t length = 0;              // bytes available from there on
};

// What the volume says now about the data of one record (see ntfs_volume_c::judge_data).
struct ntfs_data_state_s {
    enum kind_e : uint8_t { UNKNOWN = 0, RESIDENT, RUNS, REUSED, NO_BITMAP };
    kind_e kind = UNKNOWN;
    uint64_t runs = 0;        // stored runs (sparse runs left out)
    uint64_t clusters = 0;    // clusters they hold
    uint64_t used = 0;        // of those, the ones the bitmap marks in use now
    bool first_used = false;  // the first cluster of the data is in use now
    uint64_t first_lcn = 0;
};

class ntfs_volume_c {
public:
    // Reads the boot sector and $MFT's run list. 0, or -1 when either is unusable. When the
    // main boot sector fails its checks, or names a $MFT that cannot be read, the backup
    // boot sector in the volume's last sector is used if it passes them.
    int open(const ntfs_source_s& source);

    const ntfs_boot_s& boot() const { return boot_; }
    // The volume was opened through its backup boot sector, at sector backup_sector()
    // (512-byte sectors from the volume's start).
    bool boot_from_backup() const { return from_backup_; }
    uint64_t backup_sector() const { return backup_sector_; }
    uint32_t record_size() const { return boot_.mft_record_size; }
    uint64_t record_count() const { return record_count_; }

    // Reads records [first, first + count) into buffer (count x record_size bytes), with
    // one read per stretch of $MFT that lies contiguously on the volume. Fixups are not
    // applied. What cannot be read is zeros.
    void read_records(uint64_t first, uint64_t count, uint8_t* buffer) const;

    // $MFT's own $BITMAP as words of 64 records (bit set: the record is in use), sized for
    // record_count() records; *covered gets how many of them the bitmap (up to its
    // initialised size) speaks for, the bits of the others are clear. 0, or -1 when the
    // volume has none that can be trusted: absent, not wholly readable, or not marking
    // the volume's own files (records 0 to 11) in use.
    int read_mft_bitmap(std::vector<uint64_t>* words, uint64_t* covered) const;

    // Whether $Volume marks the volume dirty (not cleanly unmounted, or a check pending),
    // or cannot be read to say otherwise.
    bool marked_dirty() const;

    // One record with its fixups applied, parsed. 0, or -1 when it is out of range, cannot
    // be read or is no valid record.
    int load_record(uint64_t number, std::vector<uint8_t>* bytes, ntfs_record_info_s* info) const;

    // Writes the unnamed $DATA of record `number` to fd from fd's current position (sparse
    // stretches are skipped with lseek, then the file is extended to its size). *written
    // gets the file's length afterwards. 0, or -1 when the record has no data to write,
    // writing to fd failed (errno tells why), or stored data could not be read from the
    // volume (errno EIO): the file then ends where reading stopped, never with zeros in
    // place of what could not be read.
    int write_data(uint64_t number, int fd, uint64_t* written) const;

    // Bytes the cluster bitmap ($Bitmap, record 6) marks free. 0 or -1.
    int free_bytes(uint64_t* out) const;

    // The data of record `number` (whose sequence number was `sequence` when it was found
    // deleted) against the volume as it is now: resident, or its runs' clusters against
    // the cluster bitmap (read in blocks as the runs reach them, each block once), or the
    // record now holding a file again. The record is read now. 0, or -1 when it cannot be
    // read or its data cannot be located.
    int judge_data(uint64_t number, uint16_t sequence, ntfs_data_state_s* out) const;
    // judge_data for `count` records at once (numbers[i] found with sequences[i]): out[i]
    // and results[i] as judge_data answers them, except that a record kept by
    // keep_for_judging is judged from what was kept, as the scan read it, and not read
    // again (the judging that follows a scan). Nearby records not kept are read together.
    void judge_many(const uint64_t* numbers, const uint16_t* sequences, size_t count, ntfs_data_state_s* out,
                    int* results) const;
    // Keeps what judging needs of record `number`, whose bytes (fixups applied) and parse
    // the caller holds: its sequence number and where its data lies (resident, or its
    // stored runs). Only a deleted file is kept (not in use, no directory, a base record),
    // so that memory grows with the deleted files found, about 40 bytes for a file of one
    // run. Extension records and a non-resident attribute list are read now.
    void keep_for_judging(uint64_t number, std::span<const uint8_t> bytes, const ntfs_record_info_s& info);

private:
    struct stream_s {
        bool resident = false;
        std::vector<uint8_t> value;      // resident bytes
        std::vector<ntfs_run_s> runs;    // sorted by vcn
        uint64_t data_size = 0;
        uint64_t initialized_size = 0;
        uint16_t flags = 0;
        uint8_t compression_unit = 0;
        // Empties it, keeping the vectors' storage for the next record.
        void clear()
        {
            resident = false;
            value.clear();
            runs.clear();
            data_size = initialized_size = 0;
            flags = 0;
            compression_unit = 0;
        }
    };

    // Volume bytes [pos, pos + length): zeros where the volume or the device ends or a
    // sector cannot be read. Answers how many bytes from pos on were read before the
    // first that could not be (length when all were).
    size_t read_volume(uint64_t pos, uint8_t* buffer, size_t length) const;
    // Attribute bytes [pos, pos + length) through a run list. Answers false when the whole
    // range is sparse or outside the volume (the buffer is then zeros). *readable (when
    // given) gets how many bytes from pos on are data before the first stored byte that
    // could not be read (outside the volume, past the device's end or a read error);
    // sparse stretches and stretches no run holds are zeros and count as read.
    bool read_stream(const std::vector<ntfs_run_s>& runs, uint64_t pos, uint8_t* buffer, size_t length,
                     size_t* readable = nullptr) const;
    // The unnamed $DATA of a base record, gathered from its extension records as well.
    int load_stream(uint64_t number, stream_s* out) const;
    // The same from the record's bytes and parse, already loaded.
    int stream_of(uint64_t number, std::span<const uint8_t> bytes, const ntfs_record_info_s& info,
                  stream_s* out) const;
    // A stored run of a file's data (sparse runs are not kept).
    struct stored_run_s {
        uint64_t lcn = 0;
        uint64_t length = 0;
    };
    // What judging needs of one deleted file's record.
    struct kept_s {
        enum what_e : uint8_t { UNLOCATED, RESIDENT, RUNS };
        uint64_t number = 0;
        uint64_t first_run = 0;  // into kept_runs_
        uint32_t run_count = 0;
        uint16_t sequence = 0;
        what_e what = UNLOCATED;
    };
    // Where the data of a record lies: resident, or its stored runs appended to *runs
    // (in vcn order). UNLOCATED when it cannot be told.
    kept_s::what_e locate_data(uint64_t number, std::span<const uint8_t> bytes, const ntfs_record_info_s& info,
                               std::vector<stored_run_s>* runs) const;
    // judge_data on the record's bytes and parse, already loaded.
    int judge_record(uint64_t number, uint16_t sequence, std::span<const uint8_t> bytes,
                     const ntfs_record_info_s& info, ntfs_data_state_s* out) const;
    // judge_data on what was kept of a record.
    int judge_kept(const kept_s& kept, uint16_t sequence, ntfs_data_state_s* out) const;
    // The kept record `number`, or nullptr.
    const kept_s* kept_of(uint64_t number) const;
    // The stored runs against the cluster bitmap.
    void judge_runs(std::span<const stored_run_s> runs, ntfs_data_state_s* out) const;
    // Finds the cluster bitmap's run list, once; false when the volume has no bitmap
    // that can be read.
    bool open_cluster_bitmap() const;
    // Clusters of [first, first + count) the cluster bitmap marks in use; every one of
    // them below the clusters it speaks for (cluster_bitmap_bytes_ x 8).
    uint64_t clusters_in_use(uint64_t first, uint64_t count) const;
    int open_with(const uint8_t* boot_sector);
    // Finds $MFT's $BITMAP in record 0 or, when it has moved out, in the extension records
    // that `list` (record 0's attribute list) names.
    void locate_mft_bitmap(const std::vector<uint8_t>& record0, const std::vector<ntfs_list_entry_s>& list);
    int write_compressed(const stream_s& stream, int fd, uint64_t* position, bool* read_failed) const;

    ntfs_source_s source_;
    ntfs_boot_s boot_;
    uint64_t volume_bytes_ = 0;
    std::vector<ntfs_run_s> mft_runs_;
    uint64_t record_count_ = 0;
    struct mft_bitmap_s {
        bool found = false;
        bool resident = false;
        std::vector<uint8_t> value;    // resident bytes
        std::vector<ntfs_run_s> runs;  // sorted by vcn
        uint64_t size = 0;
        uint64_t initialized = 0;
    };
    mft_bitmap_s mft_bitmap_;
    bool from_backup_ = false;
    uint64_t backup_sector_ = 0;
    // The cluster bitmap ($Bitmap, record 6): its run list, found by the first judging
    // that needs it, and the blocks of it read so far (keyed by block number).
    mutable bool cluster_bitmap_opened_ = false;
    mutable std::vector<ntfs_run_s> cluster_bitmap_runs_;
    mutable uint64_t cluster_bitmap_bytes_ = 0;  // 0: none that can be read
    mutable std::map<uint64_t, std::vector<uint8_t>> cluster_bitmap_blocks_;
    // What keep_for_judging kept, sorted by record number when first looked up (stably:
    // of one number kept twice, the later counts).
    mutable std::vector<kept_s> kept_;
    mutable stream_s located_;  // locate_data's, reused from record to record
    mutable bool kept_sorted_ = true;
    mutable size_t kept_hint_ = 0;  // where the last look-up found its record
    std::vector<stored_run_s> kept_runs_;
};

// Walks the records of the volume and answers the ones that are files or directories of
// their own (valid, with a name, not extension records).
//
// By default every record, in order, in use or not. After use_bitmap(), only what a search
// for deleted files needs: the records $MFT's bitmap marks free (deleted files and
// directories, and records never used), in order and in large reads, then, once each, the
// directories in use that those name as their parent, and theirs, up to the root. Records
// past the bitmap's end are read and answered as the whole walk answers them. A free
// record that says it is in use contradicts the bitmap: the walk then reads every record
// it has not answered yet, in order, as the whole walk would.
//
// What the narrowed walk does not see: a record whose in-use flag is clear while the
// bitmap still holds it. The file system changes the two together; they stay apart only
// when that change was cut short (the record being taken for a new file, whose old
// contents are then no longer one file's, or a deletion interrupted by a crash before the
// bitmap was written). A volume marked dirty is walked whole for that reason; a driver
// that does not mark it leaves such a record to the whole walk alone.
class ntfs_scanner_c {
public:
    explicit ntfs_scanner_c(const ntfs_volume_c* volume);

    // Walks by the bitmap from now on. 1, or 0 when the volume has no bitmap that can be
    // trusted, or says it was not cleanly unmounted (its records and bitmap may then
    // disagree): the walk stays whole. Call before the first next().
    int use_bitmap();
    // 1 with *info and *number filled, 0 after the last record.
    int next(ntfs_record_info_s* info, uint64_t* number);
    // The bytes (fixups applied) of the record the last next() answered, valid until the
    // next call.
    std::span<const uint8_t> record_bytes() const { return current_; }
    // Records examined so far, and how many the walk examines in all.
    uint64_t position() const { return examined_; }
    uint64_t total() const { return mode_ == WHOLE && answered_.empty() ? volume_->record_count() : total_; }
    // Whether the walk goes by the bitmap (it may fall back to the whole walk midway).
    bool by_bitmap() const { return mode_ != WHOLE; }

private:
    enum mode_e { WHOLE, FREE, PARENTS };
    bool in_use(uint64_t n) const { return (in_use_[size_t(n / 64)] >> (n % 64)) & 1; }
    bool answered(uint64_t n) const { return (answered_[size_t(n / 64)] >> (n % 64)) & 1; }
    void set_answered(uint64_t n) { answered_[size_t(n / 64)] |= uint64_t(1) << (n % 64); }
    // The first record from `from` on that the bitmap marks free, or the record count.
    uint64_t next_free(uint64_t from) const;
    // Reads records [first, first + count) into chunk_.
    void load_chunk(uint64_t first, uint64_t count);
    // Queues the parent of an answered record when the free walk does not reach it.
    void want_parent(uint64_t parent);
    int next_whole(ntfs_record_info_s* info, uint64_t* number);
    int next_free_record(ntfs_record_info_s* info, uint64_t* number);
    int next_parent(ntfs_record_info_s* info, uint64_t* number);

    const ntfs_volume_c* volume_;
    mode_e mode_ = WHOLE;
    std::vector<uint8_t> chunk_;
    std::span<const uint8_t> current_;  // in chunk_
    uint64_t chunk_first_ = 0;
    uint64_t chunk_count_ = 0;
    uint64_t next_ = 0;       // the next record the walk looks at
    uint64_t examined_ = 0;
    uint64_t total_ = 0;      // by the bitmap, or after falling back from it
    std::vector<uint64_t> in_use_;    // $MFT's bitmap
    uint64_t covered_ = 0;            // records it speaks for; those past are read as the whole walk reads them
    std::vector<uint64_t> answered_;  // records answered or queued as parents
    std::vector<uint64_t> parents_;   // queued parents, taken in order
    size_t parent_at_ = 0;
};
