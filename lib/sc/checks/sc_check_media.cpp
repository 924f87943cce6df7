// SPDX-License-Identifier: GPL-3.0-or-later
// Structure checks of the container formats for sound and video: RIFF (WAV, AVI, WebP),
// ISO base media (MP4, MOV, 3GP, M4A, HEIF, AVIF) and Matroska (MKV, WebM).
#include "lib/sc/checks/sc_check_util.h"

#include <algorithm>

namespace {

bool fourcc_text(const uint8_t* p)
{
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E)
            return false;
    return true;
}

}  // namespace

// RIFF: "RIFF", a little-endian size and a form type; the chunks inside are walked to
// reject false headers. An AVI over 1 GiB continues in "RIFF....AVIX" pieces that follow
// the first one directly and belong to the same file.
sc_verdict_e sc_check_riff(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    uint8_t h[12];
    if (!sc_copy_at(source, 0, h, 12) || std::memcmp(h, "RIFF", 4) != 0 || !fourcc_text(h + 8))
        return SC_REJECT;
    const uint32_t size = byte_reader_c(h, 12).le32(4);
    if (size < 4 + 8)
        return SC_REJECT;
    if (std::memcmp(h + 8, "WAVE", 4) == 0)
        sc_set_type(out, "wav");
    else if (std::memcmp(h + 8, "AVI ", 4) == 0)
        sc_set_type(out, "avi");
    else if (std::memcmp(h + 8, "WEBP", 4) == 0)
        sc_set_type(out, "webp");
    const uint64_t end = 8 + uint64_t(size) + (size & 1);
    // The chunks directly inside the form.
    uint64_t pos = 12;
    for (uint32_t step = 0; pos + 8 <= 8 + uint64_t(size) && step < 4096; ++step) {
        uint8_t c[8];
        if (!sc_copy_at(source, pos, c, 8))
            return step == 0 ? SC_REJECT : SC_UNKNOWN_END;
        if (!fourcc_text(c))
            return step == 0 ? SC_REJECT : SC_UNKNOWN_END;
        const uint32_t length = byte_reader_c(c, 8).le32(4);
        if (pos + 8 + length > end + 1)  // a final odd chunk may miss its pad byte
            return step == 0 ? SC_REJECT : SC_UNKNOWN_END;
        pos += 8 + uint64_t(length) + (length & 1);
    }
    uint64_t length = end;
    if (std::memcmp(h + 8, "AVI ", 4) == 0) {
        for (uint32_t piece = 0; piece < 4096 && length < max_size; ++piece) {
            uint8_t x[12];
            if (!sc_copy_at(source, length, x, 12) || std::memcmp(x, "RIFF", 4) != 0 || std::memcmp(x + 8, "AVIX", 4) != 0)
                break;
            const uint32_t s = byte_reader_c(x, 12).le32(4);
            length += 8 + uint64_t(s) + (s & 1);
        }
    }
    return sc_finish(source, length, max_size, out);
}

namespace {

enum class bmff_kind_e { video, image };

// Top-level boxes of ISO/IEC 14496-12 and the QuickTime file format.
bool bmff_top_level(const uint8_t* t)
{
    static constexpr const char* known[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "meta", "uuid",
                                            "pdin", "moof", "mfra", "styp", "sidx", "ssix", "prft", "emsg",
                                            "pnot", "junk", "idat", "jumb", "PICT", "beam"};
    for (const char* k : known)
        if (std::memcmp(t, k, 4) == 0)
            return true;
    return false;
}

// The type text a major brand stands for; nullptr for a brand we do not know.
const char* bmff_brand_type(const uint8_t* b, bmff_kind_e* kind)
{
    struct brand_s {
        const char* brand;
        const char* type;
        bmff_kind_e kind;
    };
    static constexpr brand_s brands[] = {
        {"heic", "heic", bmff_kind_e::image}, {"heix", "heic", bmff_kind_e::image}, {"heim", "heic", bmff_kind_e::image},
        {"heis", "heic", bmff_kind_e::image}, {"hevc", "heic", bmff_kind_e::image}, {"hevx", "heic", bmff_kind_e::image},
        {"mif1", "heif", bmff_kind_e::image}, {"msf1", "heif", bmff_kind_e::image}, {"avif", "avif", bmff_kind_e::image},
        {"avis", "avif", bmff_kind_e::image}, {"qt  ", "mov", bmff_kind_e::video},  {"M4A ", "m4a", bmff_kind_e::video},
        {"M4B ", "m4a", bmff_kind_e::video},  {"M4P ", "m4a", bmff_kind_e::video},  {"M4V ", "mp4", bmff_kind_e::video},
        {"3gp4", "3gp", bmff_kind_e::video},  {"3gp5", "3gp", bmff_kind_e::video},  {"3gp6", "3gp", bmff_kind_e::video},
        {"3gp7", "3gp", bmff_kind_e::video},  {"3gg6", "3gp", bmff_kind_e::video},  {"3g2a", "3gp", bmff_kind_e::video},
        {"3g2b", "3gp", bmff_kind_e::video},  {"isom", "mp4", bmff_kind_e::video},  {"iso2", "mp4", bmff_kind_e::video},
        {"iso3", "mp4", bmff_kind_e::video},  {"iso4", "mp4", bmff_kind_e::video},  {"iso5", "mp4", bmff_kind_e::video},
        {"iso6", "mp4", bmff_kind_e::video},  {"mp41", "mp4", bmff_kind_e::video},  {"mp42", "mp4", bmff_kind_e::video},
        {"avc1", "mp4", bmff_kind_e::video},  {"dash", "mp4", bmff_kind_e::video},  {"f4v ", "mp4", bmff_kind_e::video},
        {"mmp4", "mp4", bmff_kind_e::video},  {"MSNV", "mp4", bmff_kind_e::video},  {"XAVC", "mp4", bmff_kind_e::video},
        {"crx ", "mp4", bmff_kind_e::video},  {"NDAS", "mp4", bmff_kind_e::video},  {"mp71", "mp4", bmff_kind_e::video},
    };
    for (const brand_s& e : brands)
        if (std::memcmp(b, e.brand, 4) == 0) {
            *kind = e.kind;
            return e.type;
        }
    return nullptr;
}

// Walks the top-level boxes from the start; the file ends where the boxes stop (the next
// bytes are no known top-level box) once the box that describes the content (moov for
// films, meta for pictures) has been seen, wherever it lies relative to mdat. Boxes that
// stop before it (a fragment followed by other data) are no playable file: SC_REJECT, so
// the bytes that follow are left to the files they belong to.
sc_verdict_e bmff_walk(sc_source_c& source, uint64_t max_size, sc_match_s* out, bmff_kind_e want)
{
    uint8_t h[16];
    if (!sc_copy_at(source, 0, h, 16))
        return SC_REJECT;
    byte_reader_c r(h, 16);
    bmff_kind_e kind = bmff_kind_e::video;
    const char* type = nullptr;
    if (std::memcmp(h + 4, "ftyp", 4) == 0) {
        const uint32_t size = r.be32(0);
        if (size < 16 || size > 4096 || (size - 16) % 4 != 0)
            return SC_REJECT;
        type = bmff_brand_type(h + 8, &kind);
        if (!type) {
            // An unknown major brand: look for a known one among the compatible brands.
            for (uint32_t at = 16; at + 4 <= size && !type; at += 4) {
                uint8_t b[4];
                if (!sc_copy_at(source, at, b, 4))
                    return SC_REJECT;
                type = bmff_brand_type(b, &kind);
            }
            if (!type)
                return SC_REJECT;
        }
        if (kind != want)
            return SC_REJECT;
    } else if (want == bmff_kind_e::video && (std::memcmp(h + 4, "moov", 4) == 0 || std::memcmp(h + 4, "mdat", 4) == 0 ||
                                              std::memcmp(h + 4, "wide", 4) == 0)) {
        type = "mov";  // an old QuickTime file without ftyp
    } else {
        return SC_REJECT;
    }
    sc_set_type(out, type);
    const char* needed = want == bmff_kind_e::image ? "meta" : "moov";
    bool described = false;
    uint64_t pos = 0;
    for (uint32_t step = 0; step < (1u << 20); ++step) {
        uint8_t b[16];
        if (pos == max_size && described)
            return sc_finish(source, pos, max_size, out);  // ends exactly at the maximum
        if (pos >= max_size)
            return SC_UNKNOWN_END;
        if (!sc_copy_at(source, pos, b, 8)) {
            // The volume ends at a box boundary: the file ends there if it is complete.
            if (described && !sc_has(source, pos) && pos > 0)
                return sc_finish(source, pos, max_size, out);
            return SC_UNKNOWN_END;
        }
        // A second ftyp starts the next file.
        if (!bmff_top_level(b + 4) || (step > 0 && std::memcmp(b + 4, "ftyp", 4) == 0)) {
            if (step == 0)
                return SC_REJECT;
            // Foreign bytes before the describing box: a fragment nothing can play.
            return described ? sc_finish(source, pos, max_size, out) : SC_REJECT;
        }
        byte_reader_c br(b, 16);
        uint64_t size = br.be32(0);
        if (size == 1) {
            if (!sc_copy_at(source, pos, b, 16))
                return SC_UNKNOWN_END;
            size = br.be64(8);
            if (size < 16)
                return step == 0 ? SC_REJECT : SC_UNKNOWN_END;
        } else if (size == 0) {
            return SC_UNKNOWN_END;  // the box runs to the end of the volume
        } else if (size < 8) {
            return described ? sc_finish(source, pos, max_size, out) : SC_REJECT;
        }
        if (std::memcmp(b + 4, needed, 4) == 0)
            described = true;
        if (size > max_size - pos)
            return SC_UNKNOWN_END;
        pos += size;
    }
    return SC_UNKNOWN_END;
}

}  // namespace

sc_verdict_e sc_check_mp4(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    return bmff_walk(source, max_size, out, bmff_kind_e::video);
}

sc_verdict_e sc_check_heif(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    return bmff_walk(source, max_size, out, bmff_kind_e::image);
}

namespace {

// An EBML variable-length integer at pos: its width in *width, its value (marker bit
// removed, or kept for element IDs) in *value; *unknown when a size has all value bits set.
bool ebml_vint(sc_source_c& source, uint64_t pos, bool keep_marker, uint64_t* value, size_t* width, bool* unknown)
{
    uint8_t b[8];
    if (!sc_copy_at(source, pos, b, 1) || b[0] == 0)
        return false;
    size_t n = 1;
    while (!(b[0] & (0x80 >> (n - 1))))
        ++n;
    if (n > 8 || !sc_copy_at(source, pos, b, n))
        return false;
    uint64_t v = keep_marker ? b[0] : (b[0] & (0xFF >> n));
    bool all_ones = (b[0] & (0xFF >> n)) == (0xFF >> n);
    for (size_t i = 1; i < n; ++i) {
        v = (v << 8) | b[i];
        all_ones = all_ones && b[i] == 0xFF;
    }
    *value = v;
    *width = n;
    if (unknown)
        *unknown = all_ones;
    return true;
}

bool mkv_level1(uint64_t id)
{
    switch (id) {
    case 0x114D9B74: case 0x1549A966: case 0x1654AE6B: case 0x1F43B675: case 0x1C53BB6B:
    case 0x1941A469: case 0x1043A770: case 0x1254C367: case 0xEC: case 0xBF:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Matroska and WebM: the EBML header (its DocType names the flavour), then the Segment,
// whose size gives the end; a Segment of unknown size (a live recording) is walked child
// by child until something that is no top-level element follows.
sc_verdict_e sc_check_mkv(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    uint64_t id = 0, size = 0;
    size_t w1 = 0, w2 = 0;
    bool unknown = false;
    if (!ebml_vint(source, 0, true, &id, &w1, nullptr) || id != 0x1A45DFA3)
        return SC_REJECT;
    if (!ebml_vint(source, w1, false, &size, &w2, &unknown) || unknown || size < 4 || size > 4096)
        return SC_REJECT;
    const uint64_t header_end = w1 + w2 + size;
    // The header's children: look for DocType (0x4282).
    bool doc_type_seen = false;
    for (uint64_t pos = w1 + w2; pos < header_end;) {
        uint64_t cid = 0, csize = 0;
        size_t a = 0, b = 0;
        if (!ebml_vint(source, pos, true, &cid, &a, nullptr) || !ebml_vint(source, pos + a, false, &csize, &b, nullptr))
            return SC_REJECT;
        if (csize > header_end - pos)
            return SC_REJECT;
        if (cid == 0x4282) {
            char doc[16] = {};
            if (csize > 15 || !sc_copy_at(source, pos + a + b, doc, size_t(csize)))
                return SC_REJECT;
            if (std::strcmp(doc, "webm") == 0)
                sc_set_type(out, "webm");
            else if (std::strcmp(doc, "matroska") == 0)
                sc_set_type(out, "mkv");
            else
                return SC_REJECT;
            doc_type_seen = true;
        }
        pos += a + b + csize;
        if (pos > header_end)
            return SC_REJECT;
    }
    if (!doc_type_seen)
        return SC_REJECT;
    if (!ebml_vint(source, header_end, true, &id, &w1, nullptr) || id != 0x18538067)
        return SC_UNKNOWN_END;
    if (!ebml_vint(source, header_end + w1, false, &size, &w2, &unknown))
        return SC_UNKNOWN_END;
    const uint64_t body = header_end + w1 + w2;
    if (!unknown) {
        if (size > max_size)
            return SC_UNKNOWN_END;
        return sc_finish(source, body + size, max_size, out);
    }
    uint64_t pos = body;
    for (uint32_t step = 0; step < (1u << 20); ++step) {
        if (pos >= max_size)
            return SC_UNKNOWN_END;
        uint64_t cid = 0, csize = 0;
        size_t a = 0, b = 0;
        bool cu = false;
        if (!ebml_vint(source, pos, true, &cid, &a, nullptr))
            return pos > body && !sc_has(source, pos) ? sc_finish(source, pos, max_size, out) : SC_UNKNOWN_END;
        if (!mkv_level1(cid))
            return pos > body ? sc_finish(source, pos, max_size, out) : SC_UNKNOWN_END;
        if (!ebml_vint(source, pos + a, false, &csize, &b, &cu) || cu || csize > max_size)
            return SC_UNKNOWN_END;
        pos += a + b + csize;
    }
    return SC_UNKNOWN_END;
}
