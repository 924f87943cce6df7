// SPDX-License-Identifier: GPL-3.0-or-later
// What a file says about itself (see content_meta.h).
#include "formats/media/content_meta.h"

#include "formats/byte_reader.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <ctime>

namespace {

// Caps each IFD walk at this many entries, whatever count the file claims, so a corrupt count
// costs bounded work.
constexpr int max_ifd_entries = 1024;
// Caps the boxes mp4_meta looks at; the top level and the inside of `moov` count together, since
// both use one loop.
constexpr int max_boxes = 4096;
// Caps both the ID3v2 frames and the Vorbis comment entries walked.
constexpr int max_frames = 1024;

// Encodes one code point as UTF-8, for example U+00E9 becomes 0xC3 0xA9 (0xC0|3, then 0x80|0x29).
void append_utf8(std::string* out, uint32_t c)
{
    // Drops C0 controls, DEL, C1 controls (0x80 to 0x9F), surrogates and values above U+10FFFF, so
    // the output never holds these.
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || (c >= 0xd800 && c < 0xe000) || c > 0x10ffff)
        return;  // control characters and lone surrogates are dropped
    if (c < 0x80) {
        out->push_back(char(c));
    } else if (c < 0x800) {
        out->push_back(char(0xc0 | (c >> 6)));
        out->push_back(char(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out->push_back(char(0xe0 | (c >> 12)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3f)));
        out->push_back(char(0x80 | (c & 0x3f)));
    } else {
        out->push_back(char(0xf0 | (c >> 18)));
        out->push_back(char(0x80 | ((c >> 12) & 0x3f)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3f)));
        out->push_back(char(0x80 | (c & 0x3f)));
    }
}

// Trims spaces at both ends and cuts to max_meta_text bytes on a character boundary.
std::string finish(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    // Leading spaces are counted and erased in one call rather than popped one at a time from the
    // front.
    size_t start = 0;
    while (start < s.size() && s[start] == ' ')
        ++start;
    s.erase(0, start);
    if (s.size() > max_meta_text) {
        size_t cut = max_meta_text;
        // s[cut] is in range because the size is above max_meta_text; backing up over continuation
        // bytes (10xxxxxx) drops a character split by the cut whole, so the result stays valid
        // UTF-8.
        while (cut > 0 && (uint8_t(s[cut]) & 0xc0) == 0x80)
            --cut;
        s.resize(cut);
    }
    return s;
}

// Each byte is taken as the code point of the same value; bytes 0x80 to 0x9F are then dropped as
// C1 controls.
std::string from_latin1(std::span<const uint8_t> b)
{
    std::string s;
    for (uint8_t c : b) {
        if (c == 0)
            break;
        append_utf8(&s, c);
    }
    return finish(s);
}

std::string from_utf8(std::span<const uint8_t> b)
{
    std::string s;
    for (size_t i = 0; i < b.size();) {
        const uint8_t c = b[i];
        if (c == 0)
            break;
        // n is the number of continuation bytes the lead byte announces; a stray continuation byte
        // or 0xF8 and above gives -1 and is skipped alone.
        int n = c < 0x80 ? 0 : (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : -1;
        if (n < 0 || i + size_t(n) >= b.size() + (n == 0 ? 1 : 0)) {
            ++i;
            continue;
        }
        // 0x3f >> n keeps the lead byte's payload bits: 5 for n=1, 4 for n=2, 3 for n=3. For
        // example, C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
        uint32_t cp = n == 0 ? c : c & (0x3f >> n);
        bool good = true;
        for (int k = 1; k <= n; ++k) {
            if (i + size_t(k) >= b.size() || (b[i + size_t(k)] & 0xc0) != 0x80) {
                good = false;
                break;
            }
            cp = cp << 6 | (b[i + size_t(k)] & 0x3f);
        }
        // Overlong forms, such as C0 80 for NUL, are rejected by checking each length's smallest
        // code point.
        if (good && !(n == 1 && cp < 0x80) && !(n == 2 && cp < 0x800) && !(n == 3 && cp < 0x10000))
            append_utf8(&s, cp);
        // After a bad sequence only the lead byte is skipped, so a valid character that follows it
        // is still decoded.
        i += good ? size_t(n) + 1 : 1;
    }
    return finish(s);
}

std::string from_utf16(std::span<const uint8_t> b, bool big)
{
    std::string s;
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        // The same loop reads either byte order; `big` only picks which byte of each pair is high.
        uint32_t u = big ? (uint32_t(b[i]) << 8 | b[i + 1]) : (uint32_t(b[i + 1]) << 8 | b[i]);
        if (u == 0)
            break;
        if (u >= 0xd800 && u < 0xdc00 && i + 3 < b.size()) {
            const uint32_t l = big ? (uint32_t(b[i + 2]) << 8 | b[i + 3]) : (uint32_t(b[i + 3]) << 8 | b[i + 2]);
            if (l >= 0xdc00 && l < 0xe000) {
                // A high and low surrogate pair joins into one code point, for example D83D DE00
                // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired surrogate reaches
                // append_utf8 and is dropped there.
                u = 0x10000 + ((u - 0xd800) << 10) + (l - 0xdc00);
                i += 2;
            }
        }
        append_utf8(&s, u);
    }
    return finish(s);
}

bool valid_date(int y, int mo, int d, int h, int mi, int s)
{
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A second of 60 is allowed for a leap second. Years outside 1970 to 2099 fail, so an unset
    // camera clock's zero date never gets through.
    if (y < 1970 || y > 2099 || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 60 || h < 0 || mi < 0 || s < 0)
        return false;
    if (d > days[mo - 1])
        return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return !(mo == 2 && d == 29 && !leap);
}

// "YYYY:MM:DD HH:MM:SS" (EXIF); '-' and 'T' accepted as separators too.
bool parse_date(std::span<const uint8_t> b, content_meta_s* out)
{
    // Fields are read at fixed offsets; the separator bytes at 4, 7, 10, 13 and 16 are not
    // inspected at all.
    if (b.size() < 19)
        return false;
    int v[6] = {};
    const size_t at[6] = {0, 5, 8, 11, 14, 17};
    const size_t width[6] = {4, 2, 2, 2, 2, 2};
    for (int f = 0; f < 6; ++f) {
        for (size_t k = 0; k < width[f]; ++k) {
            const uint8_t c = b[at[f] + k];
            if (c < '0' || c > '9')
                return false;
            v[f] = v[f] * 10 + (c - '0');
        }
    }
    // out is written only for a valid date, so a failed parse leaves an earlier result untouched;
    // tiff_meta's fallback to DateTime depends on that.
    if (!valid_date(v[0], v[1], v[2], v[3], v[4], v[5]))
        return false;
    out->year = v[0];
    out->month = v[1];
    out->day = v[2];
    out->hour = v[3];
    out->minute = v[4];
    out->second = v[5];
    return true;
}

bool set_unix_time(int64_t t, content_meta_s* out)
{
    // Non-positive times and times past 4102444799 are refused before gmtime_r, keeping the year
    // within what valid_date accepts.
    if (t <= 0 || t > int64_t(4102444799))  // up to the end of 2099
        return false;
    const time_t tt = time_t(t);
    struct tm tm {};
    // gmtime_r gives UTC and is thread-safe, unlike gmtime, which shares a static buffer.
    if (gmtime_r(&tt, &tm) == nullptr)
        return false;
    if (!valid_date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec))
        return false;
    out->year = tm.tm_year + 1900;
    out->month = tm.tm_mon + 1;
    out->day = tm.tm_mday;
    out->hour = tm.tm_hour;
    out->minute = tm.tm_min;
    out->second = tm.tm_sec;
    return true;
}

// ------------------------------------------------------------------ TIFF / EXIF

class tiff_c {
public:
    explicit tiff_c(std::span<const uint8_t> b) : r_(b)
    {
        if (b.size() < 8)
            return;
        if (b[0] == 'I' && b[1] == 'I')
            little_ = true;
        else if (b[0] == 'M' && b[1] == 'M')
            little_ = false;
        else
            return;
        // Both byte orders put the magic number 42 at offset 2; u16 reads it in the order just
        // chosen.
        valid_ = u16(2) == 42 && r_.ok();
    }
    bool valid() const { return valid_; }
    uint16_t u16(size_t at) const { return little_ ? r_.le16(at) : r_.be16(at); }
    uint32_t u32(size_t at) const { return little_ ? r_.le32(at) : r_.be32(at); }

    // The bytes of an ASCII entry (type 2) or an empty span.
    std::span<const uint8_t> ascii(size_t entry) const
    {
        // An IFD entry is tag (2), type (2), count (4), then a value or offset (4); only type 2,
        // ASCII, is returned.
        if (u16(entry + 2) != 2)
            return {};
        const uint32_t count = u32(entry + 4);
        // Values of 4 bytes or fewer sit inline in the entry's last field; longer ones are at an
        // offset from the TIFF header.
        if (count <= 4)
            return r_.has(entry + 8, count) ? r_.bytes().subspan(entry + 8, count) : std::span<const uint8_t>();
        const uint32_t at = u32(entry + 8);
        return r_.has(at, count) ? r_.bytes().subspan(at, count) : std::span<const uint8_t>();
    }

    // Calls visit(tag, entry offset) for each entry of the IFD at `at`.
    template <typename F>
    void ifd(uint32_t at, F visit) const
    {
        if (!r_.has(at, 2))
            return;
        // The 16-bit count is followed by 12-byte entries; the walk stops at the first entry past
        // the buffer.
        const uint16_t n = u16(at);
        for (int i = 0; i < n && i < max_ifd_entries; ++i) {
            const size_t entry = size_t(at) + 2 + 12 * size_t(i);
            if (!r_.has(entry, 12))
                return;
            visit(u16(entry), entry);
        }
    }

    const byte_reader_c& reader() const { return r_; }

private:
    byte_reader_c r_;
    bool little_ = true;
    bool valid_ = false;
};

// Only the first IFD, at the offset stored at byte 4, and the EXIF sub-IFD are read; offsets are
// relative to the start of b, so b must begin at the TIFF header.
bool tiff_meta(std::span<const uint8_t> b, content_meta_s* out)
{
    const tiff_c t(b);
    if (!t.valid())
        return false;
    uint32_t exif_ifd = 0;
    std::span<const uint8_t> model, date_time, original;
    // 0x0110 is Model, 0x0132 DateTime and 0x8769 the pointer to the EXIF IFD. A repeated tag
    // overwrites the earlier one.
    t.ifd(t.u32(4), [&](uint16_t tag, size_t entry) {
        if (tag == 0x0110)
            model = t.ascii(entry);
        else if (tag == 0x0132)
            date_time = t.ascii(entry);
        else if (tag == 0x8769)
            exif_ifd = t.u32(entry + 8);
    });
    if (exif_ifd != 0) {
        t.ifd(exif_ifd, [&](uint16_t tag, size_t entry) {
            if (tag == 0x9003)
                original = t.ascii(entry);
        });
    }
    if (!parse_date(original, out))
        parse_date(date_time, out);
    out->label = from_latin1(model);
    return !out->empty();
}

// ------------------------------------------------------------------ ID3 and Vorbis comments

std::string id3_text(std::span<const uint8_t> f)
{
    if (f.empty())
        return {};
    // ID3 text encodings: 0 Latin-1, 1 UTF-16 with a BOM, 2 UTF-16BE, 3 UTF-8.
    const uint8_t enc = f[0];
    std::span<const uint8_t> t = f.subspan(1);
    switch (enc) {
    case 0: return from_latin1(t);
    case 1:
        if (t.size() >= 2 && t[0] == 0xFF && t[1] == 0xFE)
            return from_utf16(t.subspan(2), false);
        if (t.size() >= 2 && t[0] == 0xFE && t[1] == 0xFF)
            return from_utf16(t.subspan(2), true);
        // Encoding 1 without a BOM is read as little-endian.
        return from_utf16(t, false);
    case 2: return from_utf16(t, true);
    case 3: return from_utf8(t);
    default: return {};
    }
}

uint32_t syncsafe(const byte_reader_c& r, size_t at)
{
    const uint32_t v = r.be32(at);
    // Each byte contributes its low 7 bits, for example 00 00 02 01 gives 1 | 2 << 7 = 257.
    return (v & 0x7f) | ((v >> 8) & 0x7f) << 7 | ((v >> 16) & 0x7f) << 14 | ((v >> 24) & 0x7f) << 21;
}

bool id3v2(std::span<const uint8_t> head, std::string* artist, std::string* title)
{
    const byte_reader_c r(head);
    if (head.size() < 10 || std::memcmp(head.data(), "ID3", 3) != 0)
        return false;
    const uint8_t major = head[3];
    if (major < 2 || major > 4)
        return false;
    // The tag's end is clamped to the bytes given, so frames that fit in a truncated head are
    // still read.
    const size_t end = std::min<size_t>(head.size(), 10 + size_t(syncsafe(r, 6)));
    size_t at = 10;
    if ((head[5] & 0x40) && major >= 3) {  // extended header
        // A v2.4 extended header size counts itself, while a v2.3 size leaves out its own 4 bytes,
        // hence the + 4.
        const uint32_t ext = major == 4 ? syncsafe(r, 10) : r.be32(10) + 4;
        if (!r.ok() || ext > end)
            return false;
        at += ext;
    }
    const size_t id_len = major == 2 ? 3 : 4;
    // v2.2 frames have a 3-byte id and a 3-byte size; v2.3 and v2.4 frames have a 4-byte id,
    // 4-byte size and 2 flag bytes.
    const size_t hdr = major == 2 ? 6 : 10;
    for (int n = 0; n < max_frames && at + hdr <= end; ++n) {
        if (head[at] == 0)
            break;  // padding
        uint32_t size;
        if (major == 2)
            size = uint32_t(head[at + 3]) << 16 | uint32_t(head[at + 4]) << 8 | head[at + 5];
        else if (major == 3)
            size = r.be32(at + 4);
        else
            size = syncsafe(r, at + 4);
        // at + hdr <= end holds from the loop test, so this subtraction cannot wrap; a frame that
        // overruns the tag ends the walk.
        if (size > end - at - hdr)
            break;
        const std::string_view id(reinterpret_cast<const char*>(head.data() + at), id_len);
        const std::span<const uint8_t> body = head.subspan(at + hdr, size);
        // A later title or artist frame replaces an earlier one.
        if (id == "TIT2" || id == "TT2")
            *title = id3_text(body);
        else if (id == "TPE1" || id == "TP1")
            *artist = id3_text(body);
        at += hdr + size;
    }
    return !artist->empty() || !title->empty();
}

// A Vorbis comment block (little-endian lengths): vendor, then "KEY=value" entries.
bool vorbis_comments(std::span<const uint8_t> b, std::string* artist, std::string* title)
{
    const byte_reader_c r(b);
    size_t at = 0;
    const uint32_t vendor = r.le32(at);
    if (!r.ok() || vendor > b.size() - 4)
        return false;
    at = 4 + size_t(vendor);
    const uint32_t count = r.le32(at);
    if (!r.ok())
        return false;
    at += 4;
    for (uint32_t i = 0; i < count && i < uint32_t(max_frames); ++i) {
        const uint32_t length = r.le32(at);
        // A comment that overruns the block stops the walk; the ones read before it are kept.
        if (!r.ok() || length > b.size() - at - 4)
            break;
        const std::span<const uint8_t> c = b.subspan(at + 4, length);
        at += 4 + size_t(length);
        const auto key_is = [&](const char* key) {
            const size_t k = std::strlen(key);
            // c[k] must exist and be '=', so the value may be empty but the key must be followed
            // by '='.
            if (c.size() <= k || c[k] != '=')
                return false;
            for (size_t j = 0; j < k; ++j)
                if ((c[j] & 0xdf) != uint8_t(key[j]))
                    return false;
            return true;
        };
        if (key_is("TITLE"))
            *title = from_utf8(c.subspan(6));
        else if (key_is("ARTIST"))
            *artist = from_utf8(c.subspan(7));
    }
    return !artist->empty() || !title->empty();
}

const uint8_t* find(std::span<const uint8_t> b, std::string_view what, size_t from = 0)
{
    // A `from` too near the end to hold a match returns null rather than making an out-of-range
    // iterator.
    if (what.empty() || b.size() < what.size() || from > b.size() - what.size())
        return nullptr;
    const auto it = std::search(b.begin() + long(from), b.end(), what.begin(), what.end(),
                                [](uint8_t x, char y) { return x == uint8_t(y); });
    return it == b.end() ? nullptr : &*it;
}

// ------------------------------------------------------------------ PDF strings

std::string pdf_string(std::span<const uint8_t> b)
{
    size_t i = 0;
    while (i < b.size() && (b[i] == ' ' || b[i] == '\r' || b[i] == '\n' || b[i] == '\t'))
        ++i;
    if (i >= b.size())
        return {};
    std::string raw;
    if (b[i] == '(') {
        int depth = 1;
        // Raw bytes are capped at 4 * max_meta_text, enough for every byte to be a UTF-16 half.
        for (++i; i < b.size() && raw.size() < 4 * max_meta_text; ++i) {
            const uint8_t c = b[i];
            if (c == '\\' && i + 1 < b.size()) {
                const uint8_t e = b[++i];
                if (e >= '0' && e <= '7') {
                    int v = e - '0';
                    // An octal escape takes one to three digits; the value is masked to a byte,
                    // for example \351 becomes 0xE9.
                    for (int k = 0; k < 2 && i + 1 < b.size() && b[i + 1] >= '0' && b[i + 1] <= '7'; ++k)
                        v = v * 8 + (b[++i] - '0');
                    raw.push_back(char(v & 0xff));
                } else {
                    raw.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e == 'b' ? '\b'
                                  : e == 'f' ? '\f' : char(e));
                }
                continue;
            }
            if (c == '(')
                ++depth;
            // Unescaped parentheses nest, so "(a(b)c)" yields "a(b)c"; only the balancing ')' ends
            // the string.
            if (c == ')' && --depth == 0)
                break;
            raw.push_back(char(c));
        }
    } else if (b[i] == '<') {
        int nibble = -1;
        for (++i; i < b.size() && b[i] != '>' && raw.size() < 4 * max_meta_text; ++i) {
            const uint8_t c = b[i];
            // Characters that are not hex digits, such as whitespace, are skipped; an odd final
            // digit is dropped.
            int v = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
            if (v < 0)
                continue;
            if (nibble < 0) {
                nibble = v;
            } else {
                raw.push_back(char(nibble << 4 | v));
                nibble = -1;
            }
        }
    } else {
        return {};
    }
    const auto* p = reinterpret_cast<const uint8_t*>(raw.data());
    const std::span<const uint8_t> bytes(p, raw.size());
    // A leading FE FF marks UTF-16BE, for example <FEFF0041> decodes to "A"; without a BOM the
    // bytes are read as Latin-1.
    if (raw.size() >= 2 && p[0] == 0xFE && p[1] == 0xFF)
        return from_utf16(bytes.subspan(2), true);
    if (raw.size() >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return from_utf8(bytes.subspan(3));
    return from_latin1(bytes);
}

std::string dash_separated(const std::string& s)
{
    std::string out;
    for (char c : s) {
        // A run of separators becomes one dash and leading separators make none, for example "
        // Canon EOS  80D" becomes "Canon-EOS-80D".
        if (c == ' ' || c == '/' || c == '\\' || c == '_') {
            if (!out.empty() && out.back() != '-')
                out.push_back('-');
        } else {
            out.push_back(c);
        }
    }
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    return out;
}

}  // namespace

bool exif_meta(std::span<const uint8_t> head, content_meta_s* out)
{
    *out = content_meta_s();
    // A TIFF byte-order mark means the whole head is the TIFF structure, as in raw photo files.
    if (head.size() >= 4 && ((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M')))
        return tiff_meta(head, out);
    const byte_reader_c r(head);
    if (head.size() < 4 || head[0] != 0xFF || head[1] != 0xD8)
        return false;
    size_t at = 2;
    // Marker segments are walked from after SOI, at most 64 of them.
    for (int n = 0; n < 64 && r.has(at, 4); ++n) {
        if (head[at] != 0xFF)
            return false;
        const uint8_t m = head[at + 1];
        // 0xFF fill bytes before a marker are skipped one at a time.
        if (m == 0xFF) {
            ++at;
            continue;
        }
        // Start of scan or end of image means no APP1 EXIF came first.
        if (m == 0xDA || m == 0xD9)
            return false;
        // The segment length counts its own 2 bytes but not the marker, hence at += 2 + length
        // below.
        const uint16_t length = r.be16(at + 2);
        if (length < 2)
            return false;
        if (m == 0xE1 && length >= 8 && r.has(at + 4, 6) && std::memcmp(head.data() + at + 4, "Exif\0\0", 6) == 0) {
            // The TIFF header follows the marker (2), the length (2) and "Exif\0\0" (6), and the
            // length minus those last 8 is its size, clamped to the head.
            const size_t start = at + 10;
            const size_t size = std::min<size_t>(length - 8, head.size() - start);
            return tiff_meta(head.subspan(start, size), out);
        }
        at += 2 + size_t(length);
    }
    return false;
}

bool mp4_meta(const meta_read_fn& read, uint64_t size, content_meta_s* out)
{
    *out = content_meta_s();
    uint64_t at = 0;
    uint64_t end = size;
    bool in_moov = false;
    for (int n = 0; n < max_boxes && at < end && end - at >= 8; ++n) {
        uint8_t h[16];
        // Up to 16 bytes are read so that a 64-bit size fits; a short read fails the whole call.
        const size_t got = read(at, std::span<uint8_t>(h, std::min<uint64_t>(16, end - at)));
        if (got < 8)
            return false;
        const byte_reader_c r(h, got);
        uint64_t box = r.be32(0);
        uint64_t header = 8;
        // Size 1 means a 64-bit size follows the type; size 0 means the box runs to the current
        // end.
        if (box == 1) {
            if (got < 16)
                return false;
            box = r.be64(8);
            header = 16;
        } else if (box == 0) {
            box = end - at;
        }
        if (box < header || box > end - at)
            return false;
        const std::string_view type(reinterpret_cast<const char*>(h + 4), 4);
        // The first box must be a usual top-level type; this keeps other data from being taken as
        // boxes.
        if (n == 0 && type != "ftyp" && type != "moov" && type != "mdat" && type != "wide" && type != "free" &&
            type != "skip")
            return false;
        // Entering moov narrows `end` to moov's end and moves past its header, so the same loop
        // then walks moov's children.
        if (!in_moov && type == "moov") {
            in_moov = true;
            end = at + box;
            at += header;
            continue;
        }
        if (in_moov && type == "mvhd") {
            uint8_t v[12];
            const size_t vn = read(at + header, std::span<uint8_t>(v, std::min<uint64_t>(12, box - header)));
            const byte_reader_c vr(v, vn);
            const uint8_t version = vr.u8(0);
            // mvhd starts with a version byte and 3 flag bytes; creation time is 32 bits in
            // version 0 and 64 bits in version 1.
            const uint64_t created = version == 1 ? vr.be64(4) : vr.be32(4);
            if (!vr.ok())
                return false;
            // Seconds from 1904-01-01 to 1970-01-01; for example, created 3786912000 becomes
            // 1704067200, 2024-01-01 00:00:00 UTC.
            constexpr int64_t from_1904 = 2082844800;
            return created > uint64_t(from_1904) && set_unix_time(int64_t(created) - from_1904, out);
        }
        at += box;
    }
    return false;
}

bool audio_meta(std::span<const uint8_t> head, std::span<const uint8_t> tail, content_meta_s* out)
{
    *out = content_meta_s();
    std::string artist, title;
    if (!id3v2(head, &artist, &title)) {
        if (head.size() >= 8 && std::memcmp(head.data(), "fLaC", 4) == 0) {
            const byte_reader_c r(head);
            size_t at = 4;
            for (int n = 0; n < 128 && r.has(at, 4); ++n) {
                // A FLAC metadata block header has a last-block flag in bit 7, the type in the low
                // 7 bits and a 24-bit length; type 4 holds the Vorbis comments.
                const uint8_t kind = head[at] & 0x7f;
                const bool last = head[at] & 0x80;
                const uint32_t length = uint32_t(head[at + 1]) << 16 | uint32_t(head[at + 2]) << 8 | head[at + 3];
                if (length > head.size() - at - 4) {
                    // A comment block cut off by the head is still parsed; vorbis_comments keeps
                    // the entries that fit.
                    if (kind == 4)
                        vorbis_comments(head.subspan(at + 4), &artist, &title);
                    break;
                }
                if (kind == 4) {
                    vorbis_comments(head.subspan(at + 4, length), &artist, &title);
                    break;
                }
                if (last)
                    break;
                at += 4 + size_t(length);
            }
        } else if (head.size() >= 4 && std::memcmp(head.data(), "OggS", 4) == 0) {
            // Only the first 64 KiB are searched. The match skips the packet signature (7 or 8
            // bytes) to reach the vendor length.
            if (const uint8_t* v = find(head.first(std::min<size_t>(head.size(), 65536)), "\x03vorbis"))
                vorbis_comments(head.subspan(size_t(v - head.data()) + 7), &artist, &title);
            else if (const uint8_t* o = find(head.first(std::min<size_t>(head.size(), 65536)), "OpusTags"))
                vorbis_comments(head.subspan(size_t(o - head.data()) + 8), &artist, &title);
        }
    }
    // ID3v1 is only a fallback, used when nothing else gave an artist or title: "TAG", a 30-byte
    // title at 3 and a 30-byte artist at 33.
    if (artist.empty() && title.empty() && tail.size() >= 128 && std::memcmp(tail.data() + tail.size() - 128, "TAG", 3) == 0) {
        const std::span<const uint8_t> tag = tail.last(128);
        title = from_latin1(tag.subspan(3, 30));
        artist = from_latin1(tag.subspan(33, 30));
    }
    if (!artist.empty() && !title.empty())
        out->label = finish(artist + " - " + title);
    else
        out->label = artist.empty() ? title : artist;
    return !out->empty();
}

bool pdf_meta(std::span<const uint8_t> bytes, content_meta_s* out)
{
    *out = content_meta_s();
    // The last /Title wins: a document saved again appends a newer information dictionary.
    const uint8_t* last = nullptr;
    size_t from = 0;
    // from moves past each hit's 6 bytes, so the loop ends on the last /Title, or after 4096 hits.
    for (int n = 0; n < 4096; ++n) {
        const uint8_t* hit = find(bytes, "/Title", from);
        if (hit == nullptr)
            break;
        last = hit;
        from = size_t(hit - bytes.data()) + 6;
    }
    if (last == nullptr)
        return false;
    const size_t at = size_t(last - bytes.data()) + 6;
    // At most 4096 bytes after the key are handed to pdf_string, which skips leading whitespace.
    out->label = pdf_string(bytes.subspan(at, std::min<size_t>(bytes.size() - at, 4096)));
    return !out->empty();
}

bool office_core_meta(std::string_view xml, content_meta_s* out)
{
    *out = content_meta_s();
    const size_t open = xml.find("<dc:title");
    if (open == std::string_view::npos)
        return false;
    const size_t start = xml.find('>', open);
    // A '/' before '>' is a self-closing <dc:title/>, which holds no text.
    if (start == std::string_view::npos || xml[start - 1] == '/')
        return false;
    const size_t stop = xml.find("</dc:title>", start);
    if (stop == std::string_view::npos)
        return false;
    std::string text;
    // The body is capped at 8 * max_meta_text bytes before entities are decoded.
    const std::string_view body = xml.substr(start + 1, std::min<size_t>(stop - start - 1, 8 * max_meta_text));
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '&') {
            text.push_back(body[i]);
            continue;
        }
        // Only the five predefined XML entities are decoded; any other '&' is kept as it stands.
        static const std::pair<std::string_view, char> entities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        bool done = false;
        for (const auto& [name, c] : entities) {
            if (body.substr(i, name.size()) == name) {
                text.push_back(c);
                i += name.size() - 1;
                done = true;
                break;
            }
        }
        if (!done)
            text.push_back('&');
    }
    out->label = from_utf8(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    return !out->empty();
}

std::string content_stem(const content_meta_s& meta, bool label_is_model)
{
    std::string stem;
    if (meta.has_date()) {
        char date[32];
        // For example, a date of 2024-06-01 14:03:22 prints as "2024-06-01_14-03-22".
        std::snprintf(date, sizeof date, "%04d-%02d-%02d_%02d-%02d-%02d", meta.year, meta.month, meta.day, meta.hour,
                      meta.minute, meta.second);
        stem = date;
    }
    const std::string label = label_is_model ? dash_separated(meta.label) : meta.label;
    if (!label.empty())
        stem += (stem.empty() ? "" : "_") + label;
    return stem;
}
