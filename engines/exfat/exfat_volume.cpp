// SPDX-License-Identifier: GPL-3.0-or-later
// Reads an exFAT volume for the quick scan: boot region, FAT, bitmap, up-case table and
// the bytes of cluster runs.
#include "engines/exfat/exfat_volume.h"

#include "formats/byte_reader.h"
#include "formats/exfat/exfat_free_space.h"
#include "platform/source_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <unordered_set>

namespace {

// The up-case table is at most 2^16 units, stored with its runs compressed; a claimed
// length above twice that is damage.
constexpr uint64_t max_upcase_bytes = 2 * 0x10000 * 2;

}  // namespace

// Zeroes the buffer first, so bytes past the window's end or on unreadable sectors always come
// back as zeros and a caller can use the whole buffer whatever the count says.
uint64_t exfat_volume_c::read(uint64_t pos, uint8_t* buffer, uint64_t size) const
{
    std::memset(buffer, 0, size_t(size));
    const uint64_t length = source_.length;
    if (pos >= length || size == 0)
        return 0;
    // pos < length is checked above, so length - pos cannot underflow; a request running past the
    // end is cut to what the window holds.
    const uint64_t available = std::min(size, length - pos);
    if (source_.memory) {
        std::memcpy(buffer, source_.memory + source_.offset + pos, size_t(available));
        return available;
    }
    uint64_t done = 0;
    while (done < available) {
        const ssize_t got =
            platform::source_pread(source_.fd, buffer + done, size_t(available - done), source_.offset + pos + done);
        // An interrupted pread is retried; a zero return (end of device) or any other error ends
        // the bulk read and falls to the per-sector retry below.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += uint64_t(got);
    }
    if (done == available)
        return available;
    // A read error: retry the rest one 512-byte piece at a time, so a bad sector costs
    // only its own bytes.
    uint64_t good = available;
    // Starts at done rounded down to 512, so a partly read sector is read again whole. Example:
    // available 2000, done 700: pieces at 512, 1024 and 1536 (464 bytes).
    for (uint64_t at = (done / 512) * 512; at < available; at += 512) {
        const uint64_t piece = std::min<uint64_t>(512, available - at);
        const ssize_t got = platform::source_pread(source_.fd, buffer + at, size_t(piece), source_.offset + pos + at);
        if (got != ssize_t(piece)) {
            std::memset(buffer + at, 0, size_t(piece));
            // good keeps the earliest failing piece's offset; later pieces that read well still
            // fill the buffer but are not counted.
            good = std::min(good, at);
        }
    }
    return good;
}

// Clears every field before any check, so a failed open leaves nothing from an earlier volume. The
// boot region is read strictly, the bitmap and up-case table leniently, and both are optional: 0
// is answered without them.
int exfat_volume_c::open(const exfat_source_s& source)
{
    source_ = source;
    boot_ = exfat_boot_sector_s{};
    boot_source_ = EXFAT_BOOT_NONE;
    bitmap_.clear();
    upcase_ = exfat_upcase_c();
    fat_blocks_.clear();
    if (source.fd < 0 && source.memory == nullptr)
        return -1;
    const exfat_read_fn strict = [this](uint64_t at, std::span<uint8_t> out) {
        // Fails when the range leaves the window or any byte is unreadable. The bounds test is
        // written as size <= length - at so at + size cannot overflow.
        return at <= source_.length && out.size() <= source_.length - at && read(at, out.data(), out.size()) == out.size()
                   ? 0
                   : -1;
    };
    if (read_exfat_boot_region(strict, &boot_, &boot_source_) != 0)
        return -1;

    // The bitmap and the up-case table are found in the root directory (its first clusters).
    const exfat_read_fn lenient = [this](uint64_t at, std::span<uint8_t> out) {
        // Always succeeds; unreadable bytes arrive as zeros.
        read(at, out.data(), out.size());
        return 0;
    };
    exfat_system_entry_s bitmap_entry;
    if (exfat_find_bitmap(boot_, lenient, &bitmap_entry) == 0) {
        // One bit per cluster, rounded up: 1000 clusters need 125 bytes, 1001 need 126.
        const uint64_t needed = (uint64_t(boot_.cluster_count) + 7) / 8;
        // The bitmap is kept only when its entry is long enough and starts in the heap, and it is
        // read as one contiguous stretch. Otherwise bitmap_ stays empty and in_use calls every
        // cluster used.
        if (bitmap_entry.data_length >= needed && boot_.valid_cluster(bitmap_entry.first_cluster)) {
            bitmap_.resize(size_t(needed));
            read(boot_.cluster_offset(bitmap_entry.first_cluster), bitmap_.data(), needed);
        }
    }
    std::vector<exfat_run_s> root;
    root_runs(&root);
    const std::vector<uint8_t> dir = read_all(root, 1 << 20);
    // Only the first up-case entry before the end mark counts: the loop breaks after it whether or
    // not the table loads.
    for (size_t at = 0; at + exfat_entry_bytes <= dir.size(); at += exfat_entry_bytes) {
        if (dir[at] == exfat_type_end)
            break;
        exfat_system_entry_s table;
        if (dir[at] != exfat_type_upcase ||
            parse_exfat_system_entry(std::span(dir).subspan(at, exfat_entry_bytes), &table) != 0)
            continue;
        if (table.data_length == 0 || table.data_length > max_upcase_bytes)
            break;
        std::vector<exfat_run_s> runs;
        this->runs(table.first_cluster, table.data_length, true, &runs);
        const std::vector<uint8_t> bytes = read_all(runs, table.data_length);
        // The table is loaded only when every byte was read and its checksum matches.
        if (bytes.size() == table.data_length && exfat_table_checksum(bytes) == table.table_checksum)
            upcase_.load(bytes);
        break;
    }
    return 0;
}

bool exfat_volume_c::in_use(uint32_t cluster) const
{
    return bitmap_.empty() || exfat_bitmap_in_use(bitmap_, cluster);
}

uint32_t exfat_volume_c::fat_entry(uint32_t cluster) const
{
    if (!boot_.valid_cluster(cluster))
        return 0xFFFFFFFF;
    // Four bytes an entry, cached in 64 KiB blocks. Example: cluster 20000 is byte 80000, block 1,
    // offset 14464.
    const uint64_t byte = uint64_t(cluster) * 4;
    const uint64_t block = byte / fat_block_bytes;
    auto it = fat_blocks_.find(block);
    if (it == fat_blocks_.end()) {
        std::vector<uint8_t> bytes(fat_block_bytes);
        const uint64_t fat_bytes = uint64_t(boot_.fat_length) * boot_.bytes_per_sector;
        const uint64_t start = block * fat_block_bytes;
        // A block reaching past the FAT's end is read only up to that end; the rest stays zero, so
        // those entries read as 0.
        const uint64_t size = std::min(fat_block_bytes, fat_bytes - std::min(fat_bytes, start));
        read(boot_.active_fat_offset() + start, bytes.data(), size);
        it = fat_blocks_.emplace(block, std::move(bytes)).first;
    }
    return byte_reader_c(it->second).le32(byte % fat_block_bytes);
}

exfat_chain_e exfat_volume_c::runs(uint32_t first, uint64_t bytes, bool no_fat_chain, std::vector<exfat_run_s>* out,
                                   bool deleted) const
{
    out->clear();
    if (bytes == 0 || !boot_.valid_cluster(first))
        return EXFAT_CHAIN_NONE;
    // valid_cluster ensures first >= 2. Example: 100 clusters (2..101), first 90: heap_left is 12.
    const uint64_t heap_left = uint64_t(boot_.cluster_count) - (first - 2);
    // Clusters needed, rounded up: 10000 bytes at 4096 a cluster gives 3.
    const uint64_t needed =
        std::min((bytes - 1) / boot_.bytes_per_cluster + 1, uint64_t(boot_.cluster_count));
    const auto contiguous = [&](exfat_chain_e how) {
        out->clear();
        if (how == EXFAT_CHAIN_GUESSED && deleted && has_bitmap()) {
            // The first cluster is the file's own; after it, the free ones only.
            uint64_t taken = 0;
            // Walks forward from first, keeping first and skipping clusters the bitmap marks used.
            // Near the heap's end it may yield fewer than needed.
            for (uint64_t c = first; c - 2 < boot_.cluster_count && taken < needed; ++c) {
                if (c != first && in_use(uint32_t(c)))
                    continue;
                if (!out->empty() && out->back().first + out->back().count == c)
                    ++out->back().count;
                else
                    out->push_back({uint32_t(c), 1});
                ++taken;
            }
            return EXFAT_CHAIN_FREE;
        }
        // One run from first, cut at the heap's end.
        out->push_back({first, uint32_t(std::min(needed, heap_left))});
        return how;
    };
    if (no_fat_chain)
        return contiguous(EXFAT_CHAIN_CONTIGUOUS);

    // The chain is intact when it yields `needed` clusters of the heap, none twice. The
    // clusters are checked for repeats once they are all taken (a sorted copy), so the
    // memory is four bytes a cluster whatever the chain does.
    std::vector<uint32_t> taken;
    taken.reserve(size_t(std::min<uint64_t>(needed, 1 << 20)));
    uint32_t cluster = first;
    for (;;) {
        // An invalid link (an end mark or 0 before enough clusters) or a direct return to first
        // gives up on the chain. Longer loops stop at needed clusters and are caught by the repeat
        // check.
        if (!boot_.valid_cluster(cluster) || (cluster == first && !taken.empty()))
            return contiguous(EXFAT_CHAIN_GUESSED);
        taken.push_back(cluster);
        if (!out->empty() && out->back().first + out->back().count == cluster)
            ++out->back().count;
        else
            out->push_back({cluster, 1});
        // The last needed cluster's own FAT entry is never read, so its end mark is not required.
        if (taken.size() == needed)
            break;
        cluster = fat_entry(cluster);
    }
    // Sorting brings any repeated cluster next to its twin.
    std::sort(taken.begin(), taken.end());
    if (std::adjacent_find(taken.begin(), taken.end()) != taken.end())
        return contiguous(EXFAT_CHAIN_GUESSED);
    return EXFAT_CHAIN_FAT;
}

void exfat_volume_c::root_runs(std::vector<exfat_run_s>* out) const
{
    out->clear();
    // A directory is at most 256 MiB; a longer chain is damage and is cut there.
    const uint64_t limit = std::max<uint64_t>(1, (uint64_t(256) << 20) / boot_.bytes_per_cluster);
    std::unordered_set<uint32_t> seen;
    uint32_t cluster = boot_.root_cluster;
    while (boot_.valid_cluster(cluster) && seen.size() < limit && seen.insert(cluster).second) {
        if (!out->empty() && out->back().first + out->back().count == cluster)
            ++out->back().count;
        else
            out->push_back({cluster, 1});
        cluster = fat_entry(cluster);
    }
}

// Maps data offsets to volume offsets run by run. Example: runs of 2 and 3 clusters of 4096 bytes,
// at 6000, size 4000: the first run gives data 6000..8192 into buffer 0..2192, the second gives
// 8192..10000 into buffer 2192 onward.
uint64_t exfat_volume_c::read_runs(const std::vector<exfat_run_s>& runs, uint64_t at, uint8_t* buffer,
                                   uint64_t size) const
{
    std::memset(buffer, 0, size_t(size));
    uint64_t readable = 0;     // bytes from `at` on read before the first that was not
    bool broken = false;
    uint64_t run_start = 0;  // byte of the data where the run begins
    for (const exfat_run_s& run : runs) {
        const uint64_t run_bytes = uint64_t(run.count) * boot_.bytes_per_cluster;
        const uint64_t run_end = run_start + run_bytes;
        if (at < run_end && at + size > run_start) {
            const uint64_t from = std::max(at, run_start);
            const uint64_t to = std::min(at + size, run_end);
            const uint64_t got = read(boot_.cluster_offset(run.first) + (from - run_start), buffer + (from - at), to - from);
            if (!broken) {
                // Advances with each fully read run; after the first short read it stays frozen. A
                // range past the runs' end is never covered, so it stays below size.
                readable = from - at + got;
                broken = got < to - from;
            }
        }
        run_start = run_end;
        // Runs from here on lie past the asked range.
        if (run_start >= at + size)
            break;
    }
    return readable;
}

std::vector<uint8_t> exfat_volume_c::read_all(const std::vector<exfat_run_s>& runs, uint64_t max_bytes) const
{
    uint64_t total = 0;
    for (const exfat_run_s& run : runs)
        total += uint64_t(run.count) * boot_.bytes_per_cluster;
    // The runs' whole size, capped; an empty run list gives an empty vector.
    total = std::min(total, max_bytes);
    std::vector<uint8_t> bytes(static_cast<size_t>(total));
    if (total)
        read_runs(runs, 0, bytes.data(), total);
    return bytes;
}
