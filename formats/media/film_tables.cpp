// SPDX-License-Identifier: GPL-3.0-or-later
// Film sample tables: MP4/QuickTime moov and AVI idx1 (see film_tables.h).
#include "formats/media/film_tables.h"

#include "formats/byte_reader.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t max_boxes = 4096;  // children looked at per box

uint32_t fourcc(const char* t)
{
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint32_t(uint8_t(t[3]));
}

// One box inside a span: its type and its payload (after the header).
struct box_s {
    uint32_t type = 0;
    std::span<const uint8_t> payload;
};

// The children of a payload, in order; stops at the first box that does not fit.
std::vector<box_s> children(std::span<const uint8_t> bytes)
{
    std::vector<box_s> out;
    size_t at = 0;
    for (uint32_t n = 0; n < max_boxes && bytes.size() - at >= 8; ++n) {
        const byte_reader_c r(bytes.subspan(at));
        uint64_t size = r.be32(0);
        const uint32_t type = r.be32(4);
        size_t header = 8;
        if (size == 1) {
            if (!r.has(8, 8))
                break;
            size = r.be64(8);
            header = 16;
        } else if (size == 0) {
            size = bytes.size() - at;
        }
        if (size < header || size > bytes.size() - at)
            break;
        out.push_back({type, bytes.subspan(at + header, size_t(size) - header)});
        at += size_t(size);
    }
    return out;
}

std::span<const uint8_t> child(std::span<const uint8_t> bytes, const char* type)
{
    for (const box_s& b : children(bytes))
        if (b.type == fourcc(type))
            return b.payload;
    return {};
}

bool has_child(std::span<const uint8_t> bytes, const char* type)
{
    for (const box_s& b : children(bytes))
        if (b.type == fourcc(type))
            return true;
    return false;
}

bool is_jpeg_format(uint32_t f)
{
    return f == fourcc("jpeg") || f == fourcc("mjpa") || f == fourcc("mjpb") || f == fourcc("AVDJ") ||
           f == fourcc("dmb1") || f == fourcc("MJPG");
}

// The sample entry's codec and, for NAL codecs, the width of the length prefixes.
void sample_format(std::span<const uint8_t> stsd, uint8_t* check, uint8_t* nal_length_size)
{
    *check = FILM_CHECK_NONE;
    const byte_reader_c r(stsd);
    if (!r.has(0, 16) || r.be32(4) == 0)
        return;
    const uint64_t size = r.be32(8);
    const uint32_t format = r.be32(12);
    if (size < 8 || size > stsd.size() - 8)
        return;
    const std::span<const uint8_t> entry = stsd.subspan(16, size_t(size) - 8);
    if (is_jpeg_format(format)) {
        *check = FILM_CHECK_JPEG;
        return;
    }
    const bool avc = format == fourcc("avc1") || format == fourcc("avc3");
    const bool hevc = format == fourcc("hvc1") || format == fourcc("hev1");
    if (!avc && !hevc)
        return;
    // A visual sample entry's fixed part is 78 bytes; its child boxes follow.
    constexpr size_t visual_entry_fixed = 78;
    if (entry.size() <= visual_entry_fixed)
        return;
    const std::span<const uint8_t> config = child(entry.subspan(visual_entry_fixed), avc ? "avcC" : "hvcC");
    const byte_reader_c c(config);
    const size_t at = avc ? 4 : 21;  // lengthSizeMinusOne in its low two bits
    if (!c.has(at, 1))
        return;
    const uint8_t width = uint8_t((c.u8(at) & 3) + 1);
    if (width == 3)
        return;  // not a width the format allows
    *check = FILM_CHECK_NAL;
    *nal_length_size = width;
}

// The pieces of one track.
bool track_pieces(std::span<const uint8_t> trak, size_t max_pieces, film_tables_s* out)
{
    const std::span<const uint8_t> stbl = child(child(child(trak, "mdia"), "minf"), "stbl");
    if (stbl.empty())
        return false;
    uint8_t check = FILM_CHECK_NONE, nal = 4;
    sample_format(child(stbl, "stsd"), &check, &nal);

    // Chunk offsets.
    std::span<const uint8_t> co = child(stbl, "stco");
    size_t width = 4;
    if (co.empty() && has_child(stbl, "co64")) {
        co = child(stbl, "co64");
        width = 8;
    }
    const byte_reader_c cr(co);
    if (!cr.has(0, 8))
        return false;
    const uint64_t chunks = std::min<uint64_t>(cr.be32(4), (co.size() - 8) / width);

    const std::span<const uint8_t> stsc = child(stbl, "stsc");
    const byte_reader_c sr(stsc);
    if (!sr.has(0, 8))
        return false;
    const uint64_t runs = std::min<uint64_t>(sr.be32(4), (stsc.size() - 8) / 12);

    const std::span<const uint8_t> stsz = child(stbl, "stsz");
    const byte_reader_c zr(stsz);
    if (!zr.has(0, 12))
        return false;
    const uint32_t uniform = zr.be32(4);
    uint64_t samples = zr.be32(8);
    if (uniform == 0)
        samples = std::min<uint64_t>(samples, (stsz.size() - 12) / 4);
    if (chunks == 0 || runs == 0 || samples == 0)
        return false;

    if (check == FILM_CHECK_JPEG)
        out->jpeg = true;
    uint64_t sample = 0;
    uint64_t run = 0;
    for (uint64_t chunk = 0; chunk < chunks && sample < samples; ++chunk) {
        // The stsc run that covers this chunk (first_chunk counts from 1).
        while (run + 1 < runs && sr.be32(8 + size_t(run + 1) * 12) <= chunk + 1)
            ++run;
        const uint64_t per_chunk = sr.be32(8 + size_t(run) * 12 + 4);
        uint64_t at = width == 8 ? cr.be64(8 + size_t(chunk) * 8) : cr.be32(8 + size_t(chunk) * 4);
        uint64_t chunk_bytes = 0;
        if (check == FILM_CHECK_NONE && uniform != 0) {
            // Samples of one size that nothing checks: the chunk in one step.
            const uint64_t n = std::min(per_chunk, samples - sample);
            chunk_bytes = n * uniform;
            at += chunk_bytes;
            sample += n;
        } else {
            // One step per sample: bounded by the sample count (a table entry each, or
            // max_pieces pieces for samples of one size that are checked).
            for (uint64_t s = 0; s < per_chunk && sample < samples; ++s, ++sample) {
                const uint64_t size = uniform != 0 ? uniform : zr.be32(12 + size_t(sample) * 4);
                if (check != FILM_CHECK_NONE && size > 0) {
                    if (out->pieces.size() >= max_pieces) {
                        out->cut = true;
                        return true;
                    }
                    out->pieces.push_back({at, size, check, nal, 0});
                }
                at += size;
                chunk_bytes += size;
            }
        }
        if (check == FILM_CHECK_NONE && chunk_bytes > 0) {
            if (out->pieces.size() >= max_pieces) {
                out->cut = true;
                return true;
            }
            out->pieces.push_back({at - chunk_bytes, chunk_bytes, FILM_CHECK_NONE, 4, 0});
        }
    }
    if (sample < samples)
        out->cut = true;
    return true;
}

bool by_offset(const film_piece_s& a, const film_piece_s& b)
{
    return a.offset < b.offset;
}

}  // namespace

int mp4_film_tables(std::span<const uint8_t> moov, size_t max_pieces, film_tables_s* out)
{
    *out = film_tables_s();
    const std::vector<box_s> top = children(moov);
    if (top.size() != 1 || top[0].type != fourcc("moov"))
        return -1;
    bool any = false;
    for (const box_s& b : children(top[0].payload))
        if (b.type == fourcc("trak"))
            any = track_pieces(b.payload, max_pieces, out) || any;
    if (!any || out->pieces.empty())
        return -1;
    std::stable_sort(out->pieces.begin(), out->pieces.end(), by_offset);
    return 0;
}

int avi_film_tables(std::span<const uint8_t> idx1, uint64_t movi_at, size_t max_pieces, film_tables_s* out)
{
    *out = film_tables_s();
    const byte_reader_c r(idx1);
    if (!r.has(0, 8) || std::memcmp(idx1.data(), "idx1", 4) != 0)
        return -1;
    const uint64_t entries = std::min<uint64_t>(r.le32(4), idx1.size() - 8) / 16;
    if (entries == 0)
        return -1;
    // Offsets count from the "movi" type unless the first one already lies past it (the
    // first chunk sits 4 bytes after "movi").
    const uint64_t first = r.le32(8 + 8);
    const uint64_t base = first >= movi_at + 4 ? 0 : movi_at;
    for (uint64_t i = 0; i < entries; ++i) {
        const size_t e = 8 + size_t(i) * 16;
        const uint32_t id = r.le32(e);
        const uint64_t offset = base + r.le32(e + 8);
        const uint64_t size = r.le32(e + 12);
        // "rec " lists group chunks; their members have entries of their own.
        if (id == 0x20636572u)  // "rec "
            continue;
        if (out->pieces.size() >= max_pieces) {
            out->cut = true;
            break;
        }
        out->pieces.push_back({offset, 8 + size + (size & 1), FILM_CHECK_AVI_CHUNK, 4, id});
    }
    if (out->pieces.empty())
        return -1;
    std::stable_sort(out->pieces.begin(), out->pieces.end(), by_offset);
    return 0;
}
