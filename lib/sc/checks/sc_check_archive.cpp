// SPDX-License-Identifier: GPL-3.0-or-later
// Structure checks of the archive and compressed formats: ZIP (and the office, e-book and
// Java packages built on it), RAR, 7z, gzip, bzip2 and xz.
#include "lib/sc/checks/sc_check_util.h"

#include <zlib.h>

#include <algorithm>

namespace {

bool starts_with(const char* text, size_t length, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return length >= n && std::memcmp(text, prefix, n) == 0;
}

// The package type a ZIP's first stored "mimetype" entry names (ODF, EPUB).
const char* zip_mimetype_type(const char* mime, size_t length)
{
    if (starts_with(mime, length, "application/epub+zip"))
        return "epub";
    if (starts_with(mime, length, "application/vnd.oasis.opendocument.text"))
        return "odt";
    if (starts_with(mime, length, "application/vnd.oasis.opendocument.spreadsheet"))
        return "ods";
    if (starts_with(mime, length, "application/vnd.oasis.opendocument.presentation"))
        return "odp";
    if (starts_with(mime, length, "application/vnd.oasis.opendocument.graphics"))
        return "odg";
    return nullptr;
}

// Names the package from the central directory's entry names (OOXML parts, Java and
// Android packages).
const char* zip_directory_type(sc_source_c& source, uint64_t cd_offset, uint64_t cd_end, uint64_t entries)
{
    bool word = false, xl = false, ppt = false, manifest = false, android = false;
    uint64_t pos = cd_offset;
    for (uint64_t i = 0; i < entries && i < 65536 && pos + 46 <= cd_end; ++i) {
        uint8_t h[46];
        if (!sc_copy_at(source, pos, h, 46) || std::memcmp(h, "PK\x01\x02", 4) != 0)
            break;
        byte_reader_c r(h, 46);
        const uint16_t name_length = r.le16(28), extra = r.le16(30), comment = r.le16(32);
        char name[32] = {};
        const size_t n = std::min<size_t>(name_length, sizeof name - 1);
        if (!sc_copy_at(source, pos + 46, name, n))
            break;
        word = word || starts_with(name, n, "word/");
        xl = xl || starts_with(name, n, "xl/");
        ppt = ppt || starts_with(name, n, "ppt/");
        manifest = manifest || starts_with(name, n, "META-INF/MANIFEST.MF");
        android = android || starts_with(name, n, "AndroidManifest.xml") || starts_with(name, n, "classes.dex");
        pos += 46 + uint64_t(name_length) + extra + comment;
    }
    if (word)
        return "docx";
    if (xl)
        return "xlsx";
    if (ppt)
        return "pptx";
    if (android)
        return "apk";
    if (manifest)
        return "jar";
    return nullptr;
}

}  // namespace

// ZIP (PKWARE APPNOTE): a plausible first local header, then the end of central directory
// record whose directory lies directly before it (offset + size of the directory equal
// the record's own offset, counted from the archive's first byte; ZIP64 through its
// locator). The file ends after the record and its comment. A ZIP stored inside the
// archive has its own record, whose offsets do not add up from our start.
sc_verdict_e sc_check_zip(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    uint8_t h[30];
    if (!sc_copy_at(source, 0, h, 30) || std::memcmp(h, "PK\x03\x04", 4) != 0)
        return SC_REJECT;
    byte_reader_c lr(h, 30);
    const uint16_t version = lr.le16(4), method = lr.le16(8);
    const uint16_t name_length = lr.le16(26), extra_length = lr.le16(28);
    if ((version & 0xFF) > 90 || name_length == 0 || name_length > 4096)
        return SC_REJECT;
    if (method > 20 && method != 93 && method != 95 && method != 96 && method != 97 && method != 98 && method != 99)
        return SC_REJECT;
    const char* type = nullptr;
    if (name_length == 8 && method == 0) {
        char name[8];
        const uint32_t size = lr.le32(18);
        if (sc_copy_at(source, 30, name, 8) && std::memcmp(name, "mimetype", 8) == 0 && size < 128) {
            char mime[128];
            if (sc_copy_at(source, 30 + 8 + uint64_t(extra_length), mime, size))
                type = zip_mimetype_type(mime, size);
        }
    }
    // Step over the local entries while their sizes are known (no data descriptor), so
    // the end record is searched for only from the central directory on; an entry written
    // with a data descriptor, or bytes that are no entry (an APK signing block), leave the
    // rest to the search. A source that ends inside the entries is a file cut short.
    uint64_t from = 30 + uint64_t(name_length);
    for (uint64_t pos = 0, step = 0; step < sc_max_steps && pos < max_size; ++step) {
        uint8_t l[30];
        if (!sc_copy_at(source, pos, l, 4))
            return SC_UNKNOWN_END;
        if (std::memcmp(l, "PK\x03\x04", 4) != 0) {
            from = std::max(from, pos);
            break;
        }
        if (!sc_copy_at(source, pos, l, 30))
            return SC_UNKNOWN_END;
        byte_reader_c er(l, 30);
        const uint16_t flags = er.le16(6);
        const uint32_t packed = er.le32(18);
        if ((flags & 0x08) || packed == 0xFFFFFFFF) {
            from = std::max(from, pos + 30);
            break;
        }
        pos += 30 + uint64_t(er.le16(26)) + er.le16(28) + packed;
        from = std::max(from, pos);
    }
    for (uint32_t step = 0; step < sc_max_steps; ++step) {
        const uint64_t at = sc_find(source, from, max_size, "PK\x05\x06", 4);
        if (at == UINT64_MAX)
            return SC_UNKNOWN_END;
        from = at + 1;
        uint8_t e[22];
        if (!sc_copy_at(source, at, e, 22))
            return SC_UNKNOWN_END;
        byte_reader_c er(e, 22);
        uint64_t entries = er.le16(10);
        uint64_t cd_size = er.le32(12), cd_offset = er.le32(16);
        const uint16_t comment = er.le16(20);
        uint64_t cd_end = at;
        if (cd_offset == 0xFFFFFFFF || cd_size == 0xFFFFFFFF || entries == 0xFFFF) {
            // ZIP64: the locator (20 bytes) just before this record points at the ZIP64 record.
            uint8_t loc[20], z[56];
            if (at < 20 || !sc_copy_at(source, at - 20, loc, 20) || std::memcmp(loc, "PK\x06\x07", 4) != 0)
                continue;
            const uint64_t z_offset = byte_reader_c(loc, 20).le64(8);
            if (z_offset >= at - 20 || !sc_copy_at(source, z_offset, z, 56) || std::memcmp(z, "PK\x06\x06", 4) != 0)
                continue;
            byte_reader_c zr(z, 56);
            entries = zr.le64(32);
            cd_size = zr.le64(40);
            cd_offset = zr.le64(48);
            cd_end = z_offset;
        }
        if (cd_offset > cd_end || cd_size != cd_end - cd_offset)
            continue;
        uint8_t c[4];
        if (entries > 0 && (!sc_copy_at(source, cd_offset, c, 4) || std::memcmp(c, "PK\x01\x02", 4) != 0))
            continue;
        if (!type)
            type = zip_directory_type(source, cd_offset, cd_end, entries);
        if (type)
            sc_set_type(out, type);
        return sc_finish(source, at + 22 + comment, max_size, out);
    }
    return SC_UNKNOWN_END;
}

namespace {

// A RAR 5 variable-length integer: 7 bits a byte, low bits first, high bit set when more follow.
bool rar5_vint(sc_source_c& source, uint64_t pos, uint64_t* value, size_t* width)
{
    uint8_t b[10];
    const size_t got = sizeof b;
    size_t have = 0;
    for (; have < got && sc_copy_at(source, pos + have, b + have, 1); ++have) {
        if (!(b[have] & 0x80))
            break;
    }
    if (have == got || !sc_has(source, pos + have))
        return false;
    uint64_t v = 0;
    for (size_t i = 0; i <= have; ++i)
        v |= uint64_t(b[i] & 0x7F) << (7 * i);
    *value = v;
    *width = have + 1;
    return true;
}

sc_verdict_e rar4(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    // Blocks: CRC16, type, flags, header size, and for file and other data-carrying
    // blocks (flag 0x8000) a 32-bit data size (plus a high 32 bits for large files).
    uint64_t pos = 7;
    for (uint32_t step = 0; step < sc_max_steps; ++step) {
        uint8_t b[32];
        if (pos >= max_size || !sc_copy_at(source, pos, b, 7))
            return step == 0 ? SC_REJECT : SC_UNKNOWN_END;
        byte_reader_c r(b, 32);
        const uint8_t type = b[2];
        const uint16_t flags = r.le16(3), header_size = r.le16(5);
        if (type < 0x72 || type > 0x7B || header_size < 7)
            return step == 0 ? SC_REJECT : SC_UNKNOWN_END;
        if (step == 0 && type != 0x73)
            return SC_REJECT;
        uint64_t data_size = 0;
        if (flags & 0x8000 || type == 0x74) {
            if (header_size < 11 || !sc_copy_at(source, pos, b, 11))
                return SC_UNKNOWN_END;
            data_size = r.le32(7);
            if (type == 0x74 && (flags & 0x100)) {  // LHD_LARGE: high 32 bits at offset 32 of the header
                uint8_t hi[4];
                if (header_size < 40 || !sc_copy_at(source, pos + 32, hi, 4))
                    return SC_UNKNOWN_END;
                data_size |= uint64_t(byte_reader_c(hi, 4).le32(0)) << 32;
            }
        }
        // A data area past the maximum ends nothing here (and a 64-bit size must not wrap
        // the position back onto earlier bytes).
        if (data_size > max_size - pos)
            return SC_UNKNOWN_END;
        pos += header_size + data_size;
        if (type == 0x7B)
            return sc_finish(source, pos, max_size, out);
    }
    return SC_UNKNOWN_END;
}

sc_verdict_e rar5(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    // Blocks: CRC32, header size (vint), type, flags, optional extra and data sizes; the
    // CRC covers the header from its size field on. Type 5 ends the archive.
    uint64_t pos = 8;
    for (uint32_t step = 0; step < sc_max_steps; ++step) {
        uint64_t header_size = 0, type = 0, flags = 0, extra = 0, data = 0;
        size_t w = 0, wt = 0, wf = 0, we = 0;
        uint8_t crc_bytes[4];
        if (pos >= max_size || !sc_copy_at(source, pos, crc_bytes, 4) || !rar5_vint(source, pos + 4, &header_size, &w))
            return step == 0 ? SC_REJECT : SC_UNKNOWN_END;
        if (header_size < 2 || header_size > (1u << 21))
            return step == 0 ? SC_REJECT : SC_UNKNOWN_END;
        // Check the header CRC before trusting any of its fields.
        uint32_t crc = 0;
        for (uint64_t at = pos + 4, left = w + header_size; left > 0;) {
            const uint8_t* d = nullptr;
            const size_t got = source.fetch(at, size_t(left), &d);
            if (got == 0 || !d)
                return step == 0 ? SC_REJECT : SC_UNKNOWN_END;
            crc = sc_crc32(crc, d, got);
            at += got;
            left -= got;
        }
        if (crc != byte_reader_c(crc_bytes, 4).le32(0))
            return step == 0 ? SC_REJECT : SC_UNKNOWN_END;
        uint64_t at = pos + 4 + w;
        if (!rar5_vint(source, at, &type, &wt) || !rar5_vint(source, at + wt, &flags, &wf))
            return SC_UNKNOWN_END;
        at += wt + wf;
        if (flags & 1) {
            if (!rar5_vint(source, at, &extra, &we))
                return SC_UNKNOWN_END;
            at += we;
        }
        if (flags & 2) {
            if (!rar5_vint(source, at, &data, &we))
                return SC_UNKNOWN_END;
        }
        if (step == 0 && type != 1)
            return SC_REJECT;
        if (data > max_size)
            return SC_UNKNOWN_END;
        pos += 4 + w + header_size + data;
        if (type == 5)
            return sc_finish(source, pos, max_size, out);
    }
    return SC_UNKNOWN_END;
}

}  // namespace

// RAR 1.5-4.x and RAR 5: the block chain to the end-of-archive block.
sc_verdict_e sc_check_rar(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    uint8_t h[8];
    if (!sc_copy_at(source, 0, h, 7) || std::memcmp(h, "Rar!\x1A\x07", 6) != 0)
        return SC_REJECT;
    if (h[6] == 0x00)
        return rar4(source, max_size, out);
    if (h[6] == 0x01 && sc_copy_at(source, 0, h, 8) && h[7] == 0x00)
        return rar5(source, max_size, out);
    return SC_REJECT;
}

// 7z: the signature header carries the next header's offset and size behind a CRC of its
// own; the archive ends where the next header does.
sc_verdict_e sc_check_7z(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    static constexpr uint8_t signature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    uint8_t h[32];
    if (!sc_copy_at(source, 0, h, 32) || std::memcmp(h, signature, 6) != 0 || h[6] != 0)
        return SC_REJECT;
    byte_reader_c r(h, 32);
    if (sc_crc32(0, h + 12, 20) != r.le32(8))
        return SC_REJECT;
    const uint64_t next_offset = r.le64(12), next_size = r.le64(20);
    // Each term checked against what is left, so that no sum wraps (the maximum may be huge).
    if (next_size == 0 || max_size < 32 || next_offset > max_size - 32 || next_size > max_size - 32 - next_offset)
        return SC_UNKNOWN_END;
    return sc_finish(source, 32 + next_offset + next_size, max_size, out);
}

// gzip (RFC 1952): the member header, the deflate stream (run through zlib to find where it
// ends) and the trailer, whose CRC and size must match what the stream inflated to.
sc_verdict_e sc_check_gz(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    uint8_t h[10];
    if (!sc_copy_at(source, 0, h, 10) || h[0] != 0x1F || h[1] != 0x8B || h[2] != 8 || (h[3] & 0xE0) || (h[9] > 13 && h[9] != 255))
        return SC_REJECT;
    uint64_t pos = 10;
    if (h[3] & 0x04) {  // FEXTRA
        uint8_t x[2];
        if (!sc_copy_at(source, pos, x, 2))
            return SC_UNKNOWN_END;
        pos += 2 + uint64_t(byte_reader_c(x, 2).le16(0));
    }
    for (int flag : {0x08, 0x10}) {  // FNAME, FCOMMENT: zero-terminated
        if (!(h[3] & flag))
            continue;
        uint8_t zero = 0;
        const uint64_t end = sc_find(source, pos, std::min<uint64_t>(max_size, pos + 65536), &zero, 1);
        if (end == UINT64_MAX)
            return SC_REJECT;
        pos = end + 1;
    }
    if (h[3] & 0x02)  // FHCRC
        pos += 2;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return SC_UNKNOWN_END;
    static thread_local uint8_t sink[1 << 15];
    uint32_t crc = 0;
    uint64_t in_total = 0, out_total = 0;
    int status = Z_OK;
    // Inflating more than this is not worth it: the caller falls back to footer or maximum.
    constexpr uint64_t max_output = uint64_t(1) << 32;
    while (status == Z_OK && pos + in_total < max_size && out_total < max_output) {
        const uint8_t* data = nullptr;
        const size_t got = source.fetch(pos + in_total, size_t(std::min<uint64_t>(1 << 16, max_size - pos - in_total)), &data);
        if (got == 0 || !data)
            break;
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = uInt(got);
        do {
            z.next_out = sink;
            z.avail_out = sizeof sink;
            status = inflate(&z, Z_NO_FLUSH);
            const size_t produced = sizeof sink - z.avail_out;
            crc = sc_crc32(crc, sink, produced);
            out_total += produced;
        } while (status == Z_OK && z.avail_out == 0 && out_total < max_output);
        if (status == Z_BUF_ERROR)  // wants more input
            status = Z_OK;
        in_total += got - z.avail_in;
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END)
        return status != Z_OK && in_total < 16 ? SC_REJECT : SC_UNKNOWN_END;
    uint8_t t[8];
    pos += in_total;
    if (!sc_copy_at(source, pos, t, 8))
        return SC_UNKNOWN_END;
    byte_reader_c tr(t, 8);
    if (tr.le32(0) != crc || tr.le32(4) != uint32_t(out_total))
        return SC_UNKNOWN_END;
    return sc_finish(source, pos + 8, max_size, out);
}

// bzip2: "BZh" and a block size digit, then blocks; the stream ends with the 48-bit end
// marker 0x177245385090 and a 32-bit CRC, padded to a whole byte. The marker is not byte
// aligned, so the bits are searched one at a time.
sc_verdict_e sc_check_bz2(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    uint8_t h[10];
    if (!sc_copy_at(source, 0, h, 10) || std::memcmp(h, "BZh", 3) != 0 || h[3] < '1' || h[3] > '9')
        return SC_REJECT;
    static constexpr uint8_t block_magic[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
    static constexpr uint8_t end_magic[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
    if (std::memcmp(h + 4, block_magic, 6) != 0 && std::memcmp(h + 4, end_magic, 6) != 0)
        return SC_REJECT;
    constexpr uint64_t magic = 0x177245385090ull, block = 0x314159265359ull, mask = 0xFFFFFFFFFFFFull;
    // A compressed block is never much larger than its 900 kB input: when no block or end
    // marker has been seen for this long, the stream is broken or cut.
    constexpr uint64_t max_block = 2u << 20;
    uint64_t window = 0;
    uint64_t pos = 4, last_marker = 4;
    while (pos < max_size) {
        if (pos - last_marker > max_block)
            return SC_UNKNOWN_END;
        const uint8_t* data = nullptr;
        const size_t got = source.fetch(pos, size_t(std::min<uint64_t>(1 << 16, max_size - pos)), &data);
        if (got == 0 || !data)
            return SC_UNKNOWN_END;
        for (size_t i = 0; i < got; ++i) {
            for (int bit = 7; bit >= 0; --bit) {
                window = (window << 1) | ((data[i] >> bit) & 1);
                if ((window & mask) == block)
                    last_marker = pos + i;
                if ((window & mask) == magic) {
                    // The marker ends at this bit; 32 CRC bits follow, then padding to a byte.
                    const uint64_t end_bit = (pos + i) * 8 + uint64_t(8 - bit) + 32;
                    return sc_finish(source, (end_bit + 7) / 8, max_size, out);
                }
            }
        }
        pos += got;
    }
    return SC_UNKNOWN_END;
}

// xz: the stream header (its flags under a CRC32), then blocks, the index and the stream
// footer ("YZ" after the CRC, backward size and flags); streams are padded to four bytes,
// so the footer is looked for at four-byte steps and must agree with the header's flags.
sc_verdict_e sc_check_xz(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    static constexpr uint8_t magic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
    uint8_t h[12];
    if (!sc_copy_at(source, 0, h, 12) || std::memcmp(h, magic, 6) != 0)
        return SC_REJECT;
    if (h[6] != 0 || (h[7] & 0xF0) || sc_crc32(0, h + 6, 2) != byte_reader_c(h, 12).le32(8))
        return SC_REJECT;
    uint64_t from = 12;
    for (uint32_t step = 0; step < sc_max_steps; ++step) {
        const uint64_t at = sc_find(source, from, max_size, "YZ", 2);
        if (at == UINT64_MAX)
            return SC_UNKNOWN_END;
        from = at + 1;
        if ((at + 2) % 4 != 0 || at < 12 + 10)
            continue;
        uint8_t f[12];
        if (!sc_copy_at(source, at - 10, f, 12))
            return SC_UNKNOWN_END;
        byte_reader_c fr(f, 12);
        if (f[8] != h[6] || f[9] != h[7] || sc_crc32(0, f + 4, 6) != fr.le32(0))
            continue;
        // The index (backward size) starts with its indicator byte 0x00.
        const uint64_t index_size = (uint64_t(fr.le32(4)) + 1) * 4;
        const uint64_t footer = at - 10;
        uint8_t indicator;
        if (index_size > footer - 12 || !sc_copy_at(source, footer - index_size, &indicator, 1) || indicator != 0)
            continue;
        return sc_finish(source, at + 2, max_size, out);
    }
    return SC_UNKNOWN_END;
}
