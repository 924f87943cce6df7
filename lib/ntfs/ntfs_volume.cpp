// SPDX-License-Identifier: GPL-3.0-or-later
// Read-only access to an NTFS volume (see ntfs_volume.h for what it guarantees).
#include "lib/ntfs/ntfs_volume.h"

#include "formats/bitmap_words.h"
#include "formats/byte_reader.h"
#include "formats/ntfs/ntfs_free_space.h"
#include "platform/exact_io.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <set>
#include <unistd.h>

namespace {

constexpr uint64_t mft_record_number = 0;
constexpr size_t sector = 512;
constexpr size_t scan_chunk_bytes = size_t(1) << 20;   // one read of $MFT
// Records in use read through between two free ones rather than reading each on its own
// (a read costs about what copying four records does).
constexpr uint64_t free_gap_records = 4;
constexpr size_t write_piece_bytes = size_t(1) << 20;  // one read of file data
constexpr size_t max_extension_records = 256;
constexpr size_t max_mft_runs = 65536;
constexpr size_t max_attribute_list_bytes = size_t(1) << 20;
constexpr uint8_t max_compression_unit = 8;  // 256 clusters per unit; NTFS writes 4
// The cluster bitmap is read in blocks of this many bytes as judging reaches them (one
// block speaks for 8 GiB of 4 KiB clusters).
constexpr uint64_t cluster_bitmap_block_bytes = uint64_t(256) << 10;

// The run that holds virtual cluster vcn, or runs.end().
std::vector<ntfs_run_s>::const_iterator run_of(const std::vector<ntfs_run_s>& runs, uint64_t vcn)
{
    auto it = std::upper_bound(runs.begin(), runs.end(), vcn,
                               [](uint64_t v, const ntfs_run_s& run) { return v < run.vcn; });
    if (it == runs.begin())
        return runs.end();
    --it;
    return vcn - it->vcn < it->length ? it : runs.end();
}

// Sorts runs by vcn and drops those that overlap an earlier one (a damaged list), in place
// (the runs of one record come sorted already, and are then left as they are).
void tidy_runs(std::vector<ntfs_run_s>* runs)
{
    const auto by_vcn = [](const ntfs_run_s& a, const ntfs_run_s& b) { return a.vcn < b.vcn; };
    if (!std::is_sorted(runs->begin(), runs->end(), by_vcn))
        std::stable_sort(runs->begin(), runs->end(), by_vcn);
    size_t kept = 0;
    uint64_t end = 0;
    for (size_t i = 0; i < runs->size(); ++i) {
        const ntfs_run_s run = (*runs)[i];
        if (kept > 0 && run.vcn < end)
            continue;
        (*runs)[kept++] = run;
        end = run.vcn + run.length;
    }
    runs->resize(kept);
}

// The first virtual cluster at or after vcn that some run stores (not sparse), or
// UINT64_MAX when there is none.
uint64_t next_stored_vcn(const std::vector<ntfs_run_s>& runs, uint64_t vcn)
{
    auto it = run_of(runs, vcn);
    if (it == runs.end())
        it = std::upper_bound(runs.begin(), runs.end(), vcn,
                              [](uint64_t v, const ntfs_run_s& run) { return v < run.vcn; });
    for (; it != runs.end(); ++it) {
        if (it->lcn != ntfs_lcn_sparse)
            return std::max(vcn, it->vcn);
    }
    return UINT64_MAX;
}

// The byte length of `clusters` clusters, held at UINT64_MAX when it does not fit 64 bits
// (a run may count up to 2^62 clusters).
uint64_t clusters_to_bytes(uint64_t clusters, uint64_t cluster_size)
{
    return clusters > UINT64_MAX / cluster_size ? UINT64_MAX : clusters * cluster_size;
}

// Moves the output forward to `target` without writing (a hole in the output file).
// Moves the output on to `target` over a sparse stretch: a seek on a file (the hole stays
// a hole), zeros written on a descriptor that cannot seek (a pipe).
int skip_to(int fd, uint64_t* position, uint64_t target)
{
    if (target <= *position)
        return 0;
    if (target > uint64_t(INT64_MAX))
        return -1;
    if (::lseek(fd, off_t(target - *position), SEEK_CUR) >= 0) {
        *position = target;
        return 0;
    }
    if (errno != ESPIPE)
        return -1;
    static const uint8_t zeros[65536] = {};
    while (*position < target) {
        const size_t n = size_t(std::min<uint64_t>(sizeof zeros, target - *position));
        if (platform::write_all(fd, zeros, n) != 0)
            return -1;
        *position += n;
    }
    return 0;
}

}  // namespace

int ntfs_volume_c::open(const ntfs_source_s& source)
{
    source_ = source;
    from_backup_ = false;
    backup_sector_ = 0;
    uint8_t boot_sector[sector];
    // The boot sector alone decides what the volume is: read it before its size is known.
    volume_bytes_ = sector;
    read_volume(0, boot_sector, sector);
    if (open_with(boot_sector) == 0)
        return 0;
    const ntfs_boot_s main_boot = boot_;

    // NTFS keeps a copy of its boot sector in the volume's last sector, past the sectors
    // the boot sector counts. When the main one is damaged (or names a $MFT that cannot
    // be read), the copy describes the same volume.
    if (source_.length >= 2 * sector) {
        const uint64_t at = (source_.length / sector - 1) * sector;
        volume_bytes_ = source_.length;
        uint8_t backup[sector];
        ntfs_boot_s copy;
        if (read_volume(at, backup, sector) == sector && parse_ntfs_boot(backup, &copy) == 0) {
            // The copy must lie where its own fields put it: right after the last sector
            // it counts (within one of its sectors, for volumes cut to a sector size).
            const uint64_t counted = copy.total_sectors * copy.bytes_per_sector;
            if (counted <= at && at - counted < copy.bytes_per_sector && open_with(backup) == 0) {
                from_backup_ = true;
                backup_sector_ = at / sector;
                return 0;
            }
        }
    }
    boot_ = main_boot;  // what the main sector said: its cluster size tells "no NTFS" apart
    mft_runs_.clear();
    mft_bitmap_ = mft_bitmap_s();
    record_count_ = 0;
    return -1;
}

int ntfs_volume_c::open_with(const uint8_t* boot_sector)
{
    boot_ = ntfs_boot_s();
    mft_runs_.clear();
    mft_bitmap_ = mft_bitmap_s();
    record_count_ = 0;
    volume_bytes_ = 0;
    if (parse_ntfs_boot(std::span<const uint8_t>(boot_sector, sector), &boot_) != 0)
        return -1;
    // The backup boot sector follows the last sector the boot sector counts.
    // The product fits (parse_ntfs_boot checks it); the sum may not, and then stays at the top.
    volume_bytes_ = boot_.total_sectors * boot_.bytes_per_sector;
    volume_bytes_ += std::min<uint64_t>(boot_.bytes_per_sector, UINT64_MAX - volume_bytes_);
    const uint64_t cluster_size = boot_.cluster_size;
    const uint32_t record_size = boot_.mft_record_size;

    // Record 0 is $MFT itself. Its first records lie from mft_lcn on, whatever its run
    // list says, so record 0 (and its extension records, normally 1 to 15 away) are read
    // from there.
    mft_runs_.push_back({0, int64_t(boot_.mft_lcn), (uint64_t(16) * record_size + cluster_size - 1) / cluster_size});
    record_count_ = 16;
    std::vector<uint8_t> bytes;
    ntfs_record_info_s info;
    const auto usable = [&] {
        return load_record(mft_record_number, &bytes, &info) == 0 && info.data.present && !info.data.resident;
    };
    if (!usable()) {
        // A torn or overwritten record 0: $MFTMirr holds a copy of the first records.
        if (boot_.mftmirr_lcn >= boot_.total_clusters)
            return -1;
        mft_runs_.front().lcn = int64_t(boot_.mftmirr_lcn);
        mft_runs_.front().length = (uint64_t(4) * record_size + cluster_size - 1) / cluster_size;
        record_count_ = 4;
        if (!usable())
            return -1;
    }
    std::vector<ntfs_run_s> runs;
    decode_ntfs_runs(std::span<const uint8_t>(bytes).subspan(info.data.pairs_offset, info.data.pairs_length),
                     info.data.lowest_vcn, &runs, max_mft_runs);
    const uint64_t data_size = info.data.data_size;

    std::vector<ntfs_list_entry_s> entries;
    if (info.has_attribute_list) {
        // A heavily fragmented $MFT keeps further runs in extension records; they are
        // among the first records, which the bootstrap run above reaches.
        byte_reader_c r(bytes);
        const size_t first = r.le16(0x14);
        for (size_t at = first; r.ok() && at + 24 <= bytes.size();) {
            const uint32_t type = r.le32(at);
            const size_t length = r.le32(at + 4);
            if (type == ntfs_attr_end || length < 24 || length > bytes.size() - at)
                break;
            if (type == ntfs_attr_attribute_list && r.u8(at + 8) == 0) {
                const size_t value_length = r.le32(at + 0x10);
                const size_t value_offset = r.le16(at + 0x14);
                if (r.has(at + value_offset, value_length) && value_offset < length)
                    parse_ntfs_attribute_list(r.sub(at + value_offset, value_length), &entries);
            }
            at += length;
        }
        std::set<uint64_t> seen;
        for (const ntfs_list_entry_s& e : entries) {
            if (e.type != ntfs_attr_data || e.named || e.record == mft_record_number || seen.count(e.record) ||
                seen.size() >= max_extension_records)
                continue;
            seen.insert(e.record);
            std::vector<uint8_t> ext;
            ntfs_record_info_s ext_info;
            if (load_record(e.record, &ext, &ext_info) != 0 || ext_info.base_record != mft_record_number ||
                !ext_info.data.present || ext_info.data.resident)
                continue;
            decode_ntfs_runs(std::span<const uint8_t>(ext).subspan(ext_info.data.pairs_offset, ext_info.data.pairs_length),
                             ext_info.data.lowest_vcn, &runs, max_mft_runs);
        }
    }
    tidy_runs(&runs);
    if (runs.empty())
        return -1;
    locate_mft_bitmap(bytes, entries);

    // Records that can exist: the data size, the clusters the runs cover (stopping at the
    // first gap), and never more than the volume could hold.
    uint64_t covered = 0;
    for (const ntfs_run_s& run : runs) {
        if (run.vcn != covered)
            break;
        covered += run.length;
        if (covered > boot_.total_clusters)
            break;
    }
    // covered may pass total_clusters by one run of up to 2^62 clusters: cap it before the
    // product, which then fits (total_clusters * cluster_size is at most the volume's bytes).
    uint64_t bytes_limit = std::min(data_size, std::min(covered, boot_.total_clusters) * cluster_size);
    // Neither can $MFT hold more than the device: a run list that names the same clusters
    // again and again, on a volume that claims to be huge, cannot make the walk long.
    bytes_limit = std::min({bytes_limit, volume_bytes_, source_.length});
    mft_runs_ = std::move(runs);
    record_count_ = bytes_limit / record_size;
    return record_count_ > 0 ? 0 : -1;
}

size_t ntfs_volume_c::read_volume(uint64_t pos, uint8_t* buffer, size_t length) const
{
    const uint64_t limit = std::min(volume_bytes_, source_.length);
    if (pos >= limit) {
        std::memset(buffer, 0, length);
        return 0;
    }
    const size_t wanted = size_t(std::min<uint64_t>(length, limit - pos));
    // Every byte before `wanted` is read below or zeroed where it cannot be.
    std::memset(buffer + wanted, 0, length - wanted);
    if (source_.memory) {
        std::memcpy(buffer, source_.memory + source_.offset + pos, wanted);
        return wanted;
    }
    if (source_.fd < 0) {
        std::memset(buffer, 0, wanted);
        return 0;
    }
    if (platform::read_exactly(source_.fd, source_.offset + pos, buffer, wanted) == 0)
        return wanted;
    // A read error or the end of the device: keep every sector that can be read, zeros
    // in place of the others.
    size_t readable = wanted;
    for (size_t at = 0; at < wanted; at += sector) {
        const size_t piece = std::min(sector, wanted - at);
        if (platform::read_exactly(source_.fd, source_.offset + pos + at, buffer + at, piece) != 0) {
            std::memset(buffer + at, 0, piece);
            readable = std::min(readable, at);
        }
    }
    return readable;
}

bool ntfs_volume_c::read_stream(const std::vector<ntfs_run_s>& runs, uint64_t pos, uint8_t* buffer,
                                size_t length, size_t* readable) const
{
    const uint64_t cluster_size = boot_.cluster_size;
    bool stored = false;
    size_t done = 0;
    if (readable)
        *readable = length;
    const auto unreadable_from = [&](size_t at) {
        if (readable && at < *readable)
            *readable = at;
    };
    while (done < length) {
        const uint64_t at = pos + done;
        const uint64_t vcn = at / cluster_size;
        const uint64_t in_cluster = at % cluster_size;
        auto run = run_of(runs, vcn);
        if (run == runs.end()) {
            // No run holds this cluster: zeros up to the next run (or the end).
            auto next = std::upper_bound(runs.begin(), runs.end(), vcn,
                                         [](uint64_t v, const ntfs_run_s& r) { return v < r.vcn; });
            uint64_t gap = length - done;
            if (next != runs.end())
                gap = std::min<uint64_t>(gap, clusters_to_bytes(next->vcn - vcn, cluster_size) - in_cluster);
            std::memset(buffer + done, 0, size_t(gap));
            done += size_t(gap);
            continue;
        }
        const uint64_t clusters_left = run->length - (vcn - run->vcn);
        const size_t piece =
            size_t(std::min<uint64_t>(length - done, clusters_to_bytes(clusters_left, cluster_size) - in_cluster));
        const uint64_t lcn = run->lcn == ntfs_lcn_sparse ? 0 : uint64_t(run->lcn) + (vcn - run->vcn);
        if (run->lcn == ntfs_lcn_sparse) {
            std::memset(buffer + done, 0, piece);
        } else if (lcn >= boot_.total_clusters) {
            // Stored outside the volume: a damaged run list; these bytes cannot be had.
            std::memset(buffer + done, 0, piece);
            unreadable_from(done);
        } else {
            const size_t got = read_volume(lcn * cluster_size + in_cluster, buffer + done, piece);
            if (got < piece)
                unreadable_from(done + got);
            stored = true;
        }
        done += piece;
    }
    return stored;
}

void ntfs_volume_c::locate_mft_bitmap(const std::vector<uint8_t>& record0, const std::vector<ntfs_list_entry_s>& list)
{
    mft_bitmap_ = mft_bitmap_s();
    const auto add = [this](const std::vector<uint8_t>& bytes, const ntfs_data_s& d) {
        if (d.resident) {
            mft_bitmap_.resident = true;
            mft_bitmap_.value.assign(bytes.begin() + d.value_offset, bytes.begin() + d.value_offset + d.value_length);
            mft_bitmap_.size = mft_bitmap_.initialized = d.value_length;
            mft_bitmap_.found = true;
            return;
        }
        decode_ntfs_runs(std::span<const uint8_t>(bytes).subspan(d.pairs_offset, d.pairs_length), d.lowest_vcn,
                         &mft_bitmap_.runs, max_mft_runs);
        if (d.lowest_vcn == 0) {
            mft_bitmap_.size = d.data_size;
            mft_bitmap_.initialized = std::min(d.initialized_size, d.data_size);
            mft_bitmap_.found = true;
        }
    };
    ntfs_data_s d;
    if (find_ntfs_attribute(record0, ntfs_attr_bitmap, &d) == 0) {
        add(record0, d);
    } else {
        // Moved out to extension records, as $DATA may be.
        std::set<uint64_t> seen;
        for (const ntfs_list_entry_s& e : list) {
            if (e.type != ntfs_attr_bitmap || e.named || e.record == mft_record_number || seen.count(e.record) ||
                seen.size() >= max_extension_records)
                continue;
            seen.insert(e.record);
            std::vector<uint8_t> ext;
            ntfs_record_info_s ext_info;
            if (load_record(e.record, &ext, &ext_info) == 0 && ext_info.base_record == mft_record_number &&
                find_ntfs_attribute(ext, ntfs_attr_bitmap, &d) == 0 && !d.resident)
                add(ext, d);
        }
    }
    tidy_runs(&mft_bitmap_.runs);
    if (!mft_bitmap_.resident && mft_bitmap_.runs.empty())
        mft_bitmap_.found = false;
}

bool ntfs_volume_c::marked_dirty() const
{
    // $Volume (record 3) keeps the volume's flags in $VOLUME_INFORMATION: 0x08 major
    // version, 0x09 minor version, 0x0a flags (0x0001 dirty).
    constexpr uint64_t volume_record = 3;
    constexpr uint32_t volume_information = 0x70;
    std::vector<uint8_t> bytes;
    ntfs_record_info_s info;
    ntfs_data_s d;
    if (load_record(volume_record, &bytes, &info) != 0 ||
        find_ntfs_attribute(bytes, volume_information, &d) != 0 || !d.resident || d.value_length < 12)
        return true;  // a volume that cannot say it is clean is not taken as clean
    return byte_reader_c(bytes).le16(d.value_offset + 0x0a) & 0x0001;
}

int ntfs_volume_c::read_mft_bitmap(std::vector<uint64_t>* words, uint64_t* covered) const
{
    words->clear();
    *covered = 0;
    if (!mft_bitmap_.found || record_count_ == 0)
        return -1;
    // Bytes past the initialised size are zeros (free), and so are records past the
    // bitmap's end: both are read, never skipped.
    const uint64_t wanted = (record_count_ + 7) / 8;
    const uint64_t have = std::min(wanted, mft_bitmap_.initialized);
    std::vector<uint8_t> bytes;
    if (mft_bitmap_.resident) {
        bytes.assign(mft_bitmap_.value.begin(), mft_bitmap_.value.begin() + size_t(std::min<uint64_t>(have, mft_bitmap_.value.size())));
    } else if (have > 0) {
        bytes.resize(size_t(have));
        size_t readable = 0;
        if (!read_stream(mft_bitmap_.runs, 0, bytes.data(), bytes.size(), &readable) || readable < bytes.size())
            return -1;  // a bitmap that cannot be read whole says nothing about the rest
    }
    // The volume's own files, records 0 to 11, are always in use: a bitmap that says
    // otherwise is not the $MFT's bitmap, or is damaged.
    if (bytes.size() < 2 || bytes[0] != 0xff || (bytes[1] & 0x0f) != 0x0f)
        return -1;
    or_bitmap_into_words(words, 0, bytes, record_count_);
    *covered = std::min<uint64_t>(record_count_, uint64_t(bytes.size()) * 8);
    words->resize(size_t((record_count_ + 63) / 64), 0);
    return 0;
}

void ntfs_volume_c::read_records(uint64_t first, uint64_t count, uint8_t* buffer) const
{
    const uint64_t record_size = boot_.mft_record_size;
    if (first >= record_count_) {
        std::memset(buffer, 0, size_t(count * record_size));
        return;
    }
    const uint64_t readable = std::min(count, record_count_ - first);
    read_stream(mft_runs_, first * record_size, buffer, size_t(readable * record_size));
    if (readable < count)
        std::memset(buffer + readable * record_size, 0, size_t((count - readable) * record_size));
}

int ntfs_volume_c::load_record(uint64_t number, std::vector<uint8_t>* bytes, ntfs_record_info_s* info) const
{
    if (number >= record_count_)
        return -1;
    bytes->assign(boot_.mft_record_size, 0);
    read_records(number, 1, bytes->data());
    if (apply_ntfs_fixups(*bytes) != 0)
        return -1;
    return parse_ntfs_record(*bytes, info);
}

int ntfs_volume_c::load_stream(uint64_t number, stream_s* out) const
{
    std::vector<uint8_t> bytes;
    ntfs_record_info_s info;
    if (load_record(number, &bytes, &info) != 0)
        return -1;
    return stream_of(number, bytes, info, out);
}

int ntfs_volume_c::stream_of(uint64_t number, std::span<const uint8_t> bytes, const ntfs_record_info_s& info,
                             stream_s* out) const
{
    if (info.base_record != 0 || info.directory)
        return -1;
    out->clear();
    const std::span<const uint8_t> record(bytes);
    bool have_sizes = false;
    if (info.data.present) {
        const ntfs_data_s& d = info.data;
        if (d.resident) {
            out->resident = true;
            out->value.assign(record.begin() + d.value_offset, record.begin() + d.value_offset + d.value_length);
            out->data_size = out->initialized_size = d.value_length;
            return 0;
        }
        decode_ntfs_runs(record.subspan(d.pairs_offset, d.pairs_length), d.lowest_vcn, &out->runs);
        if (d.lowest_vcn == 0) {
            out->data_size = d.data_size;
            out->initialized_size = d.initialized_size;
            out->flags = d.flags;
            out->compression_unit = d.compression_unit;
            have_sizes = true;
        }
    }

    if (info.has_attribute_list) {
        // The list names the records that hold the other pieces of $DATA.
        std::vector<uint8_t> list;
        byte_reader_c r(record);
        for (size_t at = r.le16(0x14); r.ok() && at + 24 <= record.size();) {
            const uint32_t type = r.le32(at);
            const size_t length = r.le32(at + 4);
            if (type == ntfs_attr_end || length < 24 || length > record.size() - at)
                break;
            if (type == ntfs_attr_attribute_list) {
                const byte_reader_c a(record.subspan(at, length));
                if (a.u8(0x08) == 0) {
                    const size_t value_length = a.le32(0x10);
                    const size_t value_offset = a.le16(0x14);
                    const auto value = a.sub(value_offset, value_length);
                    list.assign(value.begin(), value.end());
                } else {
                    std::vector<ntfs_run_s> list_runs;
                    const size_t pairs = a.le16(0x20);
                    const uint64_t size = std::min<uint64_t>(a.le64(0x30), max_attribute_list_bytes);
                    if (a.ok() && pairs < length) {
                        decode_ntfs_runs(a.sub(pairs, length - pairs), 0, &list_runs);
                        tidy_runs(&list_runs);
                        list.assign(size_t(size), 0);
                        read_stream(list_runs, 0, list.data(), list.size());
                    }
                }
                break;
            }
            at += length;
        }
        std::vector<ntfs_list_entry_s> entries;
        parse_ntfs_attribute_list(list, &entries);
        std::set<uint64_t> seen;
        for (const ntfs_list_entry_s& e : entries) {
            if (e.type != ntfs_attr_data || e.named || e.record == number || seen.count(e.record) ||
                seen.size() >= max_extension_records)
                continue;
            seen.insert(e.record);
            std::vector<uint8_t> ext;
            ntfs_record_info_s ext_info;
            if (load_record(e.record, &ext, &ext_info) != 0 || ext_info.base_record != number ||
                !ext_info.data.present || ext_info.data.resident)
                continue;
            const ntfs_data_s& d = ext_info.data;
            decode_ntfs_runs(std::span<const uint8_t>(ext).subspan(d.pairs_offset, d.pairs_length), d.lowest_vcn,
                             &out->runs);
            if (!have_sizes && d.lowest_vcn == 0) {
                out->data_size = d.data_size;
                out->initialized_size = d.initialized_size;
                out->flags = d.flags;
                out->compression_unit = d.compression_unit;
                have_sizes = true;
            }
        }
    }
    if (!have_sizes)
        return -1;
    tidy_runs(&out->runs);
    out->initialized_size = std::min(out->initialized_size, out->data_size);
    return 0;
}

int ntfs_volume_c::write_data(uint64_t number, int fd, uint64_t* written) const
{
    *written = 0;
    stream_s stream;
    if (load_stream(number, &stream) != 0)
        return -1;
    if (stream.resident) {
        if (platform::write_all(fd, stream.value.data(), stream.value.size()) != 0)
            return -1;
        *written = stream.value.size();
        return 0;
    }

    uint64_t position = 0;
    int result = 0;
    bool read_failed = false;
    if ((stream.flags & ntfs_attr_flag_compressed) && stream.compression_unit != 0) {
        result = write_compressed(stream, fd, &position, &read_failed);
    } else {
        // Stored bytes read for one file never exceed the volume: a run list that names the
        // same clusters over and over ends there.
        const uint64_t cluster_size = boot_.cluster_size;
        uint64_t budget = std::min(boot_.total_clusters * cluster_size, source_.length);
        std::vector<uint8_t> piece(size_t(std::min<uint64_t>(write_piece_bytes, stream.data_size)));
        while (position < stream.data_size && result == 0) {
            const uint64_t stored_from = next_stored_vcn(stream.runs, position / cluster_size);
            if (position >= stream.initialized_size || stored_from > (stream.data_size - 1) / cluster_size) {
                result = skip_to(fd, &position, stream.data_size);
                break;
            }
            if (stored_from * cluster_size > position) {
                result = skip_to(fd, &position, std::min(stream.data_size, stored_from * cluster_size));
                continue;
            }
            const size_t n = size_t(std::min<uint64_t>(piece.size(), stream.data_size - position));
            size_t readable = n;
            read_stream(stream.runs, position, piece.data(), n, &readable);
            const uint64_t valid = stream.initialized_size - position;
            if (valid < n)
                std::memset(piece.data() + valid, 0, size_t(n - valid));
            if (budget < n) {
                // More stored bytes than the device holds: they cannot all be read.
                read_failed = true;
                result = -1;
                break;
            }
            budget -= n;
            if (readable < std::min<uint64_t>(n, valid)) {
                // Stored bytes that cannot be read are not zeros: the file ends where
                // reading stopped, and the write fails.
                if (platform::write_all(fd, piece.data(), readable) == 0)
                    position += readable;
                read_failed = true;
                result = -1;
                break;
            }
            if (platform::write_all(fd, piece.data(), n) != 0)
                result = -1;
            position += n;
        }
    }
    // A file that ends in a hole gets its length from ftruncate.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end >= 0 && ::ftruncate(fd, end) != 0)
        result = -1;
    *written = end >= 0 ? uint64_t(end) : position;
    if (read_failed)
        errno = EIO;
    return result;
}

int ntfs_volume_c::write_compressed(const stream_s& stream, int fd, uint64_t* position, bool* read_failed) const
{
    // A compression unit of 2^compression_unit clusters is stored either whole (all its
    // clusters allocated: not compressed), not at all (all sparse: zeros), or in its first
    // few clusters followed by sparse ones: then those clusters hold LZNT1 data.
    if (stream.compression_unit > max_compression_unit)
        return -1;
    const uint64_t cluster_size = boot_.cluster_size;
    const uint64_t unit_clusters = uint64_t(1) << stream.compression_unit;
    const uint64_t unit_bytes = unit_clusters * cluster_size;
    std::vector<uint8_t> raw(static_cast<size_t>(unit_bytes));
    std::vector<uint8_t> plain(static_cast<size_t>(unit_bytes));
    uint64_t budget = std::min<uint64_t>(boot_.total_clusters, source_.length / cluster_size + 1);
    while (*position < stream.data_size) {
        const uint64_t first_vcn = *position / cluster_size;
        uint64_t stored_clusters = 0;
        for (uint64_t v = first_vcn; v < first_vcn + unit_clusters;) {
            auto run = run_of(stream.runs, v);
            if (run == stream.runs.end()) {
                ++v;
                continue;
            }
            const uint64_t n = std::min(run->length - (v - run->vcn), first_vcn + unit_clusters - v);
            if (run->lcn != ntfs_lcn_sparse)
                stored_clusters += n;
            v += n;
        }
        const size_t n = size_t(std::min(unit_bytes, stream.data_size - *position));
        if (stored_clusters > budget)
            break;
        budget -= stored_clusters;
        if (stored_clusters == 0) {
            // Units without stored clusters are zeros: jump to the unit that holds the next
            // stored cluster in one step.
            const uint64_t next = next_stored_vcn(stream.runs, first_vcn);
            uint64_t target = stream.data_size;
            if (next <= (stream.data_size - 1) / cluster_size)
                target = std::min(stream.data_size, std::max(next / unit_clusters * unit_bytes, *position + n));
            if (skip_to(fd, position, target) != 0)
                return -1;
            continue;
        }
        // A unit whose stored clusters cannot all be read is not written at all: a
        // compressed unit cannot be decoded in part, and zeros are not its data.
        size_t readable = 0;
        size_t needed = 0;
        if (stored_clusters == unit_clusters) {
            needed = n;
            read_stream(stream.runs, *position, plain.data(), n, &readable);
        } else {
            needed = size_t(stored_clusters * cluster_size);
            read_stream(stream.runs, *position, raw.data(), needed, &readable);
            std::fill(plain.begin(), plain.end(), 0);
            decompress_lznt1(std::span<const uint8_t>(raw.data(), size_t(stored_clusters * cluster_size)), plain);
        }
        if (readable < needed && *position < stream.initialized_size) {
            *read_failed = true;
            return -1;
        }
        if (*position + n > stream.initialized_size) {
            const uint64_t valid = stream.initialized_size > *position ? stream.initialized_size - *position : 0;
            std::memset(plain.data() + valid, 0, size_t(n - valid));
        }
        if (platform::write_all(fd, plain.data(), n) != 0)
            return -1;
        *position += n;
    }
    return 0;
}

int ntfs_volume_c::free_bytes(uint64_t* out) const
{
    // One reading of the bitmap for the library and the platform layer alike.
    const ntfs_read_fn read = [this](uint64_t at, std::span<uint8_t> bytes) {
        read_volume(at, bytes.data(), bytes.size());
        return 0;
    };
    ntfs_space_s space;
    if (ntfs_free_space(source_.length, read, &space) != 0)
        return -1;
    *out = space.free_bytes;
    return 0;
}

int ntfs_volume_c::judge_data(uint64_t number, uint16_t sequence, ntfs_data_state_s* out) const
{
    *out = ntfs_data_state_s();
    std::vector<uint8_t> bytes;
    ntfs_record_info_s info;
    if (load_record(number, &bytes, &info) != 0)
        return -1;
    return judge_record(number, sequence, bytes, info, out);
}

void ntfs_volume_c::judge_many(const uint64_t* numbers, const uint16_t* sequences, size_t count,
                               ntfs_data_state_s* out, int* results) const
{
    // Kept records need no reading; the others are read in record order, nearby ones in
    // one read, as the scan reads them.
    std::vector<size_t> order;
    for (size_t i = 0; i < count; ++i) {
        out[i] = ntfs_data_state_s();
        if (const kept_s* kept = kept_of(numbers[i]))
            results[i] = judge_kept(*kept, sequences[i], &out[i]);
        else
            order.push_back(i);
    }
    std::sort(order.begin(), order.end(), [numbers](size_t a, size_t b) { return numbers[a] < numbers[b]; });
    const uint64_t record_size = boot_.mft_record_size;
    const uint64_t window_records = std::max<uint64_t>(1, scan_chunk_bytes / record_size);
    std::vector<uint8_t> window;
    std::vector<uint8_t> bytes;
    ntfs_record_info_s info;
    const size_t left = order.size();
    for (size_t at = 0; at < left;) {
        const uint64_t first = numbers[order[at]];
        if (first >= record_count_) {
            results[order[at]] = -1;
            ++at;
            continue;
        }
        size_t end = at + 1;
        while (end < left && numbers[order[end]] < record_count_ && numbers[order[end]] - first < window_records &&
               numbers[order[end]] - numbers[order[end - 1]] <= free_gap_records + 1)
            ++end;
        const uint64_t span_records = numbers[order[end - 1]] - first + 1;
        window.resize(size_t(span_records * record_size));
        read_records(first, span_records, window.data());
        for (size_t k = at; k < end; ++k) {
            const size_t i = order[k];
            const std::span<uint8_t> record(window.data() + (numbers[i] - first) * record_size, size_t(record_size));
            // The same record asked for twice has its fixups applied already: take a copy.
            bytes.assign(record.begin(), record.end());
            results[i] = apply_ntfs_fixups(bytes) == 0 && parse_ntfs_record(bytes, &info) == 0
                             ? judge_record(numbers[i], sequences[i], bytes, info, &out[i])
                             : -1;
        }
        at = end;
    }
}

void ntfs_volume_c::keep_for_judging(uint64_t number, std::span<const uint8_t> bytes, const ntfs_record_info_s& info)
{
    if (info.in_use || info.directory || info.base_record != 0)
        return;
    kept_s kept;
    kept.number = number;
    kept.sequence = info.sequence;
    kept.first_run = kept_runs_.size();
    kept.what = locate_data(number, bytes, info, &kept_runs_);
    kept.run_count = uint32_t(std::min<uint64_t>(kept_runs_.size() - kept.first_run, UINT32_MAX));
    if (!kept_.empty() && kept_.back().number > number)
        kept_sorted_ = false;
    kept_.push_back(kept);
}

const ntfs_volume_c::kept_s* ntfs_volume_c::kept_of(uint64_t number) const
{
    if (kept_.empty())
        return nullptr;
    if (!kept_sorted_) {
        std::stable_sort(kept_.begin(), kept_.end(), [](const kept_s& a, const kept_s& b) { return a.number < b.number; });
        kept_sorted_ = true;
    }
    // Files are mostly asked for in an order close to the records': the search gallops
    // forward from where the last one was found (kept_[low] is never past `number`, and
    // kept_[high], when there is one, is), and looks below it by a plain binary search.
    const auto above = [](uint64_t n, const kept_s& k) { return n < k.number; };
    size_t low = 0;
    size_t high = std::min(kept_hint_, kept_.size() - 1);
    if (kept_[high].number <= number) {
        low = high;
        for (size_t step = 1; (high = low + step) < kept_.size() && kept_[high].number <= number; step *= 2)
            low = high;
        high = std::min(high, kept_.size());
    }
    auto it = std::upper_bound(kept_.begin() + long(low), kept_.begin() + long(high), number, above);
    if (it == kept_.begin() || (it - 1)->number != number)
        return nullptr;
    kept_hint_ = size_t(it - 1 - kept_.begin());
    return &*(it - 1);
}

ntfs_volume_c::kept_s::what_e ntfs_volume_c::locate_data(uint64_t number, std::span<const uint8_t> bytes,
                                                         const ntfs_record_info_s& info,
                                                         std::vector<stored_run_s>* runs) const
{
    if (info.base_record != 0 || info.directory)
        return kept_s::UNLOCATED;
    if (info.data.present && info.data.resident)
        return kept_s::RESIDENT;  // as stream_of answers it, without copying the bytes
    if (stream_of(number, bytes, info, &located_) != 0)
        return kept_s::UNLOCATED;
    if (located_.resident)
        return kept_s::RESIDENT;
    // Judging stops at the run that brings the clusters counted to the volume's: the runs
    // after it are not kept (a damaged list may name far more).
    uint64_t stored = 0;
    for (const ntfs_run_s& run : located_.runs) {
        if (run.lcn == ntfs_lcn_sparse)
            continue;
        runs->push_back({uint64_t(run.lcn), run.length});
        if (run.length >= boot_.total_clusters - stored)
            break;
        stored += run.length;
    }
    return kept_s::RUNS;
}

int ntfs_volume_c::judge_record(uint64_t number, uint16_t sequence, std::span<const uint8_t> bytes,
                                const ntfs_record_info_s& info, ntfs_data_state_s* out) const
{
    *out = ntfs_data_state_s();
    // In use again, or deleted and written since under a new sequence number: the record
    // no longer describes the file that was found.
    if (info.in_use || (sequence != 0 && info.sequence != sequence)) {
        out->kind = ntfs_data_state_s::REUSED;
        return 0;
    }
    std::vector<stored_run_s> runs;
    kept_s kept;
    kept.sequence = info.sequence;
    kept.what = locate_data(number, bytes, info, &runs);
    kept.run_count = uint32_t(std::min<size_t>(runs.size(), UINT32_MAX));
    if (kept.what != kept_s::RUNS)
        return judge_kept(kept, sequence, out);
    judge_runs(std::span<const stored_run_s>(runs.data(), kept.run_count), out);
    return 0;
}

int ntfs_volume_c::judge_kept(const kept_s& kept, uint16_t sequence, ntfs_data_state_s* out) const
{
    *out = ntfs_data_state_s();
    // Deleted and written since under a new sequence number: the record no longer
    // describes the file that was found (a kept record was not in use).
    if (sequence != 0 && kept.sequence != sequence) {
        out->kind = ntfs_data_state_s::REUSED;
        return 0;
    }
    switch (kept.what) {
    case kept_s::UNLOCATED: return -1;
    case kept_s::RESIDENT: out->kind = ntfs_data_state_s::RESIDENT; return 0;
    case kept_s::RUNS: break;
    }
    judge_runs(std::span<const stored_run_s>(kept_runs_).subspan(size_t(kept.first_run), kept.run_count), out);
    return 0;
}

bool ntfs_volume_c::open_cluster_bitmap() const
{
    if (cluster_bitmap_opened_)
        return cluster_bitmap_bytes_ > 0;
    cluster_bitmap_opened_ = true;
    // One bit per cluster; a bitmap larger than that is damage and is cut. The cluster
    // count is the boot sector's claim: no bitmap is larger than the device holding it,
    // so a huge claim costs neither memory nor time.
    const uint64_t total = boot_.total_clusters;
    const uint64_t bytes = std::min<uint64_t>((total + 7) / 8, source_.length);
    stream_s map;
    if (bytes == 0 || load_stream(6, &map) != 0 || map.resident)
        return false;
    // A bitmap of which no byte is stored on the volume (all sparse, or every run outside
    // it) says nothing. A run is reached when it starts before the bitmap's end; its first
    // cluster decides whether it is read.
    const uint64_t cluster_size = boot_.cluster_size;
    const uint64_t end_vcn = bytes / cluster_size + (bytes % cluster_size ? 1 : 0);
    const bool stored = std::any_of(map.runs.begin(), map.runs.end(), [&](const ntfs_run_s& run) {
        return run.vcn < end_vcn && run.lcn != ntfs_lcn_sparse && uint64_t(run.lcn) < total;
    });
    if (!stored)
        return false;
    cluster_bitmap_runs_ = std::move(map.runs);
    cluster_bitmap_bytes_ = bytes;
    return true;
}

uint64_t ntfs_volume_c::clusters_in_use(uint64_t first, uint64_t count) const
{
    uint64_t used = 0;
    uint64_t bit = first;
    const uint64_t end = first + count;
    while (bit < end) {
        const uint64_t block = bit / 8 / cluster_bitmap_block_bytes;
        auto it = cluster_bitmap_blocks_.find(block);
        if (it == cluster_bitmap_blocks_.end()) {
            // Read as whole blocks: what cannot be read is zeros (free), as the whole
            // bitmap read at once would have it.
            const uint64_t from = block * cluster_bitmap_block_bytes;
            std::vector<uint8_t> bytes(size_t(std::min(cluster_bitmap_block_bytes, cluster_bitmap_bytes_ - from)));
            read_stream(cluster_bitmap_runs_, from, bytes.data(), bytes.size());
            it = cluster_bitmap_blocks_.emplace(block, std::move(bytes)).first;
        }
        const uint8_t* data = it->second.data();
        const uint64_t block_first_bit = block * cluster_bitmap_block_bytes * 8;
        const uint64_t block_end = std::min(end, block_first_bit + uint64_t(it->second.size()) * 8);
        uint64_t at = bit - block_first_bit;
        const uint64_t stop = block_end - block_first_bit;
        // Leading bits up to a byte, whole 64-bit words, then whole bytes and the last bits.
        while (at < stop && at % 8 != 0) {
            used += (data[at / 8] >> (at % 8)) & 1;
            ++at;
        }
        while (stop - at >= 64) {
            uint64_t word = 0;
            std::memcpy(&word, data + at / 8, sizeof word);
            used += uint64_t(std::popcount(word));
            at += 64;
        }
        while (stop - at >= 8) {
            used += uint64_t(std::popcount(unsigned(data[at / 8])));
            at += 8;
        }
        while (at < stop) {
            used += (data[at / 8] >> (at % 8)) & 1;
            ++at;
        }
        bit = block_end;
    }
    return used;
}

void ntfs_volume_c::judge_runs(std::span<const stored_run_s> runs, ntfs_data_state_s* out) const
{
    if (!open_cluster_bitmap()) {
        out->kind = ntfs_data_state_s::NO_BITMAP;
        return;
    }
    out->kind = ntfs_data_state_s::RUNS;
    // The clusters the bitmap speaks for: the volume's, unless its claim is larger than
    // any bitmap the device could hold.
    const uint64_t known = std::min<uint64_t>(boot_.total_clusters, cluster_bitmap_bytes_ * 8);
    bool first = true;
    for (const stored_run_s& run : runs) {
        ++out->runs;
        if (out->clusters < known) {
            // The clusters on the volume, each as the bitmap marks it...
            const uint64_t inside =
                run.lcn < known ? std::min({run.length, known - run.lcn, known - out->clusters}) : 0;
            if (inside > 0) {
                if (first) {
                    out->first_used = clusters_in_use(run.lcn, 1) != 0;
                    out->first_lcn = run.lcn;
                    first = false;
                }
                out->used += clusters_in_use(run.lcn, inside);
                out->clusters += inside;
            }
            // ...then those past its end, which are not on it: they count as lost.
            if (inside < run.length && out->clusters < known) {
                const uint64_t past = std::min(run.length - inside, known - out->clusters);
                if (first) {
                    out->first_used = true;
                    out->first_lcn = run.lcn + inside;
                    first = false;
                }
                out->used += past;
                out->clusters += past;
            }
        }
        // A run list that names more stored clusters than the volume has is damaged: what
        // was counted so far stands.
        if (out->clusters >= known)
            break;
    }
}

ntfs_scanner_c::ntfs_scanner_c(const ntfs_volume_c* volume) : volume_(volume) {}

int ntfs_scanner_c::use_bitmap()
{
    if (next_ != 0 || mode_ != WHOLE || volume_->marked_dirty() || volume_->read_mft_bitmap(&in_use_, &covered_) != 0) {
        in_use_.clear();
        return 0;
    }
    const uint64_t count = volume_->record_count();
    answered_.assign(in_use_.size(), 0);
    uint64_t used = 0;
    for (size_t i = 0; i < in_use_.size(); ++i)
        used += uint64_t(std::popcount(in_use_[i]));
    total_ = count - std::min(used, count);
    mode_ = FREE;
    return 1;
}

uint64_t ntfs_scanner_c::next_free(uint64_t from) const
{
    const uint64_t count = volume_->record_count();
    for (uint64_t n = from; n < count;) {
        const uint64_t free_bits = ~in_use_[size_t(n / 64)] & (~uint64_t(0) << (n % 64));
        if (free_bits)
            return std::min(count, n / 64 * 64 + uint64_t(std::countr_zero(free_bits)));
        n = (n / 64 + 1) * 64;
    }
    return count;
}

void ntfs_scanner_c::load_chunk(uint64_t first, uint64_t count)
{
    const uint64_t record_size = volume_->record_size();
    if (chunk_.size() < count * record_size)
        chunk_.resize(size_t(count * record_size));
    chunk_first_ = first;
    chunk_count_ = count;
    volume_->read_records(first, count, chunk_.data());
}

void ntfs_scanner_c::want_parent(uint64_t parent)
{
    if (parent < volume_->record_count() && in_use(parent) && !answered(parent)) {
        set_answered(parent);
        parents_.push_back(parent);
    }
}

int ntfs_scanner_c::next(ntfs_record_info_s* info, uint64_t* number)
{
    if (mode_ == FREE) {
        if (next_free_record(info, number))
            return 1;
        if (mode_ == FREE)
            mode_ = PARENTS;
    }
    if (mode_ == PARENTS)
        return next_parent(info, number);
    return next_whole(info, number);
}

int ntfs_scanner_c::next_whole(ntfs_record_info_s* info, uint64_t* number)
{
    const uint64_t record_size = volume_->record_size();
    const uint64_t count = volume_->record_count();
    while (next_ < count) {
        if (next_ >= chunk_first_ + chunk_count_)
            load_chunk(next_, std::min<uint64_t>(std::max<uint64_t>(1, scan_chunk_bytes / record_size), count - next_));
        const uint64_t n = next_++;
        examined_ = n + 1;
        if (!answered_.empty() && answered(n))
            continue;  // answered before the walk fell back to reading every record
        std::span<uint8_t> record(chunk_.data() + (n - chunk_first_) * record_size, size_t(record_size));
        if (record[0] != 'F')  // never used, zeroed or unreadable
            continue;
        if (apply_ntfs_fixups(record) != 0 || parse_ntfs_record(record, info) != 0)
            continue;
        if (info->base_record != 0 || !info->has_name)
            continue;
        current_ = record;
        *number = n;
        return 1;
    }
    return 0;
}

int ntfs_scanner_c::next_free_record(ntfs_record_info_s* info, uint64_t* number)
{
    const uint64_t record_size = volume_->record_size();
    const uint64_t count = volume_->record_count();
    const uint64_t chunk_records = std::max<uint64_t>(1, scan_chunk_bytes / record_size);
    while ((next_ = next_free(next_)) < count) {
        if (next_ >= chunk_first_ + chunk_count_ || next_ < chunk_first_) {
            // One read from this free record over the ones that follow it closely: reading
            // a few records in use between them costs less than a read of its own.
            uint64_t end = next_ + 1;
            for (uint64_t f = next_free(end); f < count && f - end <= free_gap_records &&
                                              f + 1 - next_ <= chunk_records;
                 f = next_free(end))
                end = f + 1;
            load_chunk(next_, end - next_);
        }
        const uint64_t n = next_++;
        ++examined_;
        std::span<uint8_t> record(chunk_.data() + (n - chunk_first_) * record_size, size_t(record_size));
        if (record[0] != 'F')
            continue;
        if (apply_ntfs_fixups(record) != 0 || parse_ntfs_record(record, info) != 0)
            continue;
        if (info->in_use && n < covered_) {
            // The bitmap calls a record free that is in use: it cannot be trusted to say
            // where the deleted files are. Read everything not answered yet.
            // Parents queued so far were not answered yet.
            for (const uint64_t parent : parents_)
                answered_[size_t(parent / 64)] &= ~(uint64_t(1) << (parent % 64));
            parents_.clear();
            mode_ = WHOLE;
            next_ = 0;
            examined_ = 0;
            total_ = count;
            chunk_first_ = chunk_count_ = 0;
            return next_whole(info, number);
        }
        if (info->base_record != 0 || !info->has_name)
            continue;
        set_answered(n);
        want_parent(info->parent);
        current_ = record;
        *number = n;
        return 1;
    }
    return 0;
}

int ntfs_scanner_c::next_parent(ntfs_record_info_s* info, uint64_t* number)
{
    // Each record is queued once, so the queue never holds more than the record count.
    while (parent_at_ < parents_.size()) {
        const uint64_t n = parents_[parent_at_++];
        load_chunk(n, 1);
        std::span<uint8_t> record(chunk_.data(), size_t(volume_->record_size()));
        if (record[0] != 'F' || apply_ntfs_fixups(record) != 0 || parse_ntfs_record(record, info) != 0)
            continue;
        // Only a directory can hold the files below it; what else the record now is plays
        // no part in their paths.
        if (info->base_record != 0 || !info->has_name || !info->directory)
            continue;
        want_parent(info->parent);
        current_ = record;
        *number = n;
        return 1;
    }
    return 0;
}
