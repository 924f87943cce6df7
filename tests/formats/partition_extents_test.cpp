// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a drive's partition table for the deep scan: MBR, the extended chain, GPT, and
// tables that lie.
#include "formats/partition/partition_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct disk_c {
    explicit disk_c(uint64_t sectors) : bytes(sectors * 512, 0) {}
    std::vector<uint8_t> bytes;

    void le32(uint64_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = uint8_t(v >> (8 * i));
    }
    void le64(uint64_t at, uint64_t v)
    {
        le32(at, uint32_t(v));
        le32(at + 4, uint32_t(v >> 32));
    }
    // Entry n of the table in sector `sector`.
    void entry(uint64_t sector, int n, uint8_t type, uint32_t first, uint32_t count)
    {
        const uint64_t at = sector * 512 + 446 + 16 * n;
        bytes[at + 4] = type;
        le32(at + 8, first);
        le32(at + 12, count);
        bytes[sector * 512 + 510] = 0x55;
        bytes[sector * 512 + 511] = 0xAA;
    }
    std::vector<partition_extent_s> read() const
    {
        return read_partition_table(bytes.size(), [this](uint64_t sector, uint8_t* out) {
            if ((sector + 1) * 512 > bytes.size())
                return -1;
            std::memcpy(out, bytes.data() + sector * 512, 512);
            return 0;
        });
    }
};

using extents_t = std::vector<std::pair<uint64_t, uint64_t>>;  // first sector, sectors

extents_t sectors_of(const std::vector<partition_extent_s>& parts)
{
    extents_t out;
    for (const partition_extent_s& p : parts)
        out.push_back({p.start / 512, p.length / 512});
    return out;
}

TEST(partition_extents, primary_logical_and_gpt_partitions_are_read_and_lies_are_bounded)
{
    {
        SCOPED_TRACE("primary and a chain of logical partitions, one entry past the end");
        disk_c d(4096);
        d.entry(0, 0, 0x07, 2048, 1000);
        d.entry(0, 1, 0x05, 100, 1900);    // extended: 100..1999
        d.entry(0, 2, 0x0C, 4000, 5000);   // cut to the disk's end
        d.entry(0, 3, 0x07, 9000, 10);     // starts past the end
        d.entry(100, 0, 0x07, 10, 90);     // logical at 110
        d.entry(100, 1, 0x05, 400, 500);   // next record at 100 + 400
        d.entry(500, 0, 0x0B, 20, 80);     // logical at 520
        EXPECT_EQ(sectors_of(d.read()), (extents_t{{110, 90}, {520, 80}, {2048, 1000}, {4000, 96}}));
    }
    {
        SCOPED_TRACE("an extended chain that points back at itself ends");
        disk_c d(2048);
        d.entry(0, 0, 0x0F, 100, 1000);
        d.entry(100, 0, 0x07, 10, 40);
        d.entry(100, 1, 0x05, 200, 100);
        d.entry(300, 0, 0x07, 10, 40);
        d.entry(300, 1, 0x05, 0, 100);     // back to the first record: its link is 0, the chain ends
        d.entry(300, 1, 0x05, 200, 100);   // to itself
        EXPECT_EQ(sectors_of(d.read()), (extents_t{{110, 40}, {310, 40}}));
    }
    {
        SCOPED_TRACE("overlapping entries: the later one is dropped");
        disk_c d(4096);
        d.entry(0, 0, 0x07, 100, 1000);
        d.entry(0, 1, 0x07, 500, 1000);
        EXPECT_EQ(sectors_of(d.read()), (extents_t{{100, 1000}}));
    }
    {
        SCOPED_TRACE("a boot sector's code is no table");
        disk_c d(4096);
        d.entry(0, 0, 0x07, 100, 1000);
        d.bytes[446 + 16] = 0x33;  // a status byte that is neither 0 nor 0x80
        EXPECT_TRUE(d.read().empty());
    }
    {
        SCOPED_TRACE("GPT behind a protective MBR; unused entries and a huge count");
        disk_c d(4096);
        d.entry(0, 0, 0xEE, 1, 4095);
        std::memcpy(d.bytes.data() + 512, "EFI PART", 8);
        d.le64(512 + 72, 2);
        d.le32(512 + 80, 0xFFFFFFFF);  // read only as far as the disk and the cap allow
        d.le32(512 + 84, 128);
        const auto gpt_entry = [&](int n, uint64_t first, uint64_t last) {
            const uint64_t at = 2 * 512 + uint64_t(n) * 128;
            d.bytes[at] = 0xA2;  // a type GUID
            d.le64(at + 32, first);
            d.le64(at + 40, last);
        };
        gpt_entry(0, 2048, 3071);
        gpt_entry(2, 40, 1000);
        gpt_entry(3, 3500, 1 << 30);  // cut to the disk
        EXPECT_EQ(sectors_of(d.read()), (extents_t{{40, 961}, {2048, 1024}, {3500, 596}}));
    }
}

}  // namespace
