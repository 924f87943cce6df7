// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG walk (see sc_jpeg_walk.h). Names follow ITU T.81.
#include "lib/sc/sc_jpeg_walk.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// This many zero bytes in a row inside entropy-coded data end the walk.
constexpr uint32_t max_zero_run = 1024;
// Scans per picture (progressive pictures have about ten).
constexpr int max_scans = 256;

// Each table decodes in two ways: codes of up to 9 bits come straight from look[], indexed by the
// next 9 bits of the stream, and longer codes are found by comparing the next l bits against
// maxcode[l] for each length. A valid look entry holds a length of at least 1 in its high byte, so
// it is never 0.
struct huffman_s {
    bool present = false;
    int32_t maxcode[17] = {};  // largest code of each length, -1 when none
    int32_t valoff[17] = {};   // value index = code + valoff[length]
    uint8_t values[256] = {};
    uint16_t look[512] = {};   // 9-bit prefix -> length << 8 | value; 0 when longer
};

// The blocks_w and blocks_h counts set how many blocks a single-component scan covers, and they
// bound the index into nonzero.
struct component_s {
    uint8_t id = 0;
    uint8_t h = 1, v = 1;
    uint32_t blocks_w = 0, blocks_h = 0;  // blocks of the component itself (not padded)
    // Bit k is set once coefficient k has been coded as nonzero by an earlier AC scan. Refinement
    // scans read one correction bit for each such coefficient.
    std::vector<uint64_t> nonzero;        // progressive: a bit per coefficient (zigzag order)
};

// Thrown by fail() so that a walk can be abandoned from any depth of decoding. run() catches it.
struct failure_s {};

// Follows one JPEG picture through its markers, segments and entropy-coded scans. It decodes
// Huffman symbols and skips their extra bits without producing any pixels. It finds either the end
// of a valid picture or the first byte that breaks it. Its state is never reset, so each walker
// serves one picture.
class walker_c {
public:
    walker_c(sc_byte_stream_c& in, uint64_t limit) : in_(in), limit_(limit) {}

    // An unsupported picture leaves fail_at_ unset, because only fail() sets it and fail() throws
    // past walk(). Such a picture reports at as 0.
    sc_jpeg_walk_s run()
    {
        sc_jpeg_walk_s out;
        try {
            out.result = walk();
            out.at = out.result == SC_JPEG_COMPLETE ? pos_ : fail_at_;
        } catch (const failure_s&) {
            out.result = SC_JPEG_BROKEN;
            out.at = fail_at_;
        }
        out.progressive = progressive_;
        return out;
    }

private:
    [[noreturn]] void fail(uint64_t at)
    {
        fail_at_ = at;
        throw failure_s{};
    }
    // pos_ counts the bytes consumed so far, so pos_ - 1 is the byte just read. Before any byte is
    // read, the failure is placed at 0.
    [[noreturn]] void fail() { fail(pos_ == 0 ? 0 : pos_ - 1); }

    // The next byte; the end of the input fails the walk there.
    uint8_t byte()
    {
        // limit_ caps how many bytes the walk may consume. A read at the cap fails at the cap.
        if (pos_ >= limit_)
            fail(pos_);
        const int b = in_.next();
        if (b < 0)
            fail(pos_);
        ++pos_;
        return uint8_t(b);
    }

    // ------------------------------------------------------------------ markers

    // A marker code at the current position (fill bytes 0xFF before it allowed).
    uint8_t marker()
    {
        if (byte() != 0xFF)
            fail();
        uint8_t code = byte();
        // A long run of 0xFF fill bytes fails the walk instead of reading on.
        for (int fill = 0; code == 0xFF; ++fill) {
            if (fill > 64)
                fail();
            code = byte();
        }
        // 0xFF 0x00 is a stuffed data byte, which is only valid inside entropy-coded data.
        if (code == 0x00)
            fail();
        return code;
    }

    // The body of a segment after its length field.
    void segment(std::vector<uint8_t>* body)
    {
        // The length counts its own two bytes, so lengths 0 and 1 are malformed and the body is
        // length - 2 bytes.
        const uint32_t length = uint32_t(byte()) << 8 | byte();
        if (length < 2)
            fail();
        body->resize(length - 2);
        for (uint8_t& b : *body)
            b = byte();
    }

    // Used for segments whose contents the walk does not need; the caller passes APPn, COM and
    // DQT.
    void skip_segment()
    {
        const uint32_t length = uint32_t(byte()) << 8 | byte();
        if (length < 2)
            fail();
        for (uint32_t i = 2; i < length; ++i)
            byte();
    }

    // One DHT segment may hold several tables. Each has a class/destination byte, 16 code counts
    // per length, and then the values. Class 0 is DC and class 1 is AC. Defining a destination
    // again replaces its table.
    void define_huffman(const std::vector<uint8_t>& d)
    {
        size_t at = 0;
        while (at < d.size()) {
            if (d.size() - at < 17)
                fail();
            const uint8_t tc = d[at] >> 4, th = d[at] & 15;
            if (tc > 1 || th > 3)
                fail();
            huffman_s& t = tables_[tc][th];
            t = huffman_s();
            uint32_t total = 0;
            uint8_t counts[17] = {};
            for (int l = 1; l <= 16; ++l) {
                counts[l] = d[at + size_t(l)];
                total += counts[l];
            }
            at += 17;
            if (total == 0 || total > 256 || d.size() - at < total)
                fail();
            std::memcpy(t.values, d.data() + at, total);
            at += total;
            int32_t code = 0;
            int32_t k = 0;
            // Canonical codes: the codes of each length are consecutive, and the next length
            // starts from the doubled next code. Example with counts[2] = 3 and no 1-bit codes:
            // the codes are 00, 01 and 10, maxcode[2] is 2, valoff[2] is 0, and 3-bit codes start
            // at 6.
            for (int l = 1; l <= 16; ++l) {
                t.valoff[l] = k - code;
                code += counts[l];
                k += counts[l];
                // After adding this length's codes, the next free code may equal 2^l, which
                // happens when the codes of length l fill the space exactly, but it may not exceed
                // it.
                if (code > (int32_t(1) << l))
                    fail();  // more codes than the length has room for
                t.maxcode[l] = counts[l] ? code - 1 : -1;
                // Codes of this length fill their prefixes of the 9-bit lookup.
                if (counts[l] && l <= 9) {
                    for (int32_t c = code - counts[l]; c < code; ++c) {
                        // A code c of length l covers 2^(9-l) consecutive slots starting at c <<
                        // (9-l). For example, l = 2 and c = 1 fill slots 128 to 255.
                        const int32_t first = c << (9 - l);
                        const int32_t n = 1 << (9 - l);
                        for (int32_t p = first; p < first + n; ++p)
                            t.look[p] = uint16_t(l << 8 | t.values[c + t.valoff[l]]);
                    }
                }
                code <<= 1;
            }
            t.present = true;
        }
    }

    // Parses an SOF body: precision, height, width and component count, then 3 bytes per component
    // (id, h<<4|v, and a quantisation table that is not read). Only one frame is allowed per
    // picture.
    void define_frame(const std::vector<uint8_t>& d, uint8_t code)
    {
        if (have_frame_ || d.size() < 6)
            fail();
        const uint8_t precision = d[0];
        const uint32_t height = uint32_t(d[1]) << 8 | d[2];
        const uint32_t width = uint32_t(d[3]) << 8 | d[4];
        const uint8_t count = d[5];
        // 12-bit precision is refused for baseline (0xC0) frames. Each component needs exactly 3
        // bytes.
        if (!(precision == 8 || (precision == 12 && code != 0xC0)) || width == 0 || count == 0 || count > 4 ||
            d.size() != 6 + 3 * size_t(count))
            fail();
        if (height == 0)
            throw unsupported_s{};  // the height comes in a DNL segment after the first scan
        precision_ = precision;
        components_.resize(count);
        hmax_ = vmax_ = 1;
        for (uint8_t i = 0; i < count; ++i) {
            component_s& c = components_[i];
            c.id = d[6 + 3 * i];
            c.h = d[7 + 3 * i] >> 4;
            c.v = d[7 + 3 * i] & 15;
            if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4)
                fail();
            for (uint8_t j = 0; j < i; ++j)
                if (components_[j].id == c.id)
                    fail();
            hmax_ = std::max(hmax_, c.h);
            vmax_ = std::max(vmax_, c.v);
        }
        // An MCU of an interleaved scan covers 8*hmax by 8*vmax pixels, rounded up. For example,
        // width 100 with hmax 2 gives (100+15)/16 = 7 MCUs across.
        mcus_x_ = (width + 8u * hmax_ - 1) / (8u * hmax_);
        mcus_y_ = (height + 8u * vmax_ - 1) / (8u * vmax_);
        uint64_t blocks = 0;
        for (component_s& c : components_) {
            // A component's size is scaled by its own sampling over the largest and rounded up.
            // For example, width 100 with h 1 and hmax 2 gives cw 50, which is 7 blocks.
            const uint32_t cw = (width * c.h + hmax_ - 1) / hmax_;
            const uint32_t ch = (height * c.v + vmax_ - 1) / vmax_;
            c.blocks_w = (cw + 7) / 8;
            c.blocks_h = (ch + 7) / 8;
            blocks += uint64_t(c.blocks_w) * c.blocks_h;
        }
        progressive_ = code == 0xC2;
        if (progressive_) {
            // Progressive scans keep a 64-bit mask per block, so a picture with too many blocks is
            // reported as unsupported rather than allocated.
            if (blocks > max_walk_blocks)
                throw unsupported_s{};
            for (component_s& c : components_)
                c.nonzero.assign(size_t(c.blocks_w) * c.blocks_h, 0);
        }
        have_frame_ = true;
    }

    // ------------------------------------------------------------------ entropy-coded data

    // Tops the bit buffer up to at least 57 bits unless a marker or the end stops it.
    void fill()
    {
        // acc_ holds bits left-aligned, with the next bit at bit 63. Stopping at 56 bits or fewer
        // leaves room for one more whole byte.
        while (bits_ <= 56 && !stopped_) {
            if (pos_ >= limit_) {
                stopped_ = true;
                marker_at_ = pos_;
                marker_ = 0;
                return;
            }
            const int b = in_.next();
            if (b < 0) {
                stopped_ = true;
                marker_at_ = pos_;
                marker_ = 0;
                return;
            }
            ++pos_;
            uint8_t value = uint8_t(b);
            // 0xFF starts either a stuffed byte (0xFF 0x00, which adds 0xFF to the data) or a
            // marker after optional fill bytes. marker_at_ records the offset of the first 0xFF.
            if (value == 0xFF) {
                const uint64_t at = pos_ - 1;
                int c = 0xFF;
                for (int fill = 0; c == 0xFF && fill < 64; ++fill) {
                    if (pos_ >= limit_ || (c = in_.next()) < 0) {
                        stopped_ = true;
                        marker_at_ = at;
                        marker_ = 0;
                        return;
                    }
                    ++pos_;
                }
                if (c == 0xFF)
                    fail();
                // Any code other than 0x00 is a marker. The bits already buffered stay usable, and
                // further fills add nothing.
                if (c != 0x00) {
                    stopped_ = true;
                    marker_at_ = at;
                    marker_ = uint8_t(c);
                    return;
                }
                zero_run_ = 0;
            } else if (value == 0x00) {
                if (++zero_run_ >= max_zero_run)
                    fail();
            } else {
                zero_run_ = 0;
            }
            // The byte goes just below the bits already held. With bits_ at 0 it lands in the top
            // byte (a shift of 56).
            acc_ |= uint64_t(value) << (56 - bits_);
            bits_ += 8;
        }
    }

    // Bits past the data: the walk fails at the marker (or the end) that stopped it.
    [[noreturn]] void past_data() { fail(stopped_ ? marker_at_ : pos_); }

    uint32_t take(int n)
    {
        // Shifting a 64-bit value right by 64 is undefined, so a zero-bit take returns at once.
        if (n == 0)
            return 0;
        if (bits_ < n) {
            fill();
            if (bits_ < n)
                past_data();
        }
        const uint32_t v = uint32_t(acc_ >> (64 - n));
        acc_ <<= n;
        bits_ -= n;
        return v;
    }

    // The 9-bit lookup handles short codes. Lengths 10 to 16 are then tried in order, and the
    // first length whose prefix is at most maxcode is the code, as canonical codes guarantee.
    uint8_t decode(const huffman_s& t)
    {
        if (bits_ < 16)
            fill();
        const uint16_t hit = t.look[acc_ >> 55];
        if (hit != 0) {
            const int l = hit >> 8;
            // The bits past a marker are zero-filled, so a code longer than the bits actually held
            // would run into the marker.
            if (l > bits_)
                past_data();
            acc_ <<= l;
            bits_ -= l;
            return uint8_t(hit);
        }
        for (int l = 10; l <= 16; ++l) {
            const int32_t code = int32_t(acc_ >> (64 - l));
            if (code <= t.maxcode[l]) {
                if (l > bits_)
                    past_data();
                acc_ <<= l;
                bits_ -= l;
                return t.values[code + t.valoff[l]];
            }
        }
        // With fewer than 16 real bits, an unmatched code is put down to the data ending. With 16
        // or more, the code itself is invalid.
        if (bits_ < 16)
            past_data();  // the code runs into a marker
        fail();           // no table holds this code
    }

    // Ends a run of entropy-coded data: the padding bits of the last byte, then a marker
    // must follow at once. Answers the marker.
    uint8_t end_of_data()
    {
        // bits_ % 8 is what remains of the byte currently being consumed. After dropping it, no
        // whole byte may remain before the marker.
        take(bits_ % 8);
        fill();
        if (bits_ != 0)
            fail();  // bytes that no block used
        // End of input (marker_ 0) is not an ending. Clearing stopped_ lets the next scan or
        // restart interval fill again, and pos_ is already past the marker code.
        if (!stopped_ || marker_ == 0)
            past_data();
        acc_ = 0;
        stopped_ = false;
        return marker_;
    }

    // comp[] holds indexes into components_, not component ids. ss..se is the spectral band, and
    // ah/al are the successive approximation bits.
    struct scan_s {
        uint8_t count = 0;
        uint8_t comp[4] = {};
        uint8_t dc[4] = {}, ac[4] = {};
        uint8_t ss = 0, se = 63, ah = 0, al = 0;
    };

    // The DC symbol is the bit count of the difference, followed by that many bits. The most
    // allowed is 11 bits for 8-bit samples and 15 for 12-bit.
    void dc_first(const scan_s& s, int i)
    {
        const uint8_t t = decode(tables_[0][s.dc[i]]);
        if (t > (precision_ == 12 ? 15 : 11))
            fail();
        take(t);
    }

    // The high nibble of a symbol is a run of zeros and the low nibble is a bit size. For example,
    // 0x32 skips 3 zeros, reads 2 bits and moves k on by 4. (15,0) skips 16 zeros, and any other
    // zero-size symbol ends the block.
    void ac_sequential(const scan_s& s, int i)
    {
        const huffman_s& table = tables_[1][s.ac[i]];
        const int max_size = precision_ == 12 ? 14 : 10;
        for (int k = 1; k < 64;) {
            const uint8_t rs = decode(table);
            const int r = rs >> 4, size = rs & 15;
            if (size == 0) {
                if (r != 15)
                    return;  // end of block
                k += 16;
                if (k > 64)
                    fail();
                continue;
            }
            k += r;
            if (k > 63 || size > max_size)
                fail();
            take(size);
            ++k;
        }
    }

    void ac_first(const scan_s& s, uint64_t* nonzero)
    {
        // Blocks inside an end-of-band run have no coded bits of their own in this band.
        if (eobrun_ > 0) {
            --eobrun_;
            return;
        }
        const huffman_s& table = tables_[1][s.ac[0]];
        const int max_size = precision_ == 12 ? 14 : 10;
        for (int k = s.ss; k <= s.se;) {
            const uint8_t rs = decode(table);
            const int r = rs >> 4, size = rs & 15;
            if (size == 0) {
                if (r < 15) {
                    // EOBr covers this block plus 2^r - 1 + extra bits further blocks. For
                    // example, r 2 with extra bits 01 leaves eobrun_ at 3 + 1 = 4 blocks to skip.
                    eobrun_ = (uint32_t(1) << r) - 1;
                    if (r)
                        eobrun_ += take(r);
                    return;
                }
                k += 16;
                if (k > s.se + 1)
                    fail();
                continue;
            }
            k += r;
            if (k > s.se || size > max_size)
                fail();
            take(size);
            *nonzero |= uint64_t(1) << k;
            ++k;
        }
    }

    // New coefficients come with size 1 and one sign bit. Every coefficient that was already
    // nonzero gets one correction bit, including within an end-of-band run.
    void ac_refine(const scan_s& s, uint64_t* nonzero)
    {
        const huffman_s& table = tables_[1][s.ac[0]];
        int k = s.ss;
        if (eobrun_ == 0) {
            for (; k <= s.se; ++k) {
                const uint8_t rs = decode(table);
                int r = rs >> 4;
                const int size = rs & 15;
                if (size != 0) {
                    if (size != 1)
                        fail();
                    take(1);
                } else if (r != 15) {
                    // In refinement, eobrun_ counts the current block too, which is why 1 << r has
                    // no - 1 here.
                    eobrun_ = uint32_t(1) << r;
                    if (r)
                        eobrun_ += take(r);
                    break;
                }
                // Correction bits are read for coefficients with history, while r counts down the
                // coefficients without it. The loop stops on the (r+1)th such coefficient, where a
                // size-1 coefficient goes, or skips 16 of them for (15,0).
                do {
                    if ((*nonzero >> k) & 1) {
                        take(1);
                    } else {
                        if (--r < 0)
                            break;
                    }
                    ++k;
                } while (k <= s.se);
                if (size != 0) {
                    if (k > s.se)
                        fail();
                    *nonzero |= uint64_t(1) << k;
                }
            }
        }
        // The rest of the band in the block that ended, and every later block of the run, still
        // gets its correction bits.
        if (eobrun_ > 0) {
            for (; k <= s.se; ++k)
                if ((*nonzero >> k) & 1)
                    take(1);
            --eobrun_;
        }
    }

    void block(const scan_s& s, int i, uint32_t bx, uint32_t by)
    {
        if (!progressive_) {
            dc_first(s, i);
            ac_sequential(s, i);
            return;
        }
        // DC scans: the first scan codes a difference, and each refinement adds one bit per block.
        if (s.ss == 0) {
            if (s.ah == 0)
                dc_first(s, i);
            else
                take(1);
            return;
        }
        component_s& c = components_[s.comp[0]];
        // AC scans cover one component by block coordinates. The check guards the index into its
        // mask.
        if (bx >= c.blocks_w || by >= c.blocks_h)
            fail();
        uint64_t* nonzero = &c.nonzero[size_t(by) * c.blocks_w + bx];
        if (s.ah == 0)
            ac_first(s, nonzero);
        else
            ac_refine(s, nonzero);
    }

    // Decodes one scan; answers the marker after it.
    uint8_t scan(const scan_s& s)
    {
        // All bit state starts fresh with each scan, because a scan's data begins on a byte after
        // its SOS segment.
        acc_ = 0;
        bits_ = 0;
        stopped_ = false;
        eobrun_ = 0;
        zero_run_ = 0;
        uint64_t total;
        uint32_t across = 0;
        // A single-component scan covers only that component's own blocks, not padded to MCUs. An
        // interleaved scan walks the MCU grid with h*v blocks per component.
        if (s.count == 1) {
            const component_s& c = components_[s.comp[0]];
            across = c.blocks_w;
            total = uint64_t(c.blocks_w) * c.blocks_h;
        } else {
            total = uint64_t(mcus_x_) * mcus_y_;
        }
        uint32_t next_restart = 0;
        for (uint64_t m = 0; m < total; ++m) {
            // Every restart_interval_ units, the data must end at RST0 to RST7 in cycling order.
            // Any EOB run ends there too.
            if (restart_interval_ != 0 && m != 0 && m % restart_interval_ == 0) {
                const uint8_t code = end_of_data();
                if (code != 0xD0 + (next_restart & 7))
                    fail(marker_at_);
                ++next_restart;
                eobrun_ = 0;
            }
            if (s.count == 1) {
                block(s, 0, uint32_t(m % across), uint32_t(m / across));
                continue;
            }
            const uint32_t mx = uint32_t(m % mcus_x_), my = uint32_t(m / mcus_x_);
            for (int i = 0; i < s.count; ++i) {
                const component_s& c = components_[s.comp[i]];
                for (uint32_t y = 0; y < c.v; ++y)
                    for (uint32_t x = 0; x < c.h; ++x)
                        block(s, i, mx * c.h + x, my * c.v + y);
            }
        }
        return end_of_data();
    }

    // Parses an SOS body: count, then id and Td<<4|Ta per component, then Ss, Se and Ah<<4|Al. Ids
    // are mapped to frame indexes.
    scan_s start_of_scan(const std::vector<uint8_t>& d)
    {
        scan_s s;
        if (!have_frame_ || d.empty())
            fail();
        s.count = d[0];
        if (s.count < 1 || s.count > 4 || d.size() != 4 + 2 * size_t(s.count))
            fail();
        uint32_t blocks_per_mcu = 0;
        for (int i = 0; i < s.count; ++i) {
            const uint8_t id = d[1 + 2 * i];
            size_t found = components_.size();
            for (size_t j = 0; j < components_.size(); ++j)
                if (components_[j].id == id)
                    found = j;
            if (found == components_.size())
                fail();
            s.comp[i] = uint8_t(found);
            s.dc[i] = d[2 + 2 * i] >> 4;
            s.ac[i] = d[2 + 2 * i] & 15;
            if (s.dc[i] > 3 || s.ac[i] > 3)
                fail();
            blocks_per_mcu += uint32_t(components_[found].h) * components_[found].v;
        }
        const size_t at = 1 + 2 * size_t(s.count);
        s.ss = d[at];
        s.se = d[at + 1];
        s.ah = d[at + 2] >> 4;
        s.al = d[at + 2] & 15;
        // An interleaved scan may hold at most 10 blocks per MCU.
        if (s.count > 1 && blocks_per_mcu > 10)
            fail();
        if (!progressive_) {
            if (s.ss != 0 || s.se != 63 || s.ah != 0 || s.al != 0)
                fail();
        } else {
            const bool dc = s.ss == 0;
            // Progressive DC scans need Se 0 and may interleave. AC scans take one component and a
            // band with ss <= se <= 63.
            if (dc ? s.se != 0 : (s.se < s.ss || s.se > 63 || s.count != 1))
                fail();
            if (s.ah > 13 || s.al > 13)
                fail();
        }
        // The tables the scan decodes with must be there.
        for (int i = 0; i < s.count; ++i) {
            // DC refinement and AC scans decode no DC symbols. Progressive DC scans decode no AC
            // symbols.
            const bool needs_dc = !progressive_ || (s.ss == 0 && s.ah == 0);
            const bool needs_ac = !progressive_ || s.ss != 0;
            if ((needs_dc && !tables_[0][s.dc[i]].present) || (needs_ac && !tables_[1][s.ac[i]].present))
                fail();
        }
        return s;
    }

    // Raised for pictures the walk cannot follow: other coding processes, a height given later, or
    // too many blocks. walk() turns it into SC_JPEG_UNSUPPORTED.
    struct unsupported_s {};

    sc_jpeg_walk_e walk()
    {
        try {
            // The picture must open with SOI in its first two bytes.
            if (byte() != 0xFF || byte() != 0xD8)
                fail(0);
            std::vector<uint8_t> body;
            int scans = 0;
            uint8_t code = marker();
            // The markers are bounded in number. Reaching the bound without EOI fails the walk.
            for (int step = 0; step < 4096; ++step) {
                const uint64_t marker_end = pos_;
                switch (code) {
                case 0xD9:
                    // An EOI with no scan before it fails at the 0xFF that precedes its code.
                    if (scans == 0)
                        fail(marker_end - 2);
                    return SC_JPEG_COMPLETE;
                case 0xC4:
                    segment(&body);
                    define_huffman(body);
                    break;
                case 0xC0:
                case 0xC1:
                case 0xC2:
                    segment(&body);
                    define_frame(body, code);
                    break;
                case 0xC3: case 0xC5: case 0xC6: case 0xC7: case 0xC9: case 0xCA: case 0xCB:
                case 0xCD: case 0xCE: case 0xCF: case 0xCC: case 0xDC: case 0xDE: case 0xDF:
                    throw unsupported_s{};  // lossless, arithmetic or hierarchical coding
                case 0xDD:
                    segment(&body);
                    if (body.size() != 2)
                        fail();
                    // An interval of 0 turns restart checking off for the scans that follow.
                    restart_interval_ = uint32_t(body[0]) << 8 | body[1];
                    break;
                case 0xDA: {
                    segment(&body);
                    const scan_s s = start_of_scan(body);
                    if (++scans > max_scans)
                        fail();
                    // A scan's data ends at the next marker, which scan() has already read, so the
                    // loop goes on with that code.
                    code = scan(s);
                    continue;
                }
                default:
                    // APPn, COM and DQT are skipped without being checked. Any other marker, such
                    // as a second SOI, fails at its 0xFF.
                    if ((code >= 0xE0 && code <= 0xEF) || code == 0xFE || code == 0xDB) {
                        skip_segment();
                        break;
                    }
                    fail(marker_end - 2);  // a marker that has no place here (another file's start)
                }
                code = marker();
            }
            fail();
        } catch (const unsupported_s&) {
            return SC_JPEG_UNSUPPORTED;
        }
    }

    sc_byte_stream_c& in_;
    const uint64_t limit_;
    uint64_t pos_ = 0;
    uint64_t fail_at_ = 0;

    // Indexed by class (0 DC, 1 AC) and destination 0 to 3.
    huffman_s tables_[2][4];
    std::vector<component_s> components_;
    bool have_frame_ = false;
    bool progressive_ = false;
    uint8_t precision_ = 8;
    uint8_t hmax_ = 1, vmax_ = 1;
    uint32_t mcus_x_ = 0, mcus_y_ = 0;
    uint32_t restart_interval_ = 0;

    // acc_, bits_, stopped_, marker_ and marker_at_ are shared by fill(), take(), decode() and
    // end_of_data(). marker_ is 0 when the input ended rather than a marker.
    uint64_t acc_ = 0;
    int bits_ = 0;
    bool stopped_ = false;
    uint8_t marker_ = 0;
    uint64_t marker_at_ = 0;
    uint32_t eobrun_ = 0;
    uint32_t zero_run_ = 0;
};

}  // namespace

// Each call makes a fresh walker, so no state carries over from one picture to the next. Its eight
// tables take about 11 KB and live on the heap.
sc_jpeg_walk_s sc_walk_jpeg(sc_byte_stream_c& in, uint64_t limit)
{
    auto walker = std::make_unique<walker_c>(in, limit);
    return walker->run();
}
