// SPDX-License-Identifier: GPL-3.0-or-later
// Reassembly of fragmented pictures (see sc_reassemble.h).
#include "lib/sc/sc_reassemble.h"

#include "lib/sc/sc_jpeg_walk.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// The bytes of a list of runs, the last one open to the end of the device (or `limit`).
class runs_stream_c final : public sc_byte_stream_c {
public:
    // The stream keeps references to the device and the run list, so both must outlive it. walk()
    // builds it locally from a chain that outlives the call.
    runs_stream_c(sc_device_c& device, const std::vector<sc_run_s>& runs) : device_(device), runs_(runs) {}

    int next() override
    {
        // served_ counts bytes actually handed to the walker, and walk() charges that count
        // against the per-scan byte budget.
        if (at_ == length_ && !refill())
            return -1;
        ++served_;
        return buffer_[at_++];
    }
    uint64_t served() const { return served_; }

private:
    // Reads up to 64 KiB from the current run, cut at the run's end and at the device's end.
    // Exhausted runs, and runs lying past the device's end, are skipped. A read returning zero or
    // an error ends the stream even if later runs remain.
    bool refill()
    {
        while (run_ < runs_.size()) {
            const sc_run_s& r = runs_[run_];
            if (in_run_ < r.length && r.offset + in_run_ < device_.size()) {
                const uint64_t left = std::min(r.length - in_run_, device_.size() - (r.offset + in_run_));
                const size_t want = size_t(std::min<uint64_t>(sizeof buffer_, left));
                const int64_t got = device_.read_at(r.offset + in_run_, buffer_, want);
                if (got <= 0)
                    return false;
                in_run_ += uint64_t(got);
                length_ = size_t(got);
                at_ = 0;
                return true;
            }
            ++run_;
            in_run_ = 0;
        }
        return false;
    }

    sc_device_c& device_;
    const std::vector<sc_run_s>& runs_;
    size_t run_ = 0;
    uint64_t in_run_ = 0;
    uint8_t buffer_[1 << 16];
    size_t length_ = 0;
    size_t at_ = 0;
    uint64_t served_ = 0;
};

bool is_jpeg_type(const std::string& type)
{
    return type == "jpg" || type == "jpeg" || type == "JPG";
}

class joiner_c {
public:
    joiner_c(sc_device_c& device, const std::vector<sc_found_s>& found, const sc_layout_c& layout,
             const sc_reassembly_limits_s& limits, sc_reassembly_report_s* report)
        : device_(device), found_(found), layout_(layout), limits_(limits), report_(report)
    {
        // starts_ is searched with binary_search and lower_bound. It is therefore sorted only if
        // `found` is sorted by offset, which sc_reassemble checks before it builds the joiner.
        starts_.reserve(found.size());
        for (const sc_found_s& f : found)
            starts_.push_back(f.offset);
    }

    // Marks complete pictures (their extents hold no continuation of another one).
    void set_complete(std::vector<sc_run_s> complete) { complete_ = std::move(complete); }

    bool join(size_t index, std::vector<sc_run_s>* out)
    {
        const sc_found_s& f = found_[index];
        // A max_size of zero means no stated bound, and 64 MiB is used instead.
        limit_ = f.max_size ? f.max_size : (uint64_t(64) << 20);
        walks_left_ = limits_.walks_per_file;
        // The chain begins as a single run from the found offset, open to the device's end. The
        // walker, limited by limit_, decides how much of it is used.
        std::vector<sc_run_s> chain{{f.offset, open_length(f.offset)}};
        return follow(chain, out, 0);
    }

    // This byte budget spans every join of the scan, while walks_left_ is reset for each file.
    bool budget_left() const { return walked_ < limits_.walk_bytes_per_scan; }
    void take(const std::vector<sc_run_s>& runs)
    {
        // runs[0] is skipped: it begins at a found offset, which usable() already refuses. Only
        // the continuations are barred from later joins.
        for (size_t i = 1; i < runs.size(); ++i)
            taken_.push_back(runs[i]);
    }

private:
    uint64_t open_length(uint64_t offset) const { return offset < device_.size() ? device_.size() - offset : 0; }

    uint64_t floor_boundary(uint64_t x) const { return layout_.floor_boundary(x); }
    uint64_t ceil_boundary(uint64_t x) const { return layout_.ceil_boundary(x); }
    uint64_t unit_at(uint64_t x) const { return layout_.unit_at(x); }

    static bool inside(const std::vector<sc_run_s>& list, uint64_t x)
    {
        for (const sc_run_s& r : list)
            if (x >= r.offset && x - r.offset < r.length)
                return true;
        return false;
    }

    // A continuation may not start where a file was found or inside a complete picture or
    // in clusters another joined picture took.
    bool usable(uint64_t c) const
    {
        if (c >= device_.size())
            return false;
        // Starting a continuation exactly where another file was found would fold that file into
        // this one.
        if (std::binary_search(starts_.begin(), starts_.end(), c))
            return false;
        if (layout_.owned(c))
            return false;
        return !inside(complete_, c) && !inside(taken_, c);
    }

    sc_jpeg_walk_s walk(const std::vector<sc_run_s>& chain, uint64_t* walked)
    {
        runs_stream_c stream(device_, chain);
        const sc_jpeg_walk_s result = sc_walk_jpeg(stream, limit_);
        *walked = stream.served();
        walked_ += stream.served();
        if (report_) {
            ++report_->walks;
            report_->walked_bytes += stream.served();
        }
        return result;
    }

    // The chain's last run is open; walks it, and on a break tries the continuations.
    bool follow(std::vector<sc_run_s>& chain, std::vector<sc_run_s>* out, uint32_t depth)
    {
        if (walks_left_ == 0 || !budget_left())
            return false;
        --walks_left_;
        uint64_t walked = 0;
        const sc_jpeg_walk_s w = walk(chain, &walked);
        // w.at counts bytes through the whole chain. Example: with a fixed run of 8192 bytes and
        // w.at = 10000, the walk stopped 1808 bytes into the open last run.
        uint64_t before = 0;  // bytes of the fixed runs
        for (size_t i = 0; i + 1 < chain.size(); ++i)
            before += chain[i].length;
        if (w.result == SC_JPEG_UNSUPPORTED)
            return false;
        if (w.result == SC_JPEG_COMPLETE) {
            // A picture that completes inside the fixed runs leaves the newest continuation empty,
            // so the attempt fails.
            if (w.at <= before)
                return false;
            chain.back().length = w.at - before;
            *out = chain;
            // A picture completing in its first run needs no joining, so success here means at
            // least one break was made.
            return chain.size() > 1;
        }
        // A failure inside the fixed runs means an earlier break was wrong. Failing here sends the
        // search back to the caller's other candidates.
        if (w.at < before || depth + 1 >= limits_.max_fragments)
            return false;
        const sc_run_s last = chain.back();
        const uint64_t failed_at = last.offset + (w.at - before);
        // A continuation must carry the picture on by at least one whole cluster.
        if (depth > 0 && failed_at - last.offset < unit_at(last.offset))
            return false;
        // Candidate breaks are the unit boundary at or before the failure and up to
        // back_boundaries earlier ones, since the walk notices bad data only some bytes after the
        // true cut. The loop stops at the start of the last run, so the kept part is never empty.
        uint64_t b = floor_boundary(failed_at);
        for (uint32_t back = 0; back <= limits_.back_boundaries && b > last.offset; ++back) {
            if (try_break(chain, b, out, depth))
                return true;
            if (walks_left_ == 0)
                return false;
            b = floor_boundary(b - 1);
        }
        return false;
    }

    bool try_break(std::vector<sc_run_s>& chain, uint64_t b, std::vector<sc_run_s>* out, uint32_t depth)
    {
        const sc_run_s last = chain.back();
        uint64_t total = 0;
        for (size_t i = 0; i + 1 < chain.size(); ++i)
            total += chain[i].length;
        total += b - last.offset;
        // The picture kept so far, up to this break, must stay below limit_.
        if (total >= limit_)
            return false;

        // The two searches below can reach the same boundary twice, and `tried` walks each
        // candidate once per break.
        std::vector<uint64_t> tried;
        const auto attempt = [&](uint64_t c) {
            if (c <= b || std::find(tried.begin(), tried.end(), c) != tried.end() || !usable(c))
                return false;
            tried.push_back(c);
            if (walks_left_ == 0)
                return false;
            // `next` is a fresh copy: the last run is cut to end at b and a new open run starts at
            // c. The caller's chain stays unchanged for its later candidates.
            std::vector<sc_run_s> next(chain.begin(), chain.end() - 1);
            next.push_back({last.offset, b - last.offset});
            next.push_back({c, open_length(c)});
            return follow(next, out, depth + 1);
        };
        // Just past the files found after the break.
        auto it = std::lower_bound(starts_.begin(), starts_.end(), b);
        for (uint32_t n = 0; n < limits_.files_between && it != starts_.end(); ++n, ++it) {
            const sc_found_s& f = found_[size_t(it - starts_.begin())];
            // lower_bound gave f.offset >= b, so this difference cannot wrap.
            if (f.offset - b > limits_.max_gap)
                break;
            if (attempt(ceil_boundary(f.offset + f.size)))
                return true;
            if (walks_left_ == 0)
                return false;
        }
        // Then every boundary over the gap.
        for (uint64_t c = ceil_boundary(b + 1); c - b <= limits_.max_gap && c < device_.size();
             c = ceil_boundary(c + 1)) {
            if (attempt(c))
                return true;
            if (walks_left_ == 0)
                return false;
        }
        return false;
    }

    sc_device_c& device_;
    const std::vector<sc_found_s>& found_;
    const sc_layout_c& layout_;
    const sc_reassembly_limits_s& limits_;
    sc_reassembly_report_s* report_;
    std::vector<uint64_t> starts_;
    std::vector<sc_run_s> complete_;
    std::vector<sc_run_s> taken_;
    uint64_t limit_ = 0;
    uint32_t walks_left_ = 0;
    uint64_t walked_ = 0;
};

bool ends_with_eoi(sc_device_c& device, const sc_found_s& f)
{
    // A JPEG is at least its 2-byte start-of-image and 2-byte end-of-image markers, and FF D9 is
    // the end-of-image marker.
    if (f.size < 4)
        return false;
    uint8_t tail[2];
    return device.read_at(f.offset + f.size - 2, tail, 2) == 2 && tail[0] == 0xFF && tail[1] == 0xD9;
}

}  // namespace

std::vector<sc_joined_s> sc_reassemble(sc_device_c& device, const std::vector<sc_found_s>& found,
                                       const sc_layout_c& layout, const std::atomic<int32_t>* state,
                                       sc_reassembly_report_s* report, const sc_reassembly_limits_s& limits)
{
    std::vector<sc_joined_s> joined;
    std::vector<size_t> broken;
    std::vector<sc_run_s> complete;
    for (size_t i = 0; i < found.size(); ++i) {
        if (!is_jpeg_type(found[i].type))
            continue;
        // Pictures ending in the end-of-image marker are taken as complete, and their extents are
        // closed to continuations. The rest are joined in the order of `found`.
        if (ends_with_eoi(device, found[i]))
            complete.push_back({found[i].offset, found[i].size});
        else
            broken.push_back(i);
    }
    // The list must be in the order of offsets for the search of the files after a break.
    if (!std::is_sorted(found.begin(), found.end(),
                        [](const sc_found_s& a, const sc_found_s& b) { return a.offset < b.offset; }))
        return joined;
    joiner_c joiner(device, found, layout, limits, report);
    joiner.set_complete(std::move(complete));
    for (size_t i : broken) {
        // A non-zero state stops the scan, and so does an exhausted byte budget. Pictures already
        // joined are kept.
        if ((state && state->load() != 0) || !joiner.budget_left())
            break;
        if (report)
            ++report->broken;
        std::vector<sc_run_s> runs;
        if (!joiner.join(i, &runs))
            continue;
        // A joined picture's continuations are taken at once, so no later picture can use those
        // bytes.
        joiner.take(runs);
        joined.push_back({i, std::move(runs)});
        if (report)
            ++report->joined;
    }
    return joined;
}

std::vector<uint8_t> sc_read_runs(sc_device_c& device, const std::vector<sc_run_s>& runs)
{
    std::vector<uint8_t> out;
    for (const sc_run_s& r : runs) {
        if (r.offset >= device.size())
            break;
        // Runs are cut at the device's end, and a run starting past it ends the read.
        const uint64_t n = std::min(r.length, device.size() - r.offset);
        const size_t at = out.size();
        out.resize(at + size_t(n));
        const int64_t got = device.read_at(r.offset, out.data() + at, size_t(n));
        // A short or failed read keeps only the bytes it got. The next run is appended right after
        // them, so the output is then shorter than the runs' lengths added up.
        out.resize(at + size_t(std::max<int64_t>(got, 0)));
    }
    return out;
}
