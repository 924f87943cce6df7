// SPDX-License-Identifier: GPL-3.0-or-later
// Rebuilding fragmented films from their sample tables (see sc_film.h).
#include "lib/sc/sc_film.h"

#include "formats/byte_reader.h"
#include "formats/media/film_tables.h"
#include "lib/sc/sc_jpeg_walk.h"

#include <algorithm>
#include <cstring>

namespace {

bool is_mp4_type(const std::string& t)
{
    return t == "mp4" || t == "mov" || t == "3gp" || t == "m4v";
}

bool is_bmff_top_level(const uint8_t* t)
{
    static constexpr const char* known[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "meta", "uuid",
                                            "pdin", "junk", "pnot", "PICT", "beam", "jumb"};
    for (const char* k : known)
        if (std::memcmp(t, k, 4) == 0)
            return true;
    return false;
}

// Where the file's bytes lie: from file offset `file` on, at device offset `disk`.
struct map_entry_s {
    uint64_t file = 0;
    uint64_t disk = 0;
};

class film_builder_c {
    // A frame's bytes through the mapping, for the JPEG walk.
    class frame_stream_c final : public sc_byte_stream_c {
    public:
        frame_stream_c(film_builder_c& b, uint64_t file, uint64_t size) : b_(b), file_(file), left_(size) {}
        int next() override
        {
            if (at_ == length_) {
                if (left_ == 0)
                    return -1;
                length_ = size_t(std::min<uint64_t>(sizeof buffer_, left_));
                if (!b_.read_file(file_, buffer_, length_))
                    return -1;
                file_ += length_;
                left_ -= length_;
                at_ = 0;
            }
            return buffer_[at_++];
        }

    private:
        film_builder_c& b_;
        uint64_t file_, left_;
        uint8_t buffer_[16384];
        size_t length_ = 0, at_ = 0;
    };

public:
    film_builder_c(sc_device_c& device, const std::vector<sc_found_s>& found, const sc_layout_c& layout,
                   const sc_film_limits_s& limits, const std::vector<sc_run_s>& taken)
        : device_(device), found_(found), layout_(layout), limits_(limits), taken_(taken)
    {
    }

    // Rebuilds the film whose head lies at `head`; true with *out filled when every sample
    // that can be checked checks.
    bool build(uint64_t head, const std::string& type, sc_film_s* out)
    {
        head_ = head;
        reads_left_ = limits_.reads_per_film;
        map_.assign(1, {0, head});
        film_tables_s tables;
        uint64_t file_size = 0;
        // The tables' own place, when they lie after the media data (found on the device).
        uint64_t table_file = 0, table_disk = 0, table_size = 0;
        bool ok = is_mp4_type(type) ? mp4_head(&tables, &file_size, &table_file, &table_disk, &table_size)
                                    : avi_head(&tables, &file_size, &table_file, &table_disk, &table_size);
        if (!ok || tables.pieces.empty())
            return false;
        if (!follow(tables, std::min(file_size, table_size ? table_file : file_size)))
            return false;
        if (table_size != 0) {
            // The tables, where they were found (a piece of their own unless they follow on).
            if (map_disk(table_file) != table_disk)
                map_.push_back({table_file, table_disk});
        }
        out->offset = head;
        out->type = type;
        out->mjpeg = tables.jpeg;
        out->runs = runs(file_size);
        return !out->runs.empty() && out->runs.size() <= limits_.max_fragments;
    }

    uint64_t reads_used() const { return limits_.reads_per_film - reads_left_; }

private:
    // --- reading ---------------------------------------------------------------------

    bool read_disk(uint64_t at, void* buffer, size_t length)
    {
        if (reads_left_ == 0 || at >= device_.size() || length > device_.size() - at)
            return false;
        --reads_left_;
        return device_.read_at(at, buffer, length) == int64_t(length);
    }

    uint64_t map_disk(uint64_t file) const
    {
        const map_entry_s* e = &map_.front();
        for (const map_entry_s& m : map_)
            if (m.file <= file)
                e = &m;
        return e->disk + (file - e->file);
    }

    // The file's bytes [file, file + length) through the mapping (which may change where
    // the bytes cross a mapping entry).
    bool read_file(uint64_t file, void* buffer, size_t length)
    {
        auto* out = static_cast<uint8_t*>(buffer);
        while (length > 0) {
            uint64_t piece_end = UINT64_MAX;
            for (const map_entry_s& m : map_)
                if (m.file > file)
                    piece_end = std::min(piece_end, m.file);
            const size_t n = size_t(std::min<uint64_t>(length, piece_end - file));
            if (!read_disk(map_disk(file), out, n))
                return false;
            out += n;
            file += n;
            length -= n;
        }
        return true;
    }

    // --- checks ----------------------------------------------------------------------

    // A JPEG frame at file offset `at`, `size` bytes: its start and end markers, and where
    // they are wrong, the walk says how far its data holds (*fail_at).
    bool check_frame(uint64_t at, uint64_t size, uint64_t* fail_at)
    {
        uint8_t a[3], b[2];
        if (size < 4 || !read_file(at, a, 3) || a[0] != 0xFF || a[1] != 0xD8 || a[2] != 0xFF) {
            *fail_at = at + 3;
            return false;
        }
        if (read_file(at + size - 2, b, 2) && b[0] == 0xFF && b[1] == 0xD9)
            return true;
        frame_stream_c stream(*this, at, size);
        const sc_jpeg_walk_s w = sc_walk_jpeg(stream, size);
        *fail_at = at + std::min<uint64_t>(w.result == SC_JPEG_BROKEN ? w.at + 1 : size, size);
        return false;
    }

    // A JPEG frame (or an AVI chunk holding one) decodes from its start marker to its end.
    bool decodes(const film_piece_s& p)
    {
        uint64_t at = p.offset, size = p.size;
        if (p.check == FILM_CHECK_AVI_CHUNK) {
            uint8_t h[11];
            if (p.size < 11 || !read_file(p.offset, h, 11) || h[8] != 0xFF || h[9] != 0xD8)
                return true;  // not a frame: its header was all there was to check
            at += 8;
            size = byte_reader_c(h, 8).le32(4);
        } else if (p.check != FILM_CHECK_JPEG) {
            return true;
        }
        frame_stream_c stream(*this, at, size);
        const sc_jpeg_walk_s w = sc_walk_jpeg(stream, size);
        return w.result == SC_JPEG_UNSUPPORTED || (w.result == SC_JPEG_COMPLETE && w.at <= size);
    }

    // Whether the piece checks under the mapping. *verified_to: the file offset up to which
    // its bytes were checked (its start, for a piece nothing can check); where it does not
    // check, *fail_at: the file offset by which its bytes had gone wrong.
    bool check(const film_piece_s& p, uint64_t* fail_at = nullptr, uint64_t* verified_to = nullptr)
    {
        uint64_t ignored = 0, ignored_to = 0;
        if (fail_at == nullptr)
            fail_at = &ignored;
        if (verified_to == nullptr)
            verified_to = &ignored_to;
        *fail_at = p.offset + std::min<uint64_t>(p.size, 8);
        *verified_to = p.offset + p.size;
        switch (p.check) {
        case FILM_CHECK_JPEG:
            return check_frame(p.offset, p.size, fail_at);
        case FILM_CHECK_NAL: {
            uint64_t at = 0;
            const uint32_t width = p.nal_length_size;
            for (uint32_t step = 0; step < 256; ++step) {
                if (at == p.size)
                    return step > 0;
                *fail_at = p.offset + at + width + 1;
                if (p.size - at < width + 1)
                    return false;
                uint8_t b[5];
                if (!read_file(p.offset + at, b, width + 1))
                    return false;
                uint64_t length = 0;
                for (uint32_t i = 0; i < width; ++i)
                    length = length << 8 | b[i];
                // The NAL header's forbidden bit is zero; a unit is at least its header.
                if (length == 0 || (b[width] & 0x80) != 0 || length > p.size - at - width)
                    return false;
                at += width + length;
            }
            return false;
        }
        case FILM_CHECK_AVI_CHUNK: {
            uint8_t h[11];
            if (!read_file(p.offset, h, 8))
                return false;
            const byte_reader_c r(h, 8);
            const uint64_t size = r.le32(4);
            if (r.le32(0) != p.avi_id || 8 + size + (size & 1) != p.size)
                return false;
            // A Motion JPEG frame inside is checked as a frame; other data only by its header.
            if (size >= 4 && read_file(p.offset + 8, h + 8, 3) && h[8] == 0xFF && h[9] == 0xD8 && h[10] == 0xFF)
                return check_frame(p.offset + 8, size, fail_at);
            *verified_to = p.offset + 8;
            return true;
        }
        default:
            *verified_to = p.offset;
            return true;
        }
    }

    // --- following the samples --------------------------------------------------------

    bool usable(uint64_t c) const
    {
        if (c >= device_.size() || layout_.owned(c))
            return false;
        for (const sc_run_s& r : taken_)
            if (c >= r.offset && c - r.offset < r.length)
                return false;
        return true;
    }

    // The piece `from` checks under the mapping, and so do the next `limits_.confirm` that
    // can be checked, or one of them goes wrong only after the new piece has carried the
    // film on for a whole cluster (the film breaks again there).
    bool confirm(const std::vector<film_piece_s>& pieces, size_t from, uint64_t end)
    {
        const map_entry_s& piece = map_.back();
        uint32_t checked = 0;
        for (size_t i = from; i < pieces.size() && checked <= limits_.confirm; ++i) {
            if (pieces[i].offset + pieces[i].size > end)
                break;
            if (pieces[i].check == FILM_CHECK_NONE)
                continue;
            uint64_t fail_at = 0;
            if (!check(pieces[i], &fail_at))
                return i > from && fail_at > piece.file && map_disk(fail_at) - piece.disk > layout_.unit_at(piece.disk);
            // The sample the break lies in: markers at the right places are not enough, its
            // data must decode across the break.
            if (i == from && !decodes(pieces[i]))
                return false;
            ++checked;
        }
        return checked > 0;
    }

    bool follow(const film_tables_s& tables, uint64_t end)
    {
        const std::vector<film_piece_s>& pieces = tables.pieces;
        uint64_t verified_end = 0;  // file offset up to which the mapping has been checked
        for (size_t i = 0; i < pieces.size(); ++i) {
            const film_piece_s& p = pieces[i];
            if (p.offset + p.size > end)
                break;  // past the media data: the tables point outside the film
            if (map_disk(p.offset + p.size) > device_.size())
                return !map_.empty() && i > 0;  // the device ends: keep what lies inside
            uint64_t fail_at = 0, verified_to = 0;
            if (check(p, &fail_at, &verified_to)) {
                verified_end = std::max(verified_end, verified_to);
                continue;
            }
            if (reads_left_ == 0 || map_.size() >= limits_.max_fragments ||
                !resolve(pieces, i, verified_end, fail_at, end))
                return false;
            check(p, &fail_at, &verified_to);
            verified_end = std::max(verified_end, verified_to);
        }
        return true;
    }

    // The sample `i` does not check: finds the break before its end and the continuation.
    bool resolve(const std::vector<film_piece_s>& pieces, size_t i, uint64_t verified_end, uint64_t fail_at,
                 uint64_t end)
    {
        const map_entry_s last = map_.back();
        const uint64_t lo_file = std::max(verified_end, last.file);
        const uint64_t lo = map_disk(lo_file);
        const uint64_t hi = map_disk(std::max(fail_at, lo_file + 1));
        // Break positions: cluster boundaries in (lo, hi], nearest the failure first.
        std::vector<uint64_t> breaks;
        for (uint64_t b = layout_.floor_boundary(hi - 1); b > lo && breaks.size() < limits_.boundaries_per_break;
             b = layout_.floor_boundary(b - 1))
            breaks.push_back(b);
        if (lo == layout_.floor_boundary(lo) && lo > last.disk)
            breaks.push_back(lo);
        for (uint64_t b : breaks) {
            const uint64_t fb = last.file + (b - last.disk);
            std::vector<uint64_t> tried;
            const auto attempt = [&](uint64_t c) {
                if (c <= b || !usable(c) || std::find(tried.begin(), tried.end(), c) != tried.end())
                    return false;
                tried.push_back(c);
                map_.push_back({fb, c});
                if (confirm(pieces, i, end))
                    return true;
                map_.pop_back();
                return false;
            };
            // Just past the files the scan found after the break, then every boundary.
            auto it = std::lower_bound(found_.begin(), found_.end(), b,
                                       [](const sc_found_s& f, uint64_t x) { return f.offset < x; });
            for (int n = 0; n < 8 && it != found_.end() && it->offset - b <= limits_.max_gap; ++n, ++it)
                if (attempt(layout_.ceil_boundary(it->offset + it->size)))
                    return true;
            for (uint64_t c = layout_.ceil_boundary(b + 1); c - b <= limits_.max_gap && c < device_.size();
                 c = layout_.ceil_boundary(c + 1)) {
                if (reads_left_ == 0)
                    return false;
                if (attempt(c))
                    return true;
            }
        }
        return false;
    }

    std::vector<sc_run_s> runs(uint64_t file_size) const
    {
        std::vector<sc_run_s> out;
        std::vector<map_entry_s> m = map_;
        std::stable_sort(m.begin(), m.end(), [](const map_entry_s& a, const map_entry_s& b) { return a.file < b.file; });
        for (size_t k = 0; k < m.size(); ++k) {
            if (m[k].file >= file_size)
                break;
            const uint64_t next = k + 1 < m.size() ? std::min(m[k + 1].file, file_size) : file_size;
            if (next <= m[k].file || m[k].disk >= device_.size())
                break;
            const uint64_t length = std::min(next - m[k].file, device_.size() - m[k].disk);
            if (!out.empty() && out.back().offset + out.back().length == m[k].disk)
                out.back().length += length;
            else
                out.push_back({m[k].disk, length});
            if (length < next - m[k].file)
                break;  // the device ends inside this piece
        }
        return out;
    }

    // --- heads and tables -------------------------------------------------------------

    // Looks for a box (or chunk) named `name` over the window past `from` on the device;
    // `accept` reads and judges a candidate at its device offset. The name is at `name_at`
    // bytes into the box.
    template <typename accept_fn>
    bool search(uint64_t from, const char* name, size_t name_at, const accept_fn& accept)
    {
        const uint64_t stop = std::min(device_.size(), from + limits_.table_window);
        std::vector<uint8_t> block(size_t(1) << 20);
        uint32_t candidates = 0;
        for (uint64_t at = from; at < stop && reads_left_ > 0 && candidates < limits_.table_candidates;) {
            const size_t n = size_t(std::min<uint64_t>(block.size(), stop - at));
            if (!read_disk(at, block.data(), n))
                return false;
            for (size_t k = 0; k + 4 <= n; ++k) {
                if (std::memcmp(block.data() + k, name, 4) != 0 || at + k < from + name_at)
                    continue;
                if (accept(at + k - name_at))
                    return true;
                if (++candidates >= limits_.table_candidates)
                    return false;
            }
            if (n < 8)
                break;
            at += n - 4;  // a name across two blocks is seen in the second
        }
        return false;
    }

    bool mp4_head(film_tables_s* tables, uint64_t* file_size, uint64_t* table_file, uint64_t* table_disk,
                  uint64_t* table_size)
    {
        uint64_t pos = 0, moov_at = 0, moov_size = 0, mdat_data = 0, mdat_end = 0;
        bool mdat = false;
        for (int step = 0; step < 64; ++step) {
            uint8_t b[16];
            if (!read_disk(head_ + pos, b, 16) || !is_bmff_top_level(b + 4) ||
                (step > 0 && std::memcmp(b + 4, "ftyp", 4) == 0) || (step == 0 && std::memcmp(b + 4, "ftyp", 4) != 0))
                break;
            const byte_reader_c r(b, 16);
            uint64_t size = r.be32(0), header = 8;
            if (size == 1) {
                size = r.be64(8);
                header = 16;
            }
            if (size < header || size > device_.size())
                break;
            if (std::memcmp(b + 4, "moov", 4) == 0) {
                moov_at = pos;
                moov_size = size;
            }
            if (std::memcmp(b + 4, "mdat", 4) == 0 && !mdat) {
                mdat = true;
                mdat_data = pos + header;
                mdat_end = pos + size;
            }
            pos += size;
        }
        if (!mdat)
            return false;
        std::vector<uint8_t> moov;
        const auto parse = [&](uint64_t disk, uint64_t size) {
            if (size < 16 || size > limits_.max_table_bytes)
                return false;
            moov.resize(size_t(size));
            if (!read_disk(disk, moov.data(), moov.size()) ||
                mp4_film_tables(moov, film_max_pieces, tables) != 0)
                return false;
            // Every piece must lie inside the media data.
            for (const film_piece_s& p : tables->pieces)
                if (p.offset < mdat_data || p.offset + p.size > mdat_end)
                    return false;
            return true;
        };
        if (moov_size != 0 && moov_at < mdat_data) {
            if (!parse(head_ + moov_at, moov_size))
                return false;
            *file_size = std::max(mdat_end, moov_at + moov_size);
            return true;
        }
        // The tables follow the media data: on the device, somewhere past where the head
        // breaks off (or right after it, for a film in one piece).
        const uint64_t from = head_ + std::min(pos, mdat_end);
        const bool found = search(from, "moov", 4, [&](uint64_t at) {
            uint8_t h[16];
            if (!read_disk(at, h, 16) || std::memcmp(h + 12, "mvhd", 4) != 0)
                return false;
            const uint64_t size = byte_reader_c(h, 16).be32(0);
            if (!parse(at, size))
                return false;
            *table_file = mdat_end;
            *table_disk = at;
            *table_size = size;
            return true;
        });
        if (!found)
            return false;
        *file_size = mdat_end + *table_size;
        return true;
    }

    bool avi_head(film_tables_s* tables, uint64_t* file_size, uint64_t* table_file, uint64_t* table_disk,
                  uint64_t* table_size)
    {
        uint8_t h[12];
        if (!read_disk(head_, h, 12) || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "AVI ", 4) != 0)
            return false;
        const uint64_t riff_end = 8 + uint64_t(byte_reader_c(h, 12).le32(4));
        uint64_t pos = 12, movi_at = 0, movi_end = 0;
        for (int step = 0; step < 64 && pos + 12 <= riff_end; ++step) {
            uint8_t c[12];
            if (!read_disk(head_ + pos, c, 12))
                break;
            const uint64_t size = byte_reader_c(c, 12).le32(4);
            if (std::memcmp(c, "LIST", 4) == 0 && std::memcmp(c + 8, "movi", 4) == 0) {
                movi_at = pos + 8;
                movi_end = pos + 8 + size + (size & 1);
                break;
            }
            for (int k = 0; k < 4; ++k)
                if (c[k] < 0x20 || c[k] > 0x7E)
                    return false;
            pos += 8 + size + (size & 1);
        }
        if (movi_at == 0 || movi_end > riff_end)
            return false;
        const auto parse = [&](uint64_t disk, uint64_t size) {
            if (size > limits_.max_table_bytes)
                return false;
            std::vector<uint8_t> idx(size_t(size) + 8);
            if (!read_disk(disk, idx.data(), idx.size()) || avi_film_tables(idx, movi_at, film_max_pieces, tables) != 0)
                return false;
            for (const film_piece_s& p : tables->pieces)
                if (p.offset < movi_at + 4 || p.offset + p.size > movi_end)
                    return false;
            return true;
        };
        const uint64_t from = head_ + std::min(pos, movi_end);
        const bool found = search(from, "idx1", 0, [&](uint64_t at) {
            uint8_t c[8];
            if (!read_disk(at, c, 8))
                return false;
            const uint64_t size = byte_reader_c(c, 8).le32(4);
            if (size == 0 || size % 16 != 0 || !parse(at, size))
                return false;
            *table_file = movi_end;
            *table_disk = at;
            *table_size = 8 + size;
            return true;
        });
        if (!found)
            return false;
        // An MJPEG film: its video chunks hold JPEG frames.
        for (const film_piece_s& p : tables->pieces) {
            if (((p.avi_id >> 16) & 0xFFFF) != 0x6364 && ((p.avi_id >> 16) & 0xFFFF) != 0x6264)
                continue;
            uint8_t j[3];
            tables->jpeg = read_file(p.offset + 8, j, 3) && j[0] == 0xFF && j[1] == 0xD8 && j[2] == 0xFF;
            break;
        }
        *file_size = std::min(riff_end, movi_end + *table_size);
        return true;
    }

    sc_device_c& device_;
    const std::vector<sc_found_s>& found_;
    const sc_layout_c& layout_;
    const sc_film_limits_s& limits_;
    const std::vector<sc_run_s>& taken_;
    uint64_t head_ = 0;
    uint64_t reads_left_ = 0;
    std::vector<map_entry_s> map_;
};

}  // namespace

std::vector<sc_film_s> sc_rebuild_films(sc_device_c& device, const std::vector<sc_found_s>& found,
                                        const std::vector<sc_found_s>& heads, const sc_layout_c& layout,
                                        const std::atomic<int32_t>* state, const sc_film_limits_s& limits)
{
    struct candidate_s {
        size_t found;
        uint64_t offset;
        std::string type;
    };
    std::vector<candidate_s> candidates;
    for (size_t i = 0; i < found.size(); ++i)
        if (is_mp4_type(found[i].type) || found[i].type == "avi")
            candidates.push_back({i, found[i].offset, found[i].type});
    for (const sc_found_s& h : heads)
        if (is_mp4_type(h.type) || h.type == "avi")
            candidates.push_back({SIZE_MAX, h.offset, h.type});
    std::sort(candidates.begin(), candidates.end(),
              [](const candidate_s& a, const candidate_s& b) { return a.offset < b.offset; });

    std::vector<sc_film_s> films;
    std::vector<sc_run_s> taken;
    uint64_t reads = 0;
    for (const candidate_s& c : candidates) {
        if ((state != nullptr && state->load() != 0) || reads >= limits.reads_per_scan)
            break;
        sc_film_s film;
        film_builder_c builder(device, found, layout, limits, taken);
        const bool built = builder.build(c.offset, c.type, &film);
        reads += builder.reads_used();
        if (!built)
            continue;
        film.found = c.found;
        // A film the scan found whole and measured the same needs nothing.
        if (film.runs.size() == 1 && c.found != SIZE_MAX && found[c.found].size == film.runs[0].length && !film.mjpeg)
            continue;
        for (size_t k = 1; k < film.runs.size(); ++k)
            taken.push_back(film.runs[k]);
        films.push_back(std::move(film));
    }
    return films;
}
