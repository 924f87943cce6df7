// SPDX-License-Identifier: GPL-3.0-or-later
// Shared helpers of the structure checks and the table that names them.
#include "lib/sc/checks/sc_check_util.h"

#include <zlib.h>

#include <algorithm>
#include <array>

bool sc_copy_at(sc_source_c& source, uint64_t offset, void* buf, size_t n)
{
    // Bytes from successive fetch answers are stitched into buf; after 64 rounds without the full
    // n the copy counts as failed, and buf may then hold part of the data.
    uint8_t* out = static_cast<uint8_t*>(buf);
    size_t done = 0;
    // NOTE: a source may answer in pieces (a read window's edge); ask again for the rest.
    for (uint32_t round = 0; done < n && round < 64; ++round) {
        // Refuses an offset so close to 2^64 that offset + done would wrap before it reaches
        // fetch.
        if (offset > UINT64_MAX - done)
            return false;
        const uint8_t* data = nullptr;
        const size_t got = source.fetch(offset + done, n - done, &data);
        if (got == 0 || !data)
            return false;
        // A fetch may answer more than was asked; only the missing n - done bytes are copied.
        const size_t take = got < n - done ? got : n - done;
        std::memcpy(out + done, data, take);
        done += take;
    }
    return done == n;
}

bool sc_has(sc_source_c& source, uint64_t offset)
{
    uint8_t b;
    return sc_copy_at(source, offset, &b, 1);
}

// Only the byte at length - 1 is probed; length == 0 is tested first, so length - 1 cannot wrap.
// For length 100 the probe reads offset 99.
sc_verdict_e sc_finish(sc_source_c& source, uint64_t length, uint64_t max_size, sc_match_s* out)
{
    if (length == 0 || length > max_size || !sc_has(source, length - 1))
        return SC_UNKNOWN_END;
    if (out)
        out->length = length;
    return SC_EXACT;
}

// A null out is ignored. The field is zeroed first, and at most its size minus one bytes are
// copied, so the text stays terminated and a longer type is cut.
void sc_set_type(sc_match_s* out, const char* type)
{
    if (!out)
        return;
    std::memset(out->type, 0, sizeof out->type);
    std::strncpy(out->type, type, sizeof out->type - 1);
}

uint64_t sc_find(sc_source_c& source, uint64_t from, uint64_t limit, const void* needle, size_t needle_size)
{
    const uint8_t* pattern = static_cast<const uint8_t*>(needle);
    // An empty needle, or one over 64 bytes, finds nothing.
    if (needle_size == 0 || needle_size > 64)
        return UINT64_MAX;
    constexpr size_t chunk = 1 << 16;
    uint64_t pos = from;
    while (pos < limit && limit - pos >= needle_size) {
        const uint8_t* data = nullptr;
        // Each fetch asks for at most 64 KiB and never past limit; an answer shorter than the
        // needle ends the search.
        const size_t got = source.fetch(pos, size_t(std::min<uint64_t>(limit - pos, chunk)), &data);
        if (got < needle_size || !data)
            return UINT64_MAX;
        // Only starts whose whole needle lies in this chunk are tested; the last
        // needle_size - 1 bytes are tested again at the start of the next fetch.
        const size_t starts = got - needle_size + 1;
        size_t i = 0;
        while (i < starts) {
            // memchr jumps to the next byte equal to the needle's first byte, and memcmp confirms
            // the whole needle there.
            const void* hit = std::memchr(data + i, pattern[0], starts - i);
            if (!hit)
                break;
            i = size_t(static_cast<const uint8_t*>(hit) - data);
            if (std::memcmp(data + i, pattern, needle_size) == 0)
                return pos + i;
            ++i;
        }
        // Example: got 65536 and a 4-byte needle give 65533 starts, so the next fetch begins 65533
        // bytes on.
        pos += starts;
    }
    return UINT64_MAX;
}

uint32_t sc_crc32(uint32_t crc, const uint8_t* data, size_t n)
{
    // zlib's crc32 is the IEEE CRC used by PNG, xz, 7z and ZIP; it takes uInt lengths.
    while (n > 0) {
        // Lengths are fed in parts of at most 2^30 bytes so each fits zlib's uInt; the running crc
        // carries across parts, and callers chain calls the same way.
        const uInt part = n > (1u << 30) ? (1u << 30) : uInt(n);
        crc = uint32_t(::crc32(crc, data, part));
        data += part;
        n -= part;
    }
    return crc;
}

namespace {

// Each index is placed in the top byte of a bits-wide register and shifted left eight times,
// xoring poly whenever the top bit falls out. The T casts drop bits pushed past the width of 8-
// and 16-bit types.
template <typename T, T poly, int bits>
constexpr std::array<T, 256> msb_table()
{
    std::array<T, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        T r = T(T(i) << (bits - 8));
        for (int k = 0; k < 8; ++k)
            r = (r & (T(1) << (bits - 1))) ? T(T(r << 1) ^ poly) : T(r << 1);
        t[i] = r;
    }
    return t;
}

constexpr auto ogg_table = msb_table<uint32_t, 0x04C11DB7u, 32>();
constexpr auto crc8_table = msb_table<uint8_t, uint8_t(0x07), 8>();
constexpr auto crc16_table = msb_table<uint16_t, uint16_t(0x8005), 16>();

}  // namespace

uint32_t sc_crc32_ogg(uint32_t crc, const uint8_t* data, size_t n)
{
    // MSB-first update: the top byte of crc xored with the data byte selects the entry. No start
    // value or final inversion is applied here; the caller supplies and finishes them.
    for (size_t i = 0; i < n; ++i)
        crc = (crc << 8) ^ ogg_table[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

uint8_t sc_crc8_flac(uint8_t crc, const uint8_t* data, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        crc = crc8_table[crc ^ data[i]];
    return crc;
}

uint16_t sc_crc16_flac(uint16_t crc, const uint8_t* data, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        crc = uint16_t((crc << 8) ^ crc16_table[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

sc_check_fn sc_find_check(const char* name)
{
    struct entry_s {
        const char* name;
        sc_check_fn fn;
    };
    static constexpr entry_s table[] = {
        {"jpeg", sc_check_jpeg}, {"png", sc_check_png},     {"gif", sc_check_gif},   {"bmp", sc_check_bmp},
        {"psd", sc_check_psd},   {"tiff", sc_check_tiff},   {"riff", sc_check_riff}, {"heif", sc_check_heif},
        {"mp4", sc_check_mp4},   {"mkv", sc_check_mkv},     {"mp3", sc_check_mp3},   {"flac", sc_check_flac},
        {"ogg", sc_check_ogg},   {"zip", sc_check_zip},     {"rar", sc_check_rar},   {"7z", sc_check_7z},
        {"gz", sc_check_gz},     {"bz2", sc_check_bz2},     {"xz", sc_check_xz},     {"pdf", sc_check_pdf},
        {"ole2", sc_check_ole2}, {"sqlite", sc_check_sqlite}, {"rtf", sc_check_rtf}, {"html", sc_check_html},
        {"xml", sc_check_xml},   {"eml", sc_check_eml},     {"pe", sc_check_pe},     {"elf", sc_check_elf},
        // RIFF by the form a signature line names; the check still reads the form itself.
        {"wav", sc_check_riff},  {"avi", sc_check_riff},    {"webp", sc_check_riff},
    };
    if (!name)
        return nullptr;
    // Exact, case-sensitive match; the first entry with the name wins, and a null or unknown name
    // gives nullptr.
    for (const entry_s& e : table)
        if (std::strcmp(e.name, name) == 0)
            return e.fn;
    return nullptr;
}
