// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/ntfs/ntfs_free_space.h"

#include "formats/bitmap_words.h"

#include <algorithm>
#include <vector>

namespace {

// Record 0 is $MFT itself. Its unnamed $DATA run list maps every other record, including record 6.
constexpr uint64_t mft_record_number = 0;
constexpr uint64_t bitmap_record_number = 6;
// A cap on the runs decoded from one attribute. decode_ntfs_runs stops there and returns -1,
// keeping the runs it already appended.
constexpr size_t max_runs = 65536;
// $Bitmap is handed out in pieces of at most 1 MiB. A volume's bitmap is therefore never held
// whole: a bitmap of 3.5 MiB makes three pieces of 1 MiB and one of 0.5 MiB.
constexpr size_t piece_bytes = 1 << 20;

// Bytes [pos, pos + length) of a stream through its run list: sparse runs read as zeros;
// a position no run covers, or a run outside the volume, fails.
int read_through_runs(const ntfs_boot_s& boot, const std::vector<ntfs_run_s>& runs, const ntfs_read_fn& read,
                      uint64_t pos, std::span<uint8_t> out)
{
    const uint64_t cluster = boot.cluster_size;
    size_t done = 0;
    while (done < out.size()) {
        const uint64_t at = pos + done;
        const uint64_t vcn = at / cluster;
        const ntfs_run_s* run = nullptr;
        // Linear search for the run that holds this cluster. Each pass of the outer loop covers
        // bytes up to the end of that run or of `out`, so a read across runs takes one pass per
        // run.
        for (const ntfs_run_s& r : runs)
            if (vcn >= r.vcn && vcn - r.vcn < r.length) {
                run = &r;
                break;
            }
        if (!run)
            return -1;
        const uint64_t run_end = (run->vcn + run->length) * cluster;  // bounded: runs do not wrap
        // Clamping to the run's end makes the next pass look up the following run. For example,
        // with 4096-byte clusters, pos 5000 and a run {vcn 0, length 3, lcn 100}: vcn is 1,
        // run_end is 12288, and at most 7288 bytes come from byte 101 * 4096 + 904.
        const size_t n = size_t(std::min<uint64_t>(out.size() - done, run_end - at));
        std::span<uint8_t> piece = out.subspan(done, n);
        if (run->lcn == ntfs_lcn_sparse) {
            std::fill(piece.begin(), piece.end(), 0);
        } else {
            const uint64_t lcn = uint64_t(run->lcn) + (vcn - run->vcn);
            // A cluster past the volume's end is refused before `read` is called.
            if (lcn >= boot.total_clusters)
                return -1;
            if (read(lcn * cluster + at % cluster, piece) != 0)
                return -1;
        }
        done += n;
    }
    return 0;
}

// Record `number`, fixed up and parsed.
int load_record(const ntfs_boot_s& boot, const std::vector<ntfs_run_s>& runs, const ntfs_read_fn& read,
                uint64_t number, std::vector<uint8_t>* bytes, ntfs_record_info_s* info)
{
    // One record's worth of bytes at byte number * record size of the stream. A record may
    // straddle runs, which read_through_runs handles.
    bytes->assign(boot.mft_record_size, 0);
    if (read_through_runs(boot, runs, read, number * boot.mft_record_size, *bytes) != 0)
        return -1;
    // Fixups must come first. Until they are applied, the last two bytes of each 512-byte stride
    // hold the update sequence number instead of record data.
    if (apply_ntfs_fixups(*bytes) != 0 || parse_ntfs_record(*bytes, info) != 0)
        return -1;
    return 0;
}

// $MFT's runs from record 0 read at `lcn` (the volume's $MFT or its mirror).
int mft_runs_from(const ntfs_boot_s& boot, const ntfs_read_fn& read, uint64_t lcn, std::vector<ntfs_run_s>* runs)
{
    // Clusters one record takes, rounded up: 1024-byte records with 4096-byte clusters take 1
    // cluster, and 4096-byte records with 512-byte clusters take 8. The single bootstrap run lets
    // record 0 be read before $MFT's own run list is known.
    const uint64_t clusters = (uint64_t(boot.mft_record_size) + boot.cluster_size - 1) / boot.cluster_size;
    const std::vector<ntfs_run_s> bootstrap{{0, int64_t(lcn), clusters}};
    std::vector<uint8_t> bytes;
    ntfs_record_info_s info;
    // Record 0's data must be non-resident, since its mapping pairs are what give the run list.
    if (load_record(boot, bootstrap, read, mft_record_number, &bytes, &info) != 0 || !info.data.present ||
        info.data.resident)
        return -1;
    runs->clear();
    // decode_ntfs_runs's result is not checked. Whatever runs it appended are kept, and only an
    // empty list counts as failure.
    decode_ntfs_runs(std::span<const uint8_t>(bytes).subspan(info.data.pairs_offset, info.data.pairs_length),
                     info.data.lowest_vcn, runs, max_runs);
    return runs->empty() ? -1 : 0;
}

}  // namespace

namespace {

// Hands $Bitmap to `take` piece by piece (the piece's first byte number, its bytes, and
// how many of its bits stand for clusters). 0 with *boot_out filled, or -1.
template <typename take_fn>
int read_cluster_bitmap(uint64_t volume_length, const ntfs_read_fn& read, ntfs_boot_s* boot_out, const take_fn& take)
{
    uint8_t sector[512];
    if (volume_length < sizeof sector || read(0, sector) != 0)
        return -1;
    ntfs_boot_s boot;
    if (parse_ntfs_boot(sector, &boot) != 0)
        return -1;
    // A volume that claims more than the device holds is cut: its bitmap cannot be read
    // whole, and the free space would be a guess. (parse_ntfs_boot keeps the product in range.)
    if (boot.total_sectors * boot.bytes_per_sector > volume_length)
        return -1;
    // Every read made below goes through this wrapper, which refuses ranges past `volume_length`.
    // The test is written as at > length || size > length - at so that the sum at + size cannot
    // overflow.
    const ntfs_read_fn bounded = [&](uint64_t at, std::span<uint8_t> bytes) {
        if (at > volume_length || bytes.size() > volume_length - at)
            return -1;
        return read(at, bytes);
    };

    std::vector<ntfs_run_s> mft_runs;
    // The mirror is tried only when record 0 at mft_lcn fails, and only when its LCN lies inside
    // the volume.
    if (mft_runs_from(boot, bounded, boot.mft_lcn, &mft_runs) != 0 &&
        (boot.mftmirr_lcn >= boot.total_clusters || mft_runs_from(boot, bounded, boot.mftmirr_lcn, &mft_runs) != 0))
        return -1;

    std::vector<uint8_t> record;
    ntfs_record_info_s info;
    if (load_record(boot, mft_runs, bounded, bitmap_record_number, &record, &info) != 0 || !info.data.present)
        return -1;
    const ntfs_data_s& data = info.data;
    std::vector<ntfs_run_s> runs;
    if (!data.resident) {
        // A non-resident $Bitmap must start at VCN 0. An attribute holding a later part of the
        // stream would map the wrong bytes.
        if (data.lowest_vcn != 0)
            return -1;
        decode_ntfs_runs(std::span<const uint8_t>(record).subspan(data.pairs_offset, data.pairs_length), 0, &runs,
                         max_runs);
    }

    // One bit per cluster, rounded up to whole bytes: 10001 clusters need 1251 bytes.
    const uint64_t bits = boot.total_clusters;
    const uint64_t bytes = (bits + 7) / 8;
    // Bytes the stream actually holds. For a non-resident stream this is the smaller of the
    // initialised and data sizes; beyond it, bits stay 0xff (in use).
    const uint64_t stored = data.resident ? data.value_length : std::min(data.initialized_size, data.data_size);
    std::vector<uint8_t> piece(size_t(std::min<uint64_t>(piece_bytes, bytes)));
    for (uint64_t at = 0; at < bytes; at += piece.size()) {
        const size_t n = size_t(std::min<uint64_t>(piece.size(), bytes - at));
        // The piece is refilled on every pass, so bytes past `stored` read as in use rather than
        // as leftovers from the previous piece.
        std::fill(piece.begin(), piece.end(), 0xff);
        if (at < stored) {
            const size_t have = size_t(std::min<uint64_t>(n, stored - at));
            if (data.resident) {
                // value_offset counts from the record's start, because locate_attribute adds the
                // attribute's own position.
                std::copy_n(record.begin() + data.value_offset + at, have, piece.begin());
            } else if (read_through_runs(boot, runs, bounded, at, std::span<uint8_t>(piece.data(), have)) != 0) {
                return -1;
            }
        }
        // The last piece gets only the bits that stand for real clusters. With 10001 clusters and
        // one 1251-byte piece, this passes min(10001, 10008) = 10001.
        take(at, std::span<const uint8_t>(piece.data(), n), std::min<uint64_t>(bits - at * 8, n * 8ULL));
    }
    *boot_out = boot;
    return 0;
}

}  // namespace

int ntfs_free_space(uint64_t volume_length, const ntfs_read_fn& read, ntfs_space_s* out)
{
    uint64_t clear = 0;
    ntfs_boot_s boot;
    const int result = read_cluster_bitmap(volume_length, read, &boot,
                                           [&](uint64_t, std::span<const uint8_t> bytes, uint64_t bits) {
                                               clear += count_clear_bits(bytes, bits);
                                           });
    if (result != 0)
        return -1;
    // This counts whole clusters only. A trailing partial cluster, which parse_ntfs_boot rounds
    // away, is not included.
    out->total_bytes = boot.total_clusters * boot.cluster_size;
    out->free_bytes = clear * boot.cluster_size;
    return 0;
}

int ntfs_cluster_bitmap(uint64_t volume_length, const ntfs_read_fn& read, std::vector<uint64_t>* in_use)
{
    std::vector<uint64_t> words;
    ntfs_boot_s boot;
    const int result = read_cluster_bitmap(volume_length, read, &boot,
                                           [&](uint64_t at, std::span<const uint8_t> bytes, uint64_t bits) {
                                               // Each piece is ORed into the words at its byte
                                               // offset `at`. *in_use is replaced only when the
                                               // whole bitmap was read.
                                               or_bitmap_into_words(&words, at, bytes, bits);
                                           });
    if (result != 0)
        return -1;
    *in_use = std::move(words);
    return 0;
}
