// SPDX-License-Identifier: GPL-3.0-or-later
// Structure checks of the picture formats: JPEG, PNG, GIF, BMP, Photoshop and TIFF (with the
// TIFF-based camera raw formats).
//
// Notes:
// - A broken structure before the picture data starts means a false header (SC_REJECT).
// - A JPEG whose entropy-coded data breaks off (another file's bytes follow: a fragmented
//   or overwritten picture) ends where it breaks, as an exact length: the part before it
//   shows the top of the picture, and the bytes after it are left to the files they belong
//   to instead of being swallowed up to some later end marker.
// - Other damage after the header answers SC_UNKNOWN_END, as does a file cut by the end
//   of the source.
#include "lib/sc/checks/sc_check_util.h"

#include <algorithm>

namespace {

sc_verdict_e broken(bool header_accepted) { return header_accepted ? SC_UNKNOWN_END : SC_REJECT; }

// JPEG markers that carry a two-byte length and a segment (ITU T.81 table B.1).
bool jpeg_segment_marker(uint8_t m)
{
    if (m >= 0xC0 && m <= 0xCF)
        return m != 0xC8;
    return m == 0xDA || m == 0xDB || m == 0xDC || m == 0xDD || m == 0xDE || m == 0xDF || (m >= 0xE0 && m <= 0xEF) ||
           m == 0xFE || m == 0xF7 || m == 0xF8;
}

bool jpeg_frame_marker(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// Skips entropy-coded data from pos: answers the offset of the next marker that is not a
// stuffed 0xFF00, a restart marker or fill, or UINT64_MAX when none lies before limit.
uint64_t jpeg_skip_entropy(sc_source_c& source, uint64_t pos, uint64_t limit)
{
    constexpr size_t chunk = 1 << 16;
    while (pos < limit) {
        const uint8_t* data = nullptr;
        const size_t got = source.fetch(pos, size_t(std::min<uint64_t>(chunk, limit - pos)), &data);
        if (got == 0 || !data)
            return UINT64_MAX;
        size_t i = 0;
        while (i < got) {
            const void* hit = std::memchr(data + i, 0xFF, got - i);
            if (!hit)
                break;
            i = size_t(static_cast<const uint8_t*>(hit) - data);
            if (i + 1 == got)
                break;  // the byte after 0xFF lies in the next chunk: fetch from the 0xFF again
            const uint8_t next = data[i + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
                i += 1;
                continue;
            }
            return pos + i;
        }
        if (got == 1 && data[0] == 0xFF)
            return UINT64_MAX;  // a lone 0xFF at the end of the source
        pos += (i + 1 == got && data[i] == 0xFF) ? i : got;
    }
    return UINT64_MAX;
}

}  // namespace

// JPEG (ITU T.81, JFIF, EXIF): marker segments by their lengths, entropy-coded data up to the
// next real marker, until EOI. An EXIF thumbnail lives inside the APP1 segment and is
// stepped over with it, so its own EOI never ends the file.
sc_verdict_e sc_check_jpeg(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    uint8_t head[4];
    if (!sc_copy_at(source, 0, head, 4) || head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF)
        return SC_REJECT;
    uint64_t pos = 2;
    bool frame = false, scan = false;
    for (uint32_t step = 0; step < sc_max_steps; ++step) {
        if (pos >= max_size)
            return SC_UNKNOWN_END;
        uint8_t m[4];
        if (!sc_copy_at(source, pos, m, 2))
            return SC_UNKNOWN_END;
        if (m[0] != 0xFF)
            return scan ? sc_finish(source, pos, max_size, out) : SC_REJECT;
        if (m[1] == 0xFF) {  // fill byte before a marker
            pos += 1;
            continue;
        }
        if (m[1] == 0xD9)
            return scan ? sc_finish(source, pos + 2, max_size, out) : SC_REJECT;
        if ((m[1] >= 0xD0 && m[1] <= 0xD7) || m[1] == 0x01) {
            if (!scan)
                return SC_REJECT;
            pos += 2;
            continue;
        }
        if (!jpeg_segment_marker(m[1]))
            return scan ? sc_finish(source, pos, max_size, out) : SC_REJECT;  // e.g. the next picture's SOI
        if (!sc_copy_at(source, pos + 2, m + 2, 2))
            return SC_UNKNOWN_END;
        byte_reader_c r(m, 4);
        const uint16_t length = r.be16(2);
        if (length < 2)
            return scan ? sc_finish(source, pos, max_size, out) : SC_REJECT;
        if (jpeg_frame_marker(m[1]))
            frame = true;
        pos += 2 + uint64_t(length);
        if (m[1] == 0xDA) {
            if (!frame)
                return SC_REJECT;
            scan = true;
            pos = jpeg_skip_entropy(source, pos, max_size);
            if (pos == UINT64_MAX)
                return SC_UNKNOWN_END;
        }
    }
    return SC_UNKNOWN_END;
}

// PNG (ISO 15948): the signature, then chunks of length, type, data and CRC up to IEND.
sc_verdict_e sc_check_png(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    static constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    uint8_t head[8];
    if (!sc_copy_at(source, 0, head, 8) || std::memcmp(head, signature, 8) != 0)
        return SC_REJECT;
    uint64_t pos = 8;
    for (uint32_t step = 0; step < sc_max_steps; ++step) {
        uint8_t h[8];
        if (pos >= max_size || !sc_copy_at(source, pos, h, 8))
            return step == 0 ? SC_REJECT : SC_UNKNOWN_END;
        byte_reader_c r(h, 8);
        const uint32_t length = r.be32(0);
        for (int i = 4; i < 8; ++i)
            if (!((h[i] >= 'A' && h[i] <= 'Z') || (h[i] >= 'a' && h[i] <= 'z')))
                return broken(step > 0);
        if (length > 0x7FFFFFFFu)
            return broken(step > 0);
        if (step == 0 && (std::memcmp(h + 4, "IHDR", 4) != 0 || length != 13))
            return SC_REJECT;
        // The CRC covers the type and the data.
        uint32_t crc = sc_crc32(0, h + 4, 4);
        uint64_t at = pos + 8, left = length;
        while (left > 0) {
            const uint8_t* data = nullptr;
            const size_t got = source.fetch(at, size_t(std::min<uint64_t>(left, 1 << 16)), &data);
            if (got == 0 || !data)
                return step == 0 ? SC_REJECT : SC_UNKNOWN_END;
            crc = sc_crc32(crc, data, got);
            at += got;
            left -= got;
        }
        uint8_t c[4];
        if (!sc_copy_at(source, at, c, 4))
            return step == 0 ? SC_REJECT : SC_UNKNOWN_END;
        if (byte_reader_c(c, 4).be32(0) != crc)
            return broken(step > 0);
        pos = at + 4;
        if (std::memcmp(h + 4, "IEND", 4) == 0)
            return sc_finish(source, pos, max_size, out);
    }
    return SC_UNKNOWN_END;
}

// GIF (87a and 89a): the screen descriptor and its colour table, then extension and image
// blocks, each a chain of sub-blocks, up to the trailer 0x3B.
sc_verdict_e sc_check_gif(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    uint8_t head[13];
    if (!sc_copy_at(source, 0, head, 13))
        return SC_REJECT;
    if (std::memcmp(head, "GIF87a", 6) != 0 && std::memcmp(head, "GIF89a", 6) != 0)
        return SC_REJECT;
    byte_reader_c r(head, 13);
    if (r.le16(6) == 0 || r.le16(8) == 0)
        return SC_REJECT;
    uint64_t pos = 13;
    if (head[10] & 0x80)
        pos += 3u << ((head[10] & 7) + 1);
    bool image = false;
    for (uint32_t step = 0; step < sc_max_steps; ++step) {
        if (pos >= max_size)
            return SC_UNKNOWN_END;
        uint8_t b[10];
        if (!sc_copy_at(source, pos, b, 1))
            return SC_UNKNOWN_END;
        if (b[0] == 0x3B)
            return image ? sc_finish(source, pos + 1, max_size, out) : SC_REJECT;
        if (b[0] == 0x21) {
            if (!sc_copy_at(source, pos, b, 2))
                return SC_UNKNOWN_END;
            pos += 2;
        } else if (b[0] == 0x2C) {
            if (!sc_copy_at(source, pos, b, 10))
                return SC_UNKNOWN_END;
            pos += 10;
            if (b[9] & 0x80)
                pos += 3u << ((b[9] & 7) + 1);
            uint8_t code_size;
            if (!sc_copy_at(source, pos, &code_size, 1))
                return SC_UNKNOWN_END;
            if (code_size < 1 || code_size > 12)
                return broken(image);
            pos += 1;
            image = true;
        } else {
            return broken(image);
        }
        // Sub-blocks: a size byte and that many bytes, until a size of 0.
        for (;;) {
            if (pos >= max_size)
                return SC_UNKNOWN_END;
            uint8_t size;
            if (!sc_copy_at(source, pos, &size, 1))
                return SC_UNKNOWN_END;
            pos += 1 + uint64_t(size);
            if (size == 0)
                break;
            if (++step >= sc_max_steps)
                return SC_UNKNOWN_END;
        }
    }
    return SC_UNKNOWN_END;
}

// BMP: the file header's size field, checked against the info header it introduces.
sc_verdict_e sc_check_bmp(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    uint8_t h[54] = {};
    if (!sc_copy_at(source, 0, h, 26) || h[0] != 'B' || h[1] != 'M')
        return SC_REJECT;
    byte_reader_c r(h, sizeof h);
    const uint32_t file_size = r.le32(2);
    const uint32_t data_offset = r.le32(10);
    const uint32_t info_size = r.le32(14);
    int64_t width = 0, height = 0;
    uint32_t planes = 0, bpp = 0, compression = 0;
    if (info_size == 12) {
        width = r.le16(18);
        height = r.le16(20);
        planes = r.le16(22);
        bpp = r.le16(24);
    } else if (info_size == 40 || info_size == 52 || info_size == 56 || info_size == 64 || info_size == 108 ||
               info_size == 124) {
        if (!sc_copy_at(source, 26, h + 26, 28))
            return SC_REJECT;
        width = int32_t(r.le32(18));
        height = int32_t(r.le32(22));
        planes = r.le16(26);
        bpp = r.le16(28);
        compression = r.le32(30);
    } else {
        return SC_REJECT;
    }
    if (height < 0)
        height = -height;
    if (planes != 1 || width <= 0 || height <= 0 || width > 1000000 || height > 1000000)
        return SC_REJECT;
    if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32 && bpp != 64)
        return SC_REJECT;
    if (compression > 6 && (compression < 11 || compression > 13))
        return SC_REJECT;
    if (data_offset < 14 + info_size || file_size < data_offset)
        return SC_REJECT;
    uint64_t length = file_size;
    if (compression == 0 || compression == 3) {
        const uint64_t row = (uint64_t(width) * bpp + 31) / 32 * 4;
        const uint64_t pixels = row * uint64_t(height);
        // Some writers leave the size field short (or 0); uncompressed pixels give a floor.
        if (length < data_offset + pixels)
            length = data_offset + pixels;
        if (length > data_offset + pixels + (1u << 20))
            return SC_REJECT;
    }
    return sc_finish(source, length, max_size, out);
}

// Photoshop (PSD, PSB): the header, three length-prefixed sections and the merged image
// data, raw or PackBits with its table of row byte counts.
sc_verdict_e sc_check_psd(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    uint8_t h[26];
    if (!sc_copy_at(source, 0, h, 26) || std::memcmp(h, "8BPS", 4) != 0)
        return SC_REJECT;
    byte_reader_c r(h, 26);
    const uint16_t version = r.be16(4);
    const uint16_t channels = r.be16(12);
    const uint32_t height = r.be32(14), width = r.be32(18);
    const uint16_t depth = r.be16(22), mode = r.be16(24);
    const uint32_t max_dim = version == 1 ? 30000 : 300000;
    if ((version != 1 && version != 2) || channels < 1 || channels > 56 || height < 1 || width < 1 || height > max_dim ||
        width > max_dim)
        return SC_REJECT;
    for (int i = 6; i < 12; ++i)
        if (h[i] != 0)
            return SC_REJECT;
    if (depth != 1 && depth != 8 && depth != 16 && depth != 32)
        return SC_REJECT;
    if (mode > 9 || mode == 5 || mode == 6)
        return SC_REJECT;
    uint64_t pos = 26;
    for (int section = 0; section < 3; ++section) {
        uint8_t l[8];
        const size_t width_of_length = (section == 2 && version == 2) ? 8 : 4;
        if (!sc_copy_at(source, pos, l, width_of_length))
            return SC_UNKNOWN_END;
        byte_reader_c lr(l, width_of_length);
        const uint64_t length = width_of_length == 8 ? lr.be64(0) : lr.be32(0);
        if (length > max_size)
            return section == 0 ? SC_REJECT : SC_UNKNOWN_END;
        pos += width_of_length + length;
    }
    uint8_t c[2];
    if (pos > max_size || !sc_copy_at(source, pos, c, 2))
        return SC_UNKNOWN_END;
    const uint16_t compression = byte_reader_c(c, 2).be16(0);
    pos += 2;
    const uint64_t rows = uint64_t(channels) * height;
    if (compression == 0)
        return sc_finish(source, pos + rows * ((uint64_t(width) * depth + 7) / 8), max_size, out);
    if (compression != 1)
        return SC_UNKNOWN_END;
    const size_t count_width = version == 1 ? 2 : 4;
    uint64_t total = 0;
    uint8_t buf[4096];
    for (uint64_t done = 0; done < rows;) {
        const size_t n = size_t(std::min<uint64_t>(rows - done, sizeof buf / count_width));
        if (pos + done * count_width > max_size || !sc_copy_at(source, pos + done * count_width, buf, n * count_width))
            return SC_UNKNOWN_END;
        byte_reader_c br(buf, n * count_width);
        for (size_t i = 0; i < n; ++i)
            total += count_width == 2 ? br.be16(i * 2) : br.be32(i * 4);
        done += n;
    }
    return sc_finish(source, pos + rows * count_width + total, max_size, out);
}

namespace {

// TIFF 6.0 field types and their sizes (0 for types the format does not define).
uint32_t tiff_type_size(uint16_t type)
{
    static constexpr uint8_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < sizeof sizes ? sizes[type] : 0;
}

struct tiff_walk_s {
    sc_source_c* source = nullptr;
    bool big_endian = false;
    uint64_t max_size = 0;
    uint64_t extent = 0;
    bool bad = false;
    bool dng = false;
    bool pixels = false;  // some IFD has strips or tiles
    char make[8] = {};
    uint32_t queue[64] = {};
    size_t queued = 0;
    uint32_t seen[64] = {};
    size_t seen_count = 0;

    uint32_t u16(const uint8_t* p) const { return big_endian ? byte_reader_c(p, 2).be16(0) : byte_reader_c(p, 2).le16(0); }
    uint32_t u32(const uint8_t* p) const { return big_endian ? byte_reader_c(p, 4).be32(0) : byte_reader_c(p, 4).le32(0); }

    void reach(uint64_t end)
    {
        if (end > max_size)
            bad = true;
        else
            extent = std::max(extent, end);
    }

    void push(uint32_t offset)
    {
        if (offset < 8 || offset >= max_size)
            return;
        for (size_t i = 0; i < seen_count; ++i)
            if (seen[i] == offset)
                return;
        for (size_t i = 0; i < queued; ++i)
            if (queue[i] == offset)
                return;
        if (queued < 64 && seen_count + queued < 64)
            queue[queued++] = offset;
    }

    // The value of element i of a SHORT or LONG field (inline or out of line).
    bool element(const uint8_t* entry, uint32_t i, uint32_t* value)
    {
        const uint16_t type = uint16_t(u16(entry + 2));
        const uint32_t count = u32(entry + 4);
        const uint32_t size = (type == 3) ? 2 : (type == 4 || type == 13) ? 4 : 0;
        if (size == 0 || i >= count)
            return false;
        uint8_t v[4];
        if (uint64_t(count) * size <= 4) {
            std::memcpy(v, entry + 8 + i * size, size);
        } else if (!sc_copy_at(*source, uint64_t(u32(entry + 8)) + uint64_t(i) * size, v, size)) {
            return false;
        }
        *value = size == 2 ? u16(v) : u32(v);
        return true;
    }
};

// Strip or tile extents: offsets[i] + counts[i] for every i.
void tiff_pieces(tiff_walk_s& w, const uint8_t* offsets, const uint8_t* counts)
{
    const uint32_t n = std::min(w.u32(offsets + 4), w.u32(counts + 4));
    for (uint32_t i = 0; i < n && i < (1u << 20) && !w.bad; ++i) {
        uint32_t o = 0, c = 0;
        if (!w.element(offsets, i, &o) || !w.element(counts, i, &c))
            return;
        if (c > 0)
            w.reach(uint64_t(o) + c);
    }
}

}  // namespace

// TIFF 6.0 and the raw formats built on it (CR2, NEF, ARW, DNG): every IFD reachable from
// the header (the next-IFD chain, SubIFDs, the EXIF, GPS and interoperability IFDs) with
// its out-of-line values, strips, tiles and embedded JPEG; the file ends at the furthest of them.
sc_verdict_e sc_check_tiff(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    uint8_t h[16];
    if (!sc_copy_at(source, 0, h, 8))
        return SC_REJECT;
    tiff_walk_s w;
    w.source = &source;
    w.max_size = max_size;
    if (std::memcmp(h, "II*\0", 4) == 0)
        w.big_endian = false;
    else if (std::memcmp(h, "MM\0*", 4) == 0)
        w.big_endian = true;
    else
        return SC_REJECT;
    const bool cr2 = sc_copy_at(source, 0, h, 10) && h[8] == 'C' && h[9] == 'R';
    const uint32_t first = w.u32(h + 4);
    if (first < 8 || first >= max_size)
        return SC_REJECT;
    w.push(first);
    w.extent = 8;
    bool first_ifd = true;
    while (w.queued > 0 && !w.bad) {
        const uint32_t ifd = w.queue[--w.queued];
        w.seen[w.seen_count++] = ifd;
        uint8_t c[2];
        if (!sc_copy_at(source, ifd, c, 2))
            return first_ifd ? SC_REJECT : SC_UNKNOWN_END;
        const uint32_t count = w.u16(c);
        if (count == 0 || count > 4096) {
            if (first_ifd)
                return SC_REJECT;
            continue;
        }
        w.reach(uint64_t(ifd) + 2 + uint64_t(count) * 12 + 4);
        const uint8_t* offsets[2] = {};  // strips, tiles
        const uint8_t* counts[2] = {};
        const uint8_t* jpeg_offset = nullptr;
        const uint8_t* jpeg_length = nullptr;
        uint8_t entries[12 * 64];
        uint32_t bad_types = 0;
        // Entries are read 64 at a time; the pointers above refer into the current batch,
        // so the pairs are resolved per batch and again after the last one.
        for (uint32_t base = 0; base < count && !w.bad; base += 64) {
            const uint32_t n = std::min<uint32_t>(64, count - base);
            if (!sc_copy_at(source, uint64_t(ifd) + 2 + uint64_t(base) * 12, entries, size_t(n) * 12))
                return first_ifd ? SC_REJECT : SC_UNKNOWN_END;
            offsets[0] = offsets[1] = counts[0] = counts[1] = jpeg_offset = jpeg_length = nullptr;
            for (uint32_t i = 0; i < n; ++i) {
                const uint8_t* e = entries + i * 12;
                const uint16_t tag = uint16_t(w.u16(e));
                const uint16_t type = uint16_t(w.u16(e + 2));
                const uint32_t n_values = w.u32(e + 4);
                const uint32_t size = tiff_type_size(type);
                if (size == 0) {
                    ++bad_types;
                    continue;
                }
                const uint64_t bytes = uint64_t(n_values) * size;
                if (bytes > 4)
                    w.reach(uint64_t(w.u32(e + 8)) + bytes);
                uint32_t v = 0;
                switch (tag) {
                case 273: offsets[0] = e; break;
                case 279: counts[0] = e; break;
                case 324: offsets[1] = e; break;
                case 325: counts[1] = e; break;
                case 513: jpeg_offset = e; break;
                case 514: jpeg_length = e; break;
                case 330:
                    for (uint32_t k = 0; k < n_values && k < 64; ++k)
                        if (w.element(e, k, &v))
                            w.push(v);
                    break;
                case 34665:
                case 34853:
                case 40965:
                    if (w.element(e, 0, &v))
                        w.push(v);
                    break;
                case 50706: w.dng = true; break;
                case 271:
                    if (type == 2 && w.make[0] == 0) {
                        if (n_values <= 4)
                            std::memcpy(w.make, e + 8, 4);
                        else
                            sc_copy_at(source, w.u32(e + 8), w.make, std::min<size_t>(sizeof w.make - 1, n_values));
                    }
                    break;
                default: break;
                }
            }
            for (int k = 0; k < 2; ++k)
                if (offsets[k] && counts[k]) {
                    tiff_pieces(w, offsets[k], counts[k]);
                    w.pixels = true;
                }
            uint32_t jo = 0, jl = 0;
            if (jpeg_offset && jpeg_length && w.element(jpeg_offset, 0, &jo) && w.element(jpeg_length, 0, &jl))
                w.reach(uint64_t(jo) + jl);
        }
        if (first_ifd && bad_types * 2 > count)
            return SC_REJECT;
        first_ifd = false;
        uint8_t next[4];
        if (sc_copy_at(source, uint64_t(ifd) + 2 + uint64_t(count) * 12, next, 4))
            w.push(w.u32(next));
    }
    if (w.bad)
        return SC_UNKNOWN_END;
    // Without strips or tiles anywhere this is metadata, such as the EXIF block inside a
    // JPEG (its thumbnail hangs off IFD1 as a JPEG), not a picture file.
    if (!w.pixels)
        return SC_REJECT;
    if (w.dng)
        sc_set_type(out, "dng");
    else if (cr2)
        sc_set_type(out, "cr2");
    else if (std::strncmp(w.make, "NIKON", 5) == 0)
        sc_set_type(out, "nef");
    else if (std::strncmp(w.make, "SONY", 4) == 0)
        sc_set_type(out, "arw");
    return sc_finish(source, w.extent, max_size, out);
}
