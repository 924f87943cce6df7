// SPDX-License-Identifier: GPL-3.0-or-later
// The checked byte reader: fields inside the span are read, anything past its end fails.
#include "formats/byte_reader.h"

#include <array>
#include <limits>

#include <gtest/gtest.h>

TEST(byte_reader, reads_both_byte_orders_and_signed_run_fields)
{
    // The first eight bytes count up, so the byte order shows in each result; the last two, 0xFF
    // and 0x80, carry the sign bit for the signed reads.
    const std::array<uint8_t, 10> data = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF, 0x80};
    byte_reader_c r(data);
    EXPECT_EQ(r.u8(0), 0x01);
    EXPECT_EQ(r.le16(0), 0x0201);
    EXPECT_EQ(r.le32(0), 0x04030201u);
    EXPECT_EQ(r.le64(0), 0x0807060504030201ull);
    EXPECT_EQ(r.be16(0), 0x0102);
    EXPECT_EQ(r.be32(0), 0x01020304u);
    EXPECT_EQ(r.le_n(0, 3), 0x030201u);
    // le_signed_n sign-extends from the top bit of its width: 0xFF at width 1 is -1, and 0x80FF =
    // 33023 at width 2 becomes 33023 - 65536 = -32513.
    EXPECT_EQ(r.le_signed_n(8, 1), -1);        // 0xFF
    EXPECT_EQ(r.le_signed_n(8, 2), -32513);    // 0x80FF
    EXPECT_EQ(r.le_signed_n(0, 2), 0x0201);
    EXPECT_TRUE(r.matches(1, "\x02\x03", 2));
    EXPECT_EQ(r.sub(2, 3).size(), 3u);
    // None of these reads left the span, so the failure flag is still clear.
    EXPECT_TRUE(r.ok());
}

TEST(byte_reader, refuses_every_read_past_the_end)
{
    const std::array<uint8_t, 4> data = {1, 2, 3, 4};
    struct read_case {
        const char* name;
        uint64_t (*read)(const byte_reader_c&);
    };
    // Each case reaches past the four bytes in its own way, including an offset whose sum with the
    // width would wrap around; widths 0 and 9 lie outside the 1..8 bytes a 64-bit result holds.
    const read_case cases[] = {
        {"le16 at the last byte", [](const byte_reader_c& r) { return uint64_t(r.le16(3)); }},
        {"le32 one byte short", [](const byte_reader_c& r) { return uint64_t(r.le32(1)); }},
        {"le64 on four bytes", [](const byte_reader_c& r) { return r.le64(0); }},
        {"u8 at size", [](const byte_reader_c& r) { return uint64_t(r.u8(4)); }},
        {"offset that would wrap", [](const byte_reader_c& r) { return uint64_t(r.le32(std::numeric_limits<size_t>::max() - 1)); }},
        {"sub past the end", [](const byte_reader_c& r) { return uint64_t(r.sub(2, 3).size()); }},
        {"width 0", [](const byte_reader_c& r) { return r.le_n(0, 0); }},
        {"width 9", [](const byte_reader_c& r) { return r.le_n(0, 9); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh reader for each case, so each case shows its own failure.
        byte_reader_c r(data);
        // A refused read answers 0 and clears ok().
        EXPECT_EQ(c.read(r), 0u);
        EXPECT_FALSE(r.ok());
    }
    byte_reader_c r(data);
    EXPECT_FALSE(r.matches(3, "\x04\x00", 2));
    EXPECT_TRUE(r.ok()) << "matches() and has() only ask";
    // The buffer is filled with 9s so the check below shows that a refused copy() still zeroes the
    // output, at least its first byte.
    uint8_t out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(r.copy(0, out, 8));
    EXPECT_EQ(out[0], 0);
    // A null pointer with a nonzero length gives an empty reader rather than a span over nothing.
    byte_reader_c empty(nullptr, 16);
    EXPECT_EQ(empty.size(), 0u);
}
