// SPDX-License-Identifier: GPL-3.0-or-later
// Structure checks of document and database formats: PDF, OLE2 compound files (Word,
// Excel, PowerPoint), SQLite, and the text formats RTF, HTML, XML and e-mail.
#include "lib/sc/checks/sc_check_util.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
bool is_space(uint8_t c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == 0; }

// True when the bytes at offset begin a cross-reference table ("xref") or an indirect
// object ("12 0 obj", a cross-reference stream).
bool pdf_xref_at(sc_source_c& source, uint64_t offset)
{
    uint8_t b[32] = {};
    const uint8_t* data = nullptr;
    const size_t got = source.fetch(offset, sizeof b, &data);
    if (got < 4 || !data)
        return false;
    std::memcpy(b, data, got);
    if (std::memcmp(b, "xref", 4) == 0)
        return true;
    size_t i = 0;
    while (i < got && is_digit(b[i]))
        ++i;
    if (i == 0 || i >= got || b[i] != ' ')
        return false;
    ++i;
    const size_t g = i;
    while (i < got && is_digit(b[i]))
        ++i;
    if (i == g || i >= got || b[i] != ' ')
        return false;
    return i + 4 <= got && std::memcmp(b + i + 1, "obj", 3) == 0;
}

// The number after the last "startxref" in the 64 bytes before an %%EOF at eof.
bool pdf_startxref(sc_source_c& source, uint64_t eof, uint64_t* offset)
{
    const uint64_t from = eof > 64 ? eof - 64 : 0;
    uint8_t b[64];
    if (!sc_copy_at(source, from, b, size_t(eof - from)))
        return false;
    const size_t n = size_t(eof - from);
    for (size_t i = n; i-- > 0;) {
        if (i + 9 <= n && std::memcmp(b + i, "startxref", 9) == 0) {
            size_t k = i + 9;
            while (k < n && is_space(b[k]))
                ++k;
            uint64_t v = 0;
            size_t digits = 0;
            while (k < n && is_digit(b[k]) && digits < 18) {
                v = v * 10 + (b[k] - '0');
                ++k;
                ++digits;
            }
            if (digits == 0)
                return false;
            *offset = v;
            return true;
        }
    }
    return false;
}

}  // namespace

// PDF: "%PDF-1.x" and the last "%%EOF" that still belongs to the file. An incremental
// update (or the second part of a linearized file) follows an %%EOF with a new body, and
// its own %%EOF has a startxref that points at a cross-reference section inside the file;
// the search stops at the next "%PDF-" header or when nothing after an %%EOF looks like
// PDF. The end includes the end-of-line after %%EOF.
sc_verdict_e sc_check_pdf(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    uint8_t h[8];
    if (!sc_copy_at(source, 0, h, 8) || std::memcmp(h, "%PDF-", 5) != 0 || !is_digit(h[5]) || h[6] != '.' || !is_digit(h[7]))
        return SC_REJECT;
    uint64_t end = 0;
    uint64_t from = 8;
    for (uint32_t step = 0; step < 4096; ++step) {
        const uint64_t eof = sc_find(source, from, max_size, "%%EOF", 5);
        const uint64_t next_pdf = sc_find(source, from, eof == UINT64_MAX ? max_size : eof, "%PDF-", 5);
        if (eof == UINT64_MAX || next_pdf != UINT64_MAX)
            break;
        uint64_t xref = 0;
        const bool referenced = pdf_startxref(source, eof, &xref) && xref < eof && pdf_xref_at(source, xref);
        if (end != 0 && !referenced)
            break;
        uint64_t stop = eof + 5;
        uint8_t eol[2] = {};
        const size_t got = sc_copy_at(source, stop, eol, 2) ? 2 : (sc_copy_at(source, stop, eol, 1) ? 1 : 0);
        if (got >= 1 && eol[0] == '\r')
            stop += (got == 2 && eol[1] == '\n') ? 2 : 1;
        else if (got >= 1 && eol[0] == '\n')
            stop += 1;
        end = stop;
        from = stop;
        // An update starts with an object, a comment or a cross-reference section.
        uint8_t next;
        uint64_t look = stop;
        for (int k = 0; k < 16 && sc_copy_at(source, look, &next, 1) && (next == '\r' || next == '\n' || next == ' '); ++k)
            ++look;
        if (!sc_copy_at(source, look, &next, 1) || !(is_digit(next) || next == 'x' || next == '%'))
            break;
    }
    if (end == 0)
        return SC_UNKNOWN_END;
    return sc_finish(source, end, max_size, out);
}

namespace {

constexpr uint32_t ole_free = 0xFFFFFFFF;
constexpr uint32_t ole_end_of_chain = 0xFFFFFFFE;

struct ole_s {
    sc_source_c* source = nullptr;
    uint32_t sector_size = 0;
    uint32_t fat_sectors = 0;
    uint32_t difat_first = 0;
    uint32_t difat_count = 0;
    uint8_t header[512] = {};
    std::vector<uint32_t> difat_chain;  // DIFAT sector numbers read so far, from difat_first

    // Widened first: sector 0xFFFFFFFF (free) must not wrap to the header at offset 0.
    uint64_t sector_offset(uint32_t sector) const { return (uint64_t(sector) + 1) * sector_size; }

    // The i-th FAT sector's number from the DIFAT (109 in the header, the rest chained).
    bool fat_sector(uint32_t i, uint32_t* sector)
    {
        byte_reader_c hr(header, 512);
        if (i < 109) {
            *sector = hr.le32(0x4C + i * 4);
            return true;
        }
        i -= 109;
        const uint32_t per = sector_size / 4 - 1;
        const uint32_t hops = i / per;
        if (hops >= difat_count)
            return false;
        // The chain is walked once: every FAT sector's lookup would otherwise walk it again
        // from its start, and a crafted header (many FAT sectors, a long chain) would make
        // that billions of reads. Its length is capped by difat_count and by the FAT sector
        // count (at most 2^20 FAT sectors, so a few thousand DIFAT sectors).
        if (difat_chain.empty())
            difat_chain.push_back(difat_first);
        while (difat_chain.size() <= hops) {
            uint8_t b[4];
            if (!sc_copy_at(*source, sector_offset(difat_chain.back()) + uint64_t(per) * 4, b, 4))
                return false;
            difat_chain.push_back(byte_reader_c(b, 4).le32(0));
        }
        const uint32_t current = difat_chain[hops];
        uint8_t b[4];
        if (!sc_copy_at(*source, sector_offset(current) + uint64_t(i % per) * 4, b, 4))
            return false;
        *sector = byte_reader_c(b, 4).le32(0);
        return true;
    }

    bool next(uint32_t sector, uint32_t* result)
    {
        const uint32_t per = sector_size / 4;
        uint32_t fs = 0;
        if (sector / per >= fat_sectors || !fat_sector(sector / per, &fs) || fs >= 0xFFFFFFFA)
            return false;
        uint8_t b[4];
        if (!sc_copy_at(*source, sector_offset(fs) + uint64_t(sector % per) * 4, b, 4))
            return false;
        *result = byte_reader_c(b, 4).le32(0);
        return true;
    }
};

bool utf16_equals(const uint8_t* name, uint16_t name_bytes, const char* ascii)
{
    const size_t n = std::strlen(ascii);
    if (name_bytes != (n + 1) * 2)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (name[i * 2] != uint8_t(ascii[i]) || name[i * 2 + 1] != 0)
            return false;
    return true;
}

}  // namespace

// OLE2 compound file (MS-CFB): the header gives the sector size and the FAT sectors (through
// the DIFAT); the file ends after the highest sector the FAT marks as used. The directory's
// stream names tell a Word, Excel or PowerPoint file (and an installer database) apart.
sc_verdict_e sc_check_ole2(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    static constexpr uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    ole_s ole;
    ole.source = &source;
    if (!sc_copy_at(source, 0, ole.header, 512) || std::memcmp(ole.header, signature, 8) != 0)
        return SC_REJECT;
    byte_reader_c r(ole.header, 512);
    const uint16_t major = r.le16(0x1A), byte_order = r.le16(0x1C), shift = r.le16(0x1E), mini_shift = r.le16(0x20);
    if (byte_order != 0xFFFE || mini_shift != 6 || !((major == 3 && shift == 9) || (major == 4 && shift == 12)))
        return SC_REJECT;
    ole.sector_size = 1u << shift;
    ole.fat_sectors = r.le32(0x2C);
    const uint32_t directory_first = r.le32(0x30);
    ole.difat_first = r.le32(0x44);
    ole.difat_count = r.le32(0x48);
    if (ole.fat_sectors == 0 || ole.fat_sectors > (1u << 20) || ole.difat_count > (1u << 20))
        return SC_REJECT;
    if (ole.fat_sectors > 109 && ole.difat_count == 0)
        return SC_REJECT;
    // The highest used sector: FAT entries scanned from the last FAT sector down.
    const uint32_t per = ole.sector_size / 4;
    int64_t last_used = -1;
    for (uint32_t i = ole.fat_sectors; i-- > 0 && last_used < 0;) {
        uint32_t fs = 0;
        if (!ole.fat_sector(i, &fs) || fs >= 0xFFFFFFFA)
            return SC_UNKNOWN_END;
        if (ole.sector_offset(fs) > max_size)
            return SC_UNKNOWN_END;
        uint8_t buf[4096];
        if (!sc_copy_at(source, ole.sector_offset(fs), buf, ole.sector_size))
            return SC_UNKNOWN_END;
        byte_reader_c fr(buf, ole.sector_size);
        for (uint32_t k = per; k-- > 0;)
            if (fr.le32(k * 4) != ole_free) {
                last_used = int64_t(i) * per + k;
                break;
            }
    }
    if (last_used < 0)
        return SC_REJECT;
    // The stream names in the root storage's directory (first few directory sectors).
    bool word = false, excel = false, powerpoint = false;
    uint32_t sector = directory_first;
    for (uint32_t hop = 0; hop < 64 && sector < ole_end_of_chain - 4; ++hop) {
        uint8_t buf[4096];
        if (!sc_copy_at(source, ole.sector_offset(sector), buf, ole.sector_size))
            break;
        for (uint32_t e = 0; e < ole.sector_size / 128; ++e) {
            const uint8_t* entry = buf + e * 128;
            const uint16_t name_bytes = byte_reader_c(entry, 128).le16(64);
            if (name_bytes > 64)
                continue;
            word = word || utf16_equals(entry, name_bytes, "WordDocument");
            excel = excel || utf16_equals(entry, name_bytes, "Workbook") || utf16_equals(entry, name_bytes, "Book");
            powerpoint = powerpoint || utf16_equals(entry, name_bytes, "PowerPoint Document");
        }
        if (!ole.next(sector, &sector))
            break;
    }
    if (word)
        sc_set_type(out, "doc");
    else if (excel)
        sc_set_type(out, "xls");
    else if (powerpoint)
        sc_set_type(out, "ppt");
    return sc_finish(source, ole.sector_offset(uint32_t(last_used)) + ole.sector_size, max_size, out);
}

// SQLite 3: the database header's page size times its page count, when the count is
// valid (its version-valid-for number equals the change counter, as SQLite 3.7.0 and later
// write it).
sc_verdict_e sc_check_sqlite(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    uint8_t h[100];
    if (!sc_copy_at(source, 0, h, 100) || std::memcmp(h, "SQLite format 3\0", 16) != 0)
        return SC_REJECT;
    byte_reader_c r(h, 100);
    uint32_t page_size = r.be16(16);
    if (page_size == 1)
        page_size = 65536;
    if (page_size < 512 || (page_size & (page_size - 1)))
        return SC_REJECT;
    if (h[18] < 1 || h[18] > 2 || h[19] < 1 || h[19] > 2 || h[21] != 64 || h[22] != 32 || h[23] != 32)
        return SC_REJECT;
    const uint32_t pages = r.be32(28);
    if (pages == 0 || r.be32(24) != r.be32(92))
        return SC_UNKNOWN_END;
    return sc_finish(source, uint64_t(page_size) * pages, max_size, out);
}

namespace {

// Bytes that may appear in a text file (7-bit printable, whitespace, and UTF-8/Latin
// letters); NUL and other control characters end a text run.
bool text_byte(uint8_t c) { return c >= 0x20 ? c != 0x7F : (c == '\t' || c == '\n' || c == '\r' || c == '\f'); }

// The offset where the text starting at `from` stops (a non-text byte or the source's end),
// bounded by limit.
uint64_t text_run_end(sc_source_c& source, uint64_t from, uint64_t limit)
{
    uint64_t pos = from;
    while (pos < limit) {
        const uint8_t* data = nullptr;
        const size_t got = source.fetch(pos, size_t(std::min<uint64_t>(1 << 16, limit - pos)), &data);
        if (got == 0 || !data)
            return pos;
        for (size_t i = 0; i < got; ++i)
            if (!text_byte(data[i]))
                return pos + i;
        pos += got;
    }
    return limit;
}

// Case-insensitive search for an ASCII tag in [from, limit); the last occurrence, or UINT64_MAX.
uint64_t find_last_tag(sc_source_c& source, uint64_t from, uint64_t limit, const char* tag)
{
    const size_t n = std::strlen(tag);
    uint64_t last = UINT64_MAX;
    uint64_t pos = from;
    while (pos < limit) {
        const uint8_t* data = nullptr;
        const size_t got = source.fetch(pos, size_t(std::min<uint64_t>(1 << 16, limit - pos)), &data);
        if (got < n || !data)
            break;
        const size_t starts = got - n + 1;
        for (size_t i = 0; i < starts; ++i) {
            if (data[i] != '<')
                continue;
            size_t k = 0;
            while (k < n && std::tolower(data[i + k]) == std::tolower(uint8_t(tag[k])))
                ++k;
            if (k == n)
                last = pos + i;
        }
        if (pos + got >= limit)
            break;
        pos += starts;
    }
    return last;
}

// After a closing tag at end: one end-of-line (LF or CR LF) belongs to the file.
uint64_t with_newline(sc_source_c& source, uint64_t end)
{
    uint8_t b[2];
    if (sc_copy_at(source, end, b, 1) && b[0] == '\n')
        return end + 1;
    if (sc_copy_at(source, end, b, 2) && b[0] == '\r' && b[1] == '\n')
        return end + 2;
    return end;
}

bool starts_with_ci(const uint8_t* data, size_t n, const char* prefix)
{
    const size_t k = std::strlen(prefix);
    if (n < k)
        return false;
    for (size_t i = 0; i < k; ++i)
        if (std::tolower(data[i]) != std::tolower(uint8_t(prefix[i])))
            return false;
    return true;
}

// Case-insensitive search for the first of the ASCII texts starting at or after `from`
// before `limit`; limit when none is there.
uint64_t find_first_ci(sc_source_c& source, uint64_t from, uint64_t limit, const char* const* texts, size_t count)
{
    uint64_t pos = from;
    while (pos < limit) {
        const uint8_t* data = nullptr;
        const size_t got = source.fetch(pos, size_t(std::min<uint64_t>(1 << 16, limit - pos)), &data);
        if (got == 0 || !data)
            return limit;
        size_t longest = 0;
        for (size_t t = 0; t < count; ++t)
            longest = std::max(longest, std::strlen(texts[t]));
        const bool last_chunk = pos + got >= limit;
        const size_t starts = last_chunk ? got : (got > longest ? got - longest + 1 : 0);
        if (starts == 0)
            return limit;
        for (size_t i = 0; i < starts; ++i) {
            if (data[i] != '<')
                continue;
            for (size_t t = 0; t < count; ++t)
                if (starts_with_ci(data + i, got - i, texts[t]))
                    return pos + i;
        }
        pos += starts;
    }
    return limit;
}

// A text document whose last closing tag `close` ends it, looked for in the run of text
// from the start up to the next document's opening (one of `openings`); SC_UNKNOWN_END
// when there is none.
sc_verdict_e text_until_tag(sc_source_c& source, uint64_t max_size, sc_match_s* out, const char* close,
                            const char* const* openings, size_t opening_count)
{
    const uint64_t run = text_run_end(source, 0, max_size);
    const uint64_t next = find_first_ci(source, 1, run, openings, opening_count);
    const uint64_t tag = find_last_tag(source, 0, next, close);
    if (tag == UINT64_MAX)
        return SC_UNKNOWN_END;
    return sc_finish(source, with_newline(source, tag + std::strlen(close)), max_size, out);
}

}  // namespace

// RTF: "{\rtf", then groups; the file ends where the outermost group closes. Braces
// escaped as \{ and \} and binary runs (\binN) do not count.
sc_verdict_e sc_check_rtf(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    uint8_t h[6];
    if (!sc_copy_at(source, 0, h, 6) || std::memcmp(h, "{\\rtf", 5) != 0)
        return SC_REJECT;
    int64_t depth = 0;
    bool escape = false;
    uint64_t pos = 0;
    while (pos < max_size) {
        const uint8_t* data = nullptr;
        const size_t got = source.fetch(pos, size_t(std::min<uint64_t>(1 << 16, max_size - pos)), &data);
        if (got == 0 || !data)
            return SC_UNKNOWN_END;
        for (size_t i = 0; i < got; ++i) {
            const uint8_t c = data[i];
            if (c == 0)
                return SC_UNKNOWN_END;
            if (escape) {
                escape = false;
                continue;
            }
            if (c == '\\')
                escape = true;
            else if (c == '{')
                ++depth;
            else if (c == '}' && --depth == 0)
                return sc_finish(source, with_newline(source, pos + i + 1), max_size, out);
        }
        pos += got;
    }
    return SC_UNKNOWN_END;
}

// HTML: a document type or <html> start; it ends after the last </html> in its text.
sc_verdict_e sc_check_html(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    uint8_t h[16];
    const uint8_t* data = nullptr;
    const size_t got = source.fetch(0, sizeof h, &data);
    if (got < 5 || !data)
        return SC_REJECT;
    std::memcpy(h, data, got);
    size_t skip = (got >= 3 && h[0] == 0xEF && h[1] == 0xBB && h[2] == 0xBF) ? 3 : 0;
    // The next document starts with the same opening as this one.
    const char* openings[1] = {};
    if (starts_with_ci(h + skip, got - skip, "<!doctype html"))
        openings[0] = "<!doctype html";
    else if (starts_with_ci(h + skip, got - skip, "<html"))
        openings[0] = "<html";
    else
        return SC_REJECT;
    return text_until_tag(source, max_size, out, "</html>", openings, 1);
}

// XML: "<?xml " with a version; it ends after the root element's closing tag.
sc_verdict_e sc_check_xml(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    uint8_t h[256];
    const uint8_t* data = nullptr;
    const size_t got = source.fetch(0, sizeof h, &data);
    if (got < 16 || !data)
        return SC_REJECT;
    std::memcpy(h, data, got);
    if (std::memcmp(h, "<?xml", 5) != 0 || !is_space(h[5]))
        return SC_REJECT;
    size_t pos = 5;
    // Past the declaration, comments, processing instructions and the doctype to the root tag.
    for (int step = 0; step < 64 && pos < got; ++step) {
        const void* lt = std::memchr(h + pos, '<', got - pos);
        if (!lt)
            return SC_UNKNOWN_END;
        pos = size_t(static_cast<const uint8_t*>(lt) - h) + 1;
        if (pos < got && (h[pos] == '?' || h[pos] == '!'))
            continue;
        char close[72] = "</";
        size_t n = 0;
        while (pos + n < got && n < 64 && (std::isalnum(h[pos + n]) || h[pos + n] == ':' || h[pos + n] == '_' ||
                                            h[pos + n] == '-' || h[pos + n] == '.'))
            ++n;
        if (n == 0 || pos + n >= got || n >= 64)
            return SC_UNKNOWN_END;
        std::memcpy(close + 2, h + pos, n);
        close[2 + n] = '>';
        static constexpr const char* openings[] = {"<?xml "};
        return text_until_tag(source, max_size, out, close, openings, 1);
    }
    return SC_UNKNOWN_END;
}

// E-mail (RFC 5322): header lines "Name: value" from the first byte. A MIME multipart
// message ends after its closing boundary; other messages have no end mark.
sc_verdict_e sc_check_eml(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    uint8_t h[4096];
    const uint8_t* data = nullptr;
    const size_t got = source.fetch(0, sizeof h, &data);
    if (got < 16 || !data)
        return SC_REJECT;
    std::memcpy(h, data, got);
    // The first line must be a header field: a name of printable characters and a colon.
    size_t i = 0;
    while (i < got && i < 64 && h[i] > 0x20 && h[i] < 0x7F && h[i] != ':')
        ++i;
    if (i == 0 || i >= got || h[i] != ':')
        return SC_REJECT;
    const uint64_t run = text_run_end(source, 0, max_size);
    // The boundary parameter in the headers (the text before the first blank line).
    size_t header_end = got;
    for (size_t k = 0; k + 1 < got; ++k)
        if ((h[k] == '\n' && h[k + 1] == '\n') || (k + 3 < got && std::memcmp(h + k, "\r\n\r\n", 4) == 0)) {
            header_end = k;
            break;
        }
    for (size_t k = 0; k + 9 < header_end; ++k) {
        if (!starts_with_ci(h + k, header_end - k, "boundary="))
            continue;
        size_t b = k + 9;
        const bool quoted = b < header_end && h[b] == '"';
        if (quoted)
            ++b;
        char close[80] = "--";
        size_t n = 0;
        while (b + n < header_end && n < 70 && h[b + n] != '"' && h[b + n] != '\r' && h[b + n] != '\n' &&
               (quoted || (h[b + n] != ';' && h[b + n] != ' ')))
            ++n;
        if (n == 0)
            break;
        std::memcpy(close + 2, h + b, n);
        std::memcpy(close + 2 + n, "--", 3);
        const uint64_t at = sc_find(source, header_end, run, close, 2 + n + 2);
        if (at == UINT64_MAX)
            return SC_UNKNOWN_END;
        return sc_finish(source, with_newline(source, at + 2 + n + 2), max_size, out);
    }
    return SC_UNKNOWN_END;
}
