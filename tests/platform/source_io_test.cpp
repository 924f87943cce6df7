// SPDX-License-Identifier: GPL-3.0-or-later
// The faulty-disk test double: failing, slow and vanishing ranges, short reads, and the
// count of descriptors still open on a file.
#include "platform/block_device.h"
#include "platform/source_io.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

class source_io_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = (dir.path() + QStringLiteral("/disk.img")).toStdString();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // The image is 64 sectors of 512 bytes, and every byte holds the index of its sector
        // (offset / 512). Sector 9 is therefore all 9s, so the first byte of a read shows which
        // sector the data came from.
        std::vector<unsigned char> bytes(64 * 512);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(i / 512);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ::close(fd);
    }
    // Plans are kept per path and outlive the device objects, so they are dropped after each test
    // to keep one test's faults out of the next.
    void TearDown() override { platform::remove_fault_plans(); }
    QTemporaryDir dir;
    std::string path;
};

TEST_F(source_io_test, failing_range_fails_every_read_touching_it_and_nothing_else)
{
    platform::fault_plan_s plan;
    // Covers sectors 10 and 11 only. The range is half-open: the last byte of sector 11 fails
    // below, while a read at 12 * 512 succeeds.
    plan.failing = {{10 * 512, 12 * 512}};
    ASSERT_EQ(platform::install_fault_plan(path, plan), 0);

    platform::block_device_c dev;
    ASSERT_EQ(dev.open(QString::fromStdString(path)), 0);
    unsigned char sector[512];
    // A read spanning the bad sectors fails as a whole; each side of them reads.
    std::vector<unsigned char> block(8 * 512);
    errno = 0;
    // The read spans sectors 8 to 15, so it overlaps sectors 10 and 11.
    EXPECT_NE(dev.read_at(8 * 512, block.data(), block.size()), 0);
    EXPECT_EQ(errno, EIO);
    // Even a single byte, at offset 6143, is enough to touch the range.
    EXPECT_NE(dev.read_at(11 * 512 + 511, sector, 1), 0);
    EXPECT_EQ(dev.read_at(9 * 512, sector, 512), 0);
    EXPECT_EQ(sector[0], 9);
    EXPECT_EQ(dev.read_at(12 * 512, sector, 512), 0);
    EXPECT_EQ(sector[0], 12);
    // A duplicated descriptor is the same disk.
    const int copy = ::fcntl(dev.fd(), F_DUPFD_CLOEXEC, 0);
    // The read goes through a descriptor duplicated with fcntl and still fails, so the plan
    // follows the file and not the descriptor number.
    EXPECT_LT(platform::source_pread(copy, sector, 512, 10 * 512), 0);
    ::close(copy);
    const platform::fault_stats_s stats = platform::fault_stats(path);
    // One counted read per call above gives five reads. The three that touch sectors 10 and 11
    // (the block read, the one-byte read and the duplicate's read) are the failures.
    EXPECT_EQ(stats.reads, 5u);
    EXPECT_EQ(stats.failed_reads, 3u);
}

TEST_F(source_io_test, short_reads_are_completed_by_the_exact_read)
{
    platform::fault_plan_s plan;
    plan.short_read_max = 100;
    ASSERT_EQ(platform::install_fault_plan(path, plan), 0);
    const int fd = platform::open_disk_node(QString::fromStdString(path), O_RDONLY);
    ASSERT_GE(fd, 0);
    unsigned char buffer[1024];
    // A single source_pread asking for 1024 bytes is cut to the plan's limit of 100.
    EXPECT_EQ(platform::source_pread(fd, buffer, sizeof buffer, 0), 100);
    // read_exactly keeps reading until all 1024 bytes arrive. From offset 1536 (sector 3) the last
    // byte lands at 2559, which is still inside sector 4.
    EXPECT_EQ(platform::read_exactly(fd, 3 * 512, buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer[0], 3);
    EXPECT_EQ(buffer[1023], 4);
    EXPECT_EQ(platform::fault_stats(path).reads, 12u);  // 1 + ceil(1024 / 100)
    ::close(fd);
}

TEST_F(source_io_test, slow_range_delays_only_its_reads)
{
    platform::fault_plan_s plan;
    plan.slow = {{0, 512}};
    plan.slow_delay = std::chrono::milliseconds(30);
    ASSERT_EQ(platform::install_fault_plan(path, plan), 0);
    platform::block_device_c dev;
    ASSERT_EQ(dev.open(QString::fromStdString(path)), 0);
    unsigned char sector[512];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dev.read_at(0, sector, 512), 0);
    // Sector 0 lies inside the slow range {0, 512}, so this read takes at least the 30 ms delay.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    // Sector 1 starts at 512, just past the half-open slow range, so this read is not delayed and
    // slow_reads stays at 1.
    EXPECT_EQ(dev.read_at(512, sector, 512), 0);
    EXPECT_EQ(platform::fault_stats(path).slow_reads, 1u);
}

TEST_F(source_io_test, vanished_device_fails_every_later_read_and_no_longer_answers)
{
    platform::fault_plan_s plan;
    plan.vanish_after_reads = 2;
    ASSERT_EQ(platform::install_fault_plan(path, plan), 0);
    platform::block_device_c dev;
    ASSERT_EQ(dev.open(QString::fromStdString(path)), 0);
    unsigned char sector[512];
    // Before the read limit is reached, the device still answers.
    EXPECT_TRUE(dev.answers());
    EXPECT_EQ(dev.read_at(0, sector, 512), 0);
    EXPECT_EQ(dev.read_at(512, sector, 512), 0);
    // After the second read the plan marks the device as gone, without any further read.
    EXPECT_FALSE(dev.answers());
    errno = 0;
    EXPECT_NE(dev.read_at(0, sector, 512), 0);
    // A vanished device reports ENODEV, unlike a failing range, which reports EIO.
    EXPECT_EQ(errno, ENODEV);
    EXPECT_TRUE(platform::fault_stats(path).vanished);
}

TEST_F(source_io_test, descriptor_count_follows_opens_and_closes)
{
    // No descriptor is open on the image until a device opens it.
    EXPECT_EQ(platform::open_descriptor_count(path), 0);
    {
        platform::block_device_c a;
        platform::block_device_c b;
        ASSERT_EQ(a.open(QString::fromStdString(path)), 0);
        ASSERT_EQ(b.open(QString::fromStdString(path)), 0);
        EXPECT_EQ(platform::open_descriptor_count(path), 2);
    }
    // Leaving the scope destroys both devices, and the count must drop back to zero.
    EXPECT_EQ(platform::open_descriptor_count(path), 0);
}

TEST_F(source_io_test, without_a_plan_reads_are_plain)
{
    platform::fault_plan_s plan;
    plan.failing = {{0, 64 * 512}};
    ASSERT_EQ(platform::install_fault_plan(path, plan), 0);
    // Removing the plans right after installing one that fails the whole disk shows that reads
    // return to plain file reads.
    platform::remove_fault_plans();
    platform::block_device_c dev;
    ASSERT_EQ(dev.open(QString::fromStdString(path)), 0);
    unsigned char sector[512];
    EXPECT_EQ(dev.read_at(63 * 512, sector, 512), 0);
    EXPECT_EQ(sector[0], 63);
    // Offset 32768 equals the file size, so even one byte there lies past the end and fails.
    EXPECT_NE(dev.read_at(64 * 512, sector, 1), 0);  // past the end
    // A plan cannot be installed for a path that does not exist, and the call returns -1.
    EXPECT_EQ(platform::install_fault_plan(path + ".missing", plan), -1);
}

}  // namespace
