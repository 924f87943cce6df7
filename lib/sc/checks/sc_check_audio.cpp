// SPDX-License-Identifier: GPL-3.0-or-later
// Structure checks of the sound formats: MPEG audio (MP3), FLAC and Ogg.
#include "lib/sc/checks/sc_check_util.h"

#include <algorithm>

namespace {

struct mpeg_frame_s {
    uint32_t length = 0;
    uint8_t version = 0;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    uint8_t layer = 0;    // 3 layer I, 2 layer II, 1 layer III (the header's coding)
    uint32_t sample_rate = 0;
};

// An MPEG audio frame header (ISO 11172-3, 13818-3): sync, version, layer, bit rate,
// sample rate and padding give the frame's length. Free format is not accepted.
bool mpeg_frame(const uint8_t* h, mpeg_frame_s* f)
{
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return false;
    const uint8_t version = (h[1] >> 3) & 3, layer = (h[1] >> 1) & 3;
    const uint8_t rate_index = h[2] >> 4, sr_index = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
    if (version == 1 || layer == 0 || rate_index == 0 || rate_index == 15 || sr_index == 3 || (h[3] & 3) == 2)
        return false;
    static constexpr uint16_t rates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2/2.5 layers II, III
    };
    static constexpr uint32_t sample_rates[3] = {44100, 48000, 32000};
    const int table = version == 3 ? (layer == 3 ? 0 : layer == 2 ? 1 : 2) : (layer == 3 ? 3 : 4);
    const uint32_t bit_rate = rates[table][rate_index] * 1000u;
    uint32_t sample_rate = sample_rates[sr_index];
    if (version == 2)
        sample_rate /= 2;
    else if (version == 0)
        sample_rate /= 4;
    uint32_t length;
    if (layer == 3)
        length = (12 * bit_rate / sample_rate + padding) * 4;
    else if (layer == 1 && version != 3)
        length = 72 * bit_rate / sample_rate + padding;
    else
        length = 144 * bit_rate / sample_rate + padding;
    if (length < 4)
        return false;
    f->length = length;
    f->version = version;
    f->layer = layer;
    f->sample_rate = sample_rate;
    return true;
}

// The byte count of a Xing or Info frame (layer III) at pos, 0 when there is none.
uint64_t xing_bytes(sc_source_c& source, uint64_t pos, const uint8_t* h)
{
    const uint8_t version = (h[1] >> 3) & 3, layer = (h[1] >> 1) & 3;
    const bool mono = (h[3] >> 6) == 3;
    if (layer != 1)
        return 0;
    const uint32_t side = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    uint8_t x[16];
    if (!sc_copy_at(source, pos + 4 + side, x, 16))
        return 0;
    if (std::memcmp(x, "Xing", 4) != 0 && std::memcmp(x, "Info", 4) != 0)
        return 0;
    byte_reader_c r(x, 16);
    const uint32_t flags = r.be32(4);
    if (!(flags & 2))
        return 0;
    return r.be32((flags & 1) ? 12 : 8);
}

}  // namespace

// MP3: an optional ID3v2 tag (its syncsafe size), then a chain of frames of one version,
// layer and sample rate; an ID3v1 tag ("TAG", 128 bytes) right after the last frame
// belongs to the file. A chain that breaks off in a frame cut by the end of the volume
// is SC_UNKNOWN_END; one followed by other bytes ends after its last whole frame.
sc_verdict_e sc_check_mp3(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    uint8_t h[10];
    if (!sc_copy_at(source, 0, h, 4))
        return SC_REJECT;
    uint64_t pos = 0;
    bool tagged = false;
    if (std::memcmp(h, "ID3", 3) == 0) {
        if (!sc_copy_at(source, 0, h, 10) || h[3] < 2 || h[3] > 4 || h[4] == 0xFF)
            return SC_REJECT;
        uint32_t size = 0;
        for (int i = 6; i < 10; ++i) {
            if (h[i] & 0x80)
                return SC_REJECT;
            size = (size << 7) | h[i];
        }
        pos = 10 + uint64_t(size) + ((h[5] & 0x10) ? 10 : 0);
        tagged = true;
        // Some writers pad after the tag beyond its declared size: step over up to 4 KiB of zeros.
        uint8_t b;
        for (uint32_t k = 0; k < 4096 && pos < max_size && sc_copy_at(source, pos, &b, 1) && b == 0; ++k)
            ++pos;
    }
    mpeg_frame_s first;
    uint32_t frames = 0;
    uint64_t first_pos = pos, stream_bytes = 0;
    for (uint32_t step = 0; step < sc_max_steps; ++step) {
        uint8_t f[4];
        mpeg_frame_s frame;
        if (pos > max_size)
            return SC_UNKNOWN_END;
        // At the maximum the chain ends as if the volume ended there.
        const bool have = pos < max_size && sc_copy_at(source, pos, f, 4);
        // The encoder's Xing/Info frame counts the stream's bytes: the chain ends there
        // even when another file of the same kind follows directly.
        const bool counted_end = frames > 0 && stream_bytes > 0 && (pos == first_pos + stream_bytes || pos == stream_bytes);
        const bool is_frame = !counted_end && have && mpeg_frame(f, &frame) &&
                              (frames == 0 || (frame.version == first.version && frame.layer == first.layer &&
                                               frame.sample_rate == first.sample_rate));
        if (!is_frame) {
            if (frames < (tagged ? 2u : 4u))
                return frames == 0 && !tagged ? SC_REJECT : (have ? SC_REJECT : SC_UNKNOWN_END);
            if (!have && pos < max_size && sc_has(source, pos))
                return SC_UNKNOWN_END;  // a few bytes left: a frame cut short
            uint8_t t[3];
            if (have && sc_copy_at(source, pos, t, 3) && std::memcmp(t, "TAG", 3) == 0 && sc_has(source, pos + 127))
                pos += 128;
            return sc_finish(source, pos, max_size, out);
        }
        if (frames == 0) {
            first = frame;
            first_pos = pos;
            stream_bytes = xing_bytes(source, pos, f);
        }
        ++frames;
        if (!sc_has(source, pos + frame.length - 1)) {
            return SC_UNKNOWN_END;
        }
        pos += frame.length;
    }
    return SC_UNKNOWN_END;
}

namespace {

struct flac_frame_s {
    uint32_t header_length = 0;
    uint64_t number = 0;  // frame number (fixed block size) or first sample (variable)
    uint32_t block_size = 0;
    bool variable = false;
};

// A FLAC frame header (sync, block size and sample rate codes, channels, sample size, the
// UTF-8 style coded number, optional explicit sizes) whose CRC-8 matches.
bool flac_frame(sc_source_c& source, uint64_t pos, flac_frame_s* f)
{
    uint8_t h[16];
    if (!sc_copy_at(source, pos, h, 4))
        return false;
    if (h[0] != 0xFF || (h[1] & 0xFE) != 0xF8)
        return false;
    const uint8_t bs_code = h[2] >> 4, sr_code = h[2] & 15;
    if (bs_code == 0 || sr_code == 15 || (h[3] >> 4) > 10 || ((h[3] >> 1) & 7) == 3 || (h[3] & 1))
        return false;
    // The coded number: like UTF-8, up to 7 bytes (36 bits).
    uint8_t lead;
    if (!sc_copy_at(source, pos + 4, &lead, 1))
        return false;
    size_t n = 0;
    uint64_t number = 0;
    if (!(lead & 0x80)) {
        n = 1;
        number = lead;
    } else {
        for (n = 2; n <= 7 && (lead & (0x80 >> n)); ++n) {
        }
        if (n > 7 || (lead & 0xC0) != 0xC0)
            return false;
        number = n == 7 ? 0 : lead & (0x7F >> n);
    }
    size_t extra = (bs_code == 6 ? 1 : bs_code == 7 ? 2 : 0) + (sr_code == 12 ? 1 : (sr_code == 13 || sr_code == 14) ? 2 : 0);
    const size_t length = 4 + n + extra + 1;
    if (!sc_copy_at(source, pos, h, length))
        return false;
    for (size_t i = 1; i < n; ++i) {
        if ((h[4 + i] & 0xC0) != 0x80)
            return false;
        number = (number << 6) | (h[4 + i] & 0x3F);
    }
    if (sc_crc8_flac(0, h, length - 1) != h[length - 1])
        return false;
    uint32_t block = 0;
    const size_t at = 4 + n;
    if (bs_code == 1)
        block = 192;
    else if (bs_code <= 5)
        block = 576u << (bs_code - 2);
    else if (bs_code == 6)
        block = h[at] + 1u;
    else if (bs_code == 7)
        block = (uint32_t(h[at]) << 8 | h[at + 1]) + 1u;
    else
        block = 256u << (bs_code - 8);
    f->header_length = uint32_t(length);
    f->number = number;
    f->block_size = block;
    f->variable = h[1] & 1;
    return true;
}

}  // namespace

// FLAC: "fLaC", metadata blocks up to the one marked last (STREAMINFO first, which gives
// the total number of samples and the largest frame), then frames. A frame ends where the
// CRC-16 over it comes to zero and the next frame header carries the next number; the file
// ends after the frame that completes the stream's samples.
sc_verdict_e sc_check_flac(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    uint8_t h[42];
    if (!sc_copy_at(source, 0, h, 42) || std::memcmp(h, "fLaC", 4) != 0)
        return SC_REJECT;
    if ((h[4] & 0x7F) != 0 || byte_reader_c(h + 5, 3).be16(1) != 34 || h[5] != 0)
        return SC_REJECT;
    byte_reader_c si(h + 8, 34);
    const uint32_t min_block = si.be16(0), max_block = si.be16(2);
    const uint32_t max_frame = uint32_t(si.be32(7) >> 8);
    const uint64_t total_samples = ((uint64_t(si.u8(13)) & 0x0F) << 32) | si.be32(14);
    if (min_block < 16 || max_block < min_block)
        return SC_REJECT;
    uint64_t pos = 4;
    for (uint32_t step = 0;; ++step) {
        uint8_t b[4];
        if (step >= 4096 || pos >= max_size || !sc_copy_at(source, pos, b, 4))
            return SC_UNKNOWN_END;
        if ((b[0] & 0x7F) == 127)
            return step == 0 ? SC_REJECT : SC_UNKNOWN_END;
        pos += 4 + uint64_t(byte_reader_c(b, 4).be32(0) & 0xFFFFFF);
        if (b[0] & 0x80)
            break;
    }
    if (total_samples == 0)
        return SC_UNKNOWN_END;
    const uint64_t frame_limit = max_frame ? uint64_t(max_frame) + 16 : (1u << 24);
    uint64_t samples = 0;
    flac_frame_s frame;
    if (!flac_frame(source, pos, &frame))
        return SC_UNKNOWN_END;
    for (uint32_t step = 0; step < sc_max_steps; ++step) {
        const bool last = samples + frame.block_size >= total_samples;
        // Run the CRC-16 from the frame's first byte; candidates for its end are where it is 0.
        uint16_t crc = 0;
        uint64_t at = pos;
        const uint64_t stop = std::min(max_size, pos + frame_limit);
        bool found = false;
        flac_frame_s next;
        while (at < stop && !found) {
            const uint8_t* data = nullptr;
            const size_t got = source.fetch(at, size_t(std::min<uint64_t>(stop - at, 1 << 16)), &data);
            if (got == 0 || !data)
                break;
            uint64_t candidate = 0;
            size_t i = 0;
            for (; i < got; ++i) {
                crc = sc_crc16_flac(crc, data + i, 1);
                if (crc == 0 && at + i + 1 >= pos + frame.header_length + 2) {
                    candidate = at + i + 1;
                    break;
                }
            }
            if (candidate == 0) {
                at += got;
                continue;
            }
            // NOTE: the reads below invalidate `data`; the scan resumes with a new fetch.
            at = candidate;
            if (last) {
                found = true;
                break;
            }
            uint8_t peek[2];
            if (!sc_copy_at(source, candidate, peek, 2) || peek[0] != 0xFF || (peek[1] & 0xFE) != 0xF8)
                continue;
            if (!flac_frame(source, candidate, &next))
                continue;
            const uint64_t expected = frame.variable ? frame.number + frame.block_size : frame.number + 1;
            if (next.number == expected && next.variable == frame.variable)
                found = true;
        }
        if (!found)
            return SC_UNKNOWN_END;
        samples += frame.block_size;
        pos = at;
        if (last)
            return sc_finish(source, pos, max_size, out);
        frame = next;
    }
    return SC_UNKNOWN_END;
}

// Ogg (RFC 3533): pages of "OggS", a header with the stream's serial number and a CRC, a
// segment table whose lacing values sum to the body. Streams begin with a BOS page; the
// file ends with the page that ends the last of its streams (EOS).
sc_verdict_e sc_check_ogg(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    uint32_t serials[16] = {};
    bool ended[16] = {};
    size_t streams = 0;
    bool data_seen = false;
    uint64_t pos = 0;
    for (uint32_t step = 0; step < sc_max_steps; ++step) {
        uint8_t page[27 + 255];
        if (pos >= max_size || !sc_copy_at(source, pos, page, 27))
            return step == 0 ? SC_REJECT : SC_UNKNOWN_END;
        if (std::memcmp(page, "OggS", 4) != 0 || page[4] != 0 || (page[5] & 0xF8))
            return step == 0 ? SC_REJECT : SC_UNKNOWN_END;
        const uint8_t segments = page[26];
        if (!sc_copy_at(source, pos + 27, page + 27, segments))
            return step == 0 ? SC_REJECT : SC_UNKNOWN_END;
        uint64_t body = 0;
        for (uint32_t i = 0; i < segments; ++i)
            body += page[27 + i];
        byte_reader_c r(page, 27);
        const uint32_t serial = r.le32(14);
        const uint32_t stored = r.le32(22);
        std::memset(page + 22, 0, 4);
        uint32_t crc = sc_crc32_ogg(0, page, 27 + size_t(segments));
        for (uint64_t at = pos + 27 + segments, left = body; left > 0;) {
            const uint8_t* data = nullptr;
            const size_t got = source.fetch(at, size_t(left), &data);
            if (got == 0 || !data)
                return step == 0 ? SC_REJECT : SC_UNKNOWN_END;
            crc = sc_crc32_ogg(crc, data, got);
            at += got;
            left -= got;
        }
        if (crc != stored)
            return step == 0 ? SC_REJECT : SC_UNKNOWN_END;
        size_t s = 0;
        while (s < streams && serials[s] != serial)
            ++s;
        if (page[5] & 0x02) {
            if (data_seen || s < streams || streams == 16)
                return SC_UNKNOWN_END;  // a new chained file starts before ours ended
            serials[streams++] = serial;
        } else {
            if (s == streams)
                return step == 0 ? SC_REJECT : SC_UNKNOWN_END;
            data_seen = true;
        }
        if (step == 0 && !(page[5] & 0x02))
            return SC_REJECT;
        pos += 27 + segments + body;
        if (page[5] & 0x04) {
            for (size_t k = 0; k < streams; ++k)
                if (serials[k] == serial)
                    ended[k] = true;
            bool all = true;
            for (size_t k = 0; k < streams; ++k)
                all = all && ended[k];
            if (all)
                return sc_finish(source, pos, max_size, out);
        }
    }
    return SC_UNKNOWN_END;
}
