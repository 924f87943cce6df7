// SPDX-License-Identifier: GPL-3.0-or-later
// The exFAT parsers on volumes made by mkfs.exfat and the exFAT FUSE driver
// (tools/make_exfat_fixtures.sh) and on hand-built entry sets: the boot region and its
// backup, entry sets live, deleted, damaged and cut, name hashes, times, the bitmap.
#include "formats/exfat/exfat_boot_sector.h"
#include "formats/exfat/exfat_entries.h"
#include "formats/exfat/exfat_free_space.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::string fixture_dir = std::string(PELLUCAN_FIXTURE_DIR) + "/exfat_images/";

std::vector<uint8_t> read_image(const std::string& name)
{
    std::ifstream in(fixture_dir + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << name;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

exfat_read_fn reader(const std::vector<uint8_t>& image)
{
    return [&image](uint64_t offset, std::span<uint8_t> out) {
        if (offset > image.size() || out.size() > image.size() - offset)
            return -1;
        std::memcpy(out.data(), image.data() + offset, out.size());
        return 0;
    };
}

// One 32-byte entry.
std::vector<uint8_t> entry(uint8_t type, std::initializer_list<std::pair<size_t, uint64_t>> fields = {})
{
    std::vector<uint8_t> e(32, 0);
    e[0] = type;
    for (const auto& [at, value] : fields) {
        // Field widths by offset: 1 secondary count / flags / length, 2..7 16- or 32-bit.
        const size_t width = at == 1 || at == 3 ? 1 : at == 8 || at == 24 ? 8 : at == 2 || at == 4 ? 2 : 4;
        for (size_t i = 0; i < width; ++i)
            e[at + i] = uint8_t(value >> (8 * i));
    }
    return e;
}

// A file set: file entry, stream extension and name entries for `name` (ASCII), with
// the in-use bit as given and the checksum of the live set (deleting keeps it).
std::vector<uint8_t> file_set(const std::string& name, bool in_use, uint32_t first_cluster = 5, uint64_t size = 1000)
{
    const uint8_t use = 0x80;
    const size_t name_entries = (name.size() + 14) / 15;
    std::vector<uint8_t> set = entry(0x05 | use, {{1, 1 + name_entries}, {4, 0x20}, {12, 0x52A57A10}});
    const std::vector<uint8_t> stream =
        entry(0x40 | use, {{1, 0x03}, {3, name.size()}, {8, size}, {20, first_cluster}, {24, size}});
    set.insert(set.end(), stream.begin(), stream.end());
    for (size_t n = 0; n < name_entries; ++n) {
        std::vector<uint8_t> e = entry(0x41 | use);
        for (size_t u = 0; u < 15 && n * 15 + u < name.size(); ++u)
            e[2 + 2 * u] = uint8_t(name[n * 15 + u]);
        set.insert(set.end(), e.begin(), e.end());
    }
    const uint16_t sum = exfat_set_checksum(set);
    set[2] = uint8_t(sum);
    set[3] = uint8_t(sum >> 8);
    for (size_t at = 0; !in_use && at < set.size(); at += 32)
        set[at] &= 0x7F;
    return set;
}

std::string narrow(const exfat_entry_set_s& s)
{
    std::string out;
    for (size_t i = 0; i < s.name_units; ++i)
        out += char(s.name[i]);
    return out;
}

}  // namespace

TEST(exfat_boot, main_region_then_backup_then_unchecked_main)
{
    const std::vector<uint8_t> image = read_image("exfat.img");
    ASSERT_EQ(image.size(), 32u << 20);
    exfat_boot_sector_s boot;
    uint8_t source = 0;
    ASSERT_EQ(read_exfat_boot_region(reader(image), &boot, &source), 0);
    EXPECT_EQ(source, EXFAT_BOOT_MAIN);
    EXPECT_EQ(boot.bytes_per_sector, 512u);
    EXPECT_EQ(boot.bytes_per_cluster, 4096u);
    EXPECT_EQ(boot.volume_bytes, uint64_t(32) << 20);
    EXPECT_TRUE(boot.valid_cluster(boot.root_cluster));
    EXPECT_LE(boot.cluster_offset(boot.cluster_count + 1) + boot.bytes_per_cluster, boot.volume_bytes);

    // Main boot sector zeroed: the backup at sector 12 gives the same layout.
    const std::vector<uint8_t> noboot = read_image("exfat_noboot.img");
    exfat_boot_sector_s backup;
    ASSERT_EQ(read_exfat_boot_region(reader(noboot), &backup, &source), 0);
    EXPECT_EQ(source, EXFAT_BOOT_BACKUP);
    EXPECT_EQ(backup.cluster_count, boot.cluster_count);
    EXPECT_EQ(backup.root_cluster, boot.root_cluster);

    // A changed byte under the checksum sends the reader to the backup; a changed
    // volume_flags or percent_in_use byte does not (they are left out of the sum).
    std::vector<uint8_t> changed = image;
    changed[100] ^= 0xFF;  // serial number
    ASSERT_EQ(read_exfat_boot_region(reader(changed), &backup, &source), 0);
    EXPECT_EQ(source, EXFAT_BOOT_BACKUP);
    changed = image;
    changed[106] ^= exfat_volume_flag_dirty;
    changed[112] = 77;
    ASSERT_EQ(read_exfat_boot_region(reader(changed), &backup, &source), 0);
    EXPECT_EQ(source, EXFAT_BOOT_MAIN);

    // Both checksums broken: the main boot sector is still used, unverified.
    changed = image;
    changed[100] ^= 0xFF;
    changed[12 * 512 + 100] ^= 0xFF;
    ASSERT_EQ(read_exfat_boot_region(reader(changed), &backup, &source), 0);
    EXPECT_EQ(source, EXFAT_BOOT_MAIN_UNCHECKED);

    // Neither region usable.
    changed = noboot;
    std::memset(changed.data() + 12 * 512, 0, 512);
    EXPECT_EQ(read_exfat_boot_region(reader(changed), &backup, &source), -1);
}

TEST(exfat_boot, refuses_inconsistent_fields)
{
    const std::vector<uint8_t> image = read_image("exfat.img");
    struct damage_s {
        const char* what;
        size_t at;
        uint8_t value;
    };
    for (const damage_s& d : {damage_s{"name", 3, 'X'}, {"must-be-zero area", 20, 1}, {"sector shift 8", 108, 8},
                              {"sector shift 13", 108, 13}, {"cluster shift past 32 MiB", 109, 17},
                              {"no FAT", 110, 0}, {"three FATs", 110, 3}, {"signature", 511, 0},
                              {"root outside the heap", 99, 0x7F}, {"heap past the volume", 95, 0x10},
                              {"FAT too short", 84, 0}, {"FAT offset inside the boot regions", 80, 4}}) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> sector(image.begin(), image.begin() + 512);
        if (std::string(d.what) == "FAT too short") {
            sector[84] = 1;
            sector[85] = sector[86] = sector[87] = 0;
        } else if (std::string(d.what) == "FAT offset inside the boot regions") {
            sector[80] = d.value;
            sector[81] = sector[82] = sector[83] = 0;
        } else {
            sector[d.at] = d.value;
        }
        exfat_boot_sector_s boot;
        EXPECT_EQ(parse_exfat_boot_sector(sector, &boot), -1);
        EXPECT_EQ(boot.bytes_per_cluster, 0u);
    }
    exfat_boot_sector_s boot;
    EXPECT_EQ(parse_exfat_boot_sector(std::span(image.data(), 511), &boot), -1);
}

TEST(exfat_entries, live_and_deleted_sets_with_checksum_and_cuts)
{
    const std::string long_name = "a rather long name, over two entries.txt";
    for (const bool in_use : {true, false}) {
        SCOPED_TRACE(in_use ? "live" : "deleted");
        std::vector<uint8_t> dir = file_set("x.txt", in_use);
        const std::vector<uint8_t> second = file_set(long_name, in_use, 9, 70000);
        dir.insert(dir.end(), second.begin(), second.end());
        dir.resize(dir.size() + 64, 0);  // end of directory

        exfat_entry_set_s s;
        ASSERT_EQ(parse_exfat_entry_set(dir, 0, &s), 0);
        EXPECT_EQ(s.deleted, !in_use);
        EXPECT_EQ(s.entries, 3u);
        EXPECT_TRUE(s.checksum_ok);
        EXPECT_EQ(narrow(s), "x.txt");
        EXPECT_TRUE(s.name_complete());
        EXPECT_EQ(s.first_cluster, 5u);
        EXPECT_TRUE(s.no_fat_chain());

        ASSERT_EQ(parse_exfat_entry_set(dir, 3, &s), 0);
        EXPECT_EQ(s.entries, 5u);
        EXPECT_EQ(narrow(s), long_name);
        EXPECT_EQ(s.data_length, 70000u);

        // A changed byte in the name: still parsed, the checksum says it is damaged.
        std::vector<uint8_t> damaged = dir;
        damaged[3 * 32 + 2 * 32 + 4] ^= 0x01;
        ASSERT_EQ(parse_exfat_entry_set(damaged, 3, &s), 0);
        EXPECT_FALSE(s.checksum_ok);
        EXPECT_NE(s.stored_checksum, s.computed_checksum);

        // Cut by the end of the bytes given: the name so far, the set marked cut.
        ASSERT_EQ(parse_exfat_entry_set(std::span(dir).first(3 * 32 + 3 * 32), 3, &s), 0);
        EXPECT_TRUE(s.cut);
        EXPECT_FALSE(s.checksum_ok);
        EXPECT_FALSE(s.name_complete());
        EXPECT_EQ(s.name_units, 15u);
        EXPECT_EQ(s.entries, 3u);

        // A new file entry where a name entry belongs ends the old set before it.
        damaged = dir;
        std::memcpy(damaged.data() + 3 * 32 + 3 * 32, file_set("y", true).data(), 32);
        ASSERT_EQ(parse_exfat_entry_set(damaged, 3, &s), 0);
        EXPECT_TRUE(s.cut);
        EXPECT_EQ(s.entries, 3u);

        // No stream extension after the file entry: refused, the walk steps one entry.
        damaged = dir;
        damaged[32] = 0x41;
        EXPECT_EQ(parse_exfat_entry_set(damaged, 0, &s), -1);
        EXPECT_EQ(s.entries, 1u);
        // Secondary counts the format does not allow.
        for (const uint8_t count : {0, 1}) {
            damaged = dir;
            damaged[1] = count;
            EXPECT_EQ(parse_exfat_entry_set(damaged, 0, &s), -1);
            EXPECT_GE(s.entries, 1u);
        }
        // A count of 255 runs into the end entries: cut there.
        damaged = dir;
        damaged[3 * 32 + 1] = 255;
        ASSERT_EQ(parse_exfat_entry_set(damaged, 3, &s), 0);
        EXPECT_TRUE(s.cut);
        EXPECT_EQ(s.entries, 5u);
        // Not a file entry, or past the end.
        EXPECT_EQ(parse_exfat_entry_set(dir, 1, &s), -1);
        EXPECT_EQ(parse_exfat_entry_set(dir, 1000, &s), -1);
        EXPECT_EQ(s.entries, 1u);
    }
}

TEST(exfat_entries, name_hash_matches_the_driver_on_the_fixture)
{
    // Every set of the root directory: the hash the driver stored equals the one computed
    // with the volume's up-case table, for ASCII and non-ASCII names alike.
    const std::vector<uint8_t> image = read_image("exfat.img");
    exfat_boot_sector_s boot;
    ASSERT_EQ(read_exfat_boot_region(reader(image), &boot), 0);
    const std::span<const uint8_t> root(image.data() + boot.cluster_offset(boot.root_cluster), boot.bytes_per_cluster);
    exfat_upcase_c upcase;
    int sets = 0;
    int non_ascii = 0;
    for (size_t i = 0; i < root.size() / 32; ++i) {
        exfat_system_entry_s system;
        if (root[i * 32] == exfat_type_upcase && parse_exfat_system_entry(root.subspan(i * 32, 32), &system) == 0) {
            ASSERT_TRUE(boot.valid_cluster(system.first_cluster));
            const std::span<const uint8_t> table(image.data() + boot.cluster_offset(system.first_cluster),
                                                 size_t(system.data_length));
            EXPECT_EQ(exfat_table_checksum(table), system.table_checksum);
            ASSERT_EQ(upcase.load(table), 0);
        }
    }
    ASSERT_TRUE(upcase.loaded());
    EXPECT_EQ(upcase.upper(u'é'), u'É');
    for (size_t i = 0; i < root.size() / 32;) {
        exfat_entry_set_s s;
        if (parse_exfat_entry_set(root, i, &s) == 0) {
            ++sets;
            EXPECT_TRUE(s.checksum_ok);
            ASSERT_TRUE(s.name_complete());
            EXPECT_EQ(exfat_name_hash(s.name.data(), s.name_units, upcase), s.name_hash);
            for (size_t u = 0; u < s.name_units; ++u) {
                if (s.name[u] >= 0x80) {
                    ++non_ascii;
                    break;
                }
            }
        }
        i += s.entries;
    }
    EXPECT_GE(sets, 15);
    EXPECT_GE(non_ascii, 3);
}

TEST(exfat_entries, times_with_increment_and_offset)
{
    // 2021-03-06 03:06:41 local = stamp with 40 s, increment 137 (1.37 s).
    const uint32_t stamp = (uint32_t(2021 - 1980) << 25) | (3u << 21) | (6u << 16) | (3u << 11) | (6u << 5) | 20u;
    exfat_calendar_s c;
    ASSERT_EQ(exfat_time_fields({stamp, 137, 0}, &c), 0);
    EXPECT_EQ(c.second, 41);
    EXPECT_EQ(c.nanoseconds, 370'000'000u);
    EXPECT_FALSE(c.offset_valid);
    bool utc = true;
    EXPECT_EQ(exfat_calendar_seconds(c, &utc), 1614999999 + 2);  // fields read as UTC
    EXPECT_FALSE(utc);
    // UTC+1 (four 15-minute steps) and UTC-5:30 (-22 steps).
    ASSERT_EQ(exfat_time_fields({stamp, 137, 0x80 | 4}, &c), 0);
    EXPECT_EQ(exfat_calendar_seconds(c, &utc), 1615000001 - 3600);
    EXPECT_TRUE(utc);
    ASSERT_EQ(exfat_time_fields({stamp, 137, uint8_t(0x80 | (0x80 - 22))}, &c), 0);
    EXPECT_EQ(c.offset_minutes, -330);
    EXPECT_EQ(exfat_calendar_seconds(c, &utc), 1615000001 + 330 * 60);
    // Increment past 199 is left out; impossible dates are refused.
    ASSERT_EQ(exfat_time_fields({stamp, 250, 0}, &c), 0);
    EXPECT_EQ(c.second, 40);
    const uint32_t february_30 = (uint32_t(41) << 25) | (2u << 21) | (30u << 16);
    EXPECT_EQ(exfat_time_fields({february_30, 0, 0}, &c), -1);
    EXPECT_EQ(exfat_time_fields({0, 0, 0}, &c), -1);
    EXPECT_EQ(exfat_time_fields({stamp | 30u, 0, 0}, &c), -1);  // 60 seconds
}

TEST(exfat_bitmap, free_clusters_of_the_fixture_and_bounds)
{
    const std::vector<uint8_t> image = read_image("exfat.img");
    exfat_boot_sector_s boot;
    ASSERT_EQ(read_exfat_boot_region(reader(image), &boot), 0);
    uint64_t free_clusters = 0;
    ASSERT_EQ(exfat_free_clusters(boot, reader(image), &free_clusters), 0);
    // Live: live.txt, keep.txt, frag_other.bin, newcomer.bin and the folders, the bitmap,
    // the up-case table and the root: a few dozen clusters at most.
    EXPECT_LT(free_clusters, boot.cluster_count);
    EXPECT_GT(free_clusters, boot.cluster_count - 80);

    const uint8_t bits[] = {0x0F, 0xF0};
    EXPECT_EQ(exfat_bitmap_free(bits, 16), 8u);
    EXPECT_EQ(exfat_bitmap_free(bits, 6), 2u);
    EXPECT_EQ(exfat_bitmap_free(bits, 100), 8u);  // bits the bytes do not hold count as used
    EXPECT_TRUE(exfat_bitmap_in_use(bits, 2));
    EXPECT_FALSE(exfat_bitmap_in_use(bits, 6));
    EXPECT_TRUE(exfat_bitmap_in_use(bits, 1000));

    // The root's chain sent back to itself: the walk ends and answers.
    std::vector<uint8_t> looped = image;
    const uint64_t fat_entry = boot.active_fat_offset() + uint64_t(boot.root_cluster) * 4;
    std::memcpy(looped.data() + fat_entry, &boot.root_cluster, 4);
    EXPECT_EQ(exfat_free_clusters(boot, reader(looped), &free_clusters), 0);
    // A bitmap entry that claims too few bytes is refused.
    std::vector<uint8_t> short_bitmap = image;
    const size_t root = size_t(boot.cluster_offset(boot.root_cluster));
    for (size_t at = root; at < root + boot.bytes_per_cluster; at += 32) {
        if (short_bitmap[at] == exfat_type_bitmap)
            std::memset(short_bitmap.data() + at + 24, 0, 8);
    }
    EXPECT_EQ(exfat_free_clusters(boot, reader(short_bitmap), &free_clusters), -1);
}
