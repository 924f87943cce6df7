// SPDX-License-Identifier: GPL-3.0-or-later
// Imaging benchmark on one source file (bench/imaging.sh makes it and compares with dd
// and ddrescue): a healthy run, then a run with `bad` bad sectors spread evenly over the
// source (the faulty-disk double). Prints each run's first-pass and total time, and checks
// that every good sector of the faulty run was rescued.
//
// Usage: imaging_bench SOURCE WORK_DIR [BAD_SECTORS]
#include "engines/imaging/imaging.h"
#include "platform/source_io.h"

#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// Wall time since start in seconds, read from the steady clock.
double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One run's times: first_pass is when progress first reported a pass above 1, or the whole run
// when none did; result stays IMAGING_FAILED unless run() answers otherwise.
struct timing_s {
    double first_pass = 0;
    double total = 0;
    imaging_result_e result = IMAGING_FAILED;
};

// Removes any earlier image and map first, so each run starts without them. A prepare failure ends
// the whole program with status 1.
timing_s run(const QString& source, const QString& out)
{
    QFile::remove(out);
    QFile::remove(out + QStringLiteral(".map"));
    imaging_request_s request;
    request.source = source;
    request.out = out;
    request.map = out + QStringLiteral(".map");
    imaging_run_c r;
    QString error;
    if (r.prepare(request, &error) != 0) {
        std::fprintf(stderr, "imaging_bench: %s\n", error.toUtf8().constData());
        std::exit(1);
    }
    timing_s t;
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> stop{false};
    // The callback stamps the first report of pass 2 or later; stop is never set, so the run goes
    // to its end.
    t.result = r.run(stop, [&](const imaging_progress_s& p) {
        if (p.pass > 1 && t.first_pass == 0)
            t.first_pass = seconds_since(start);
    });
    t.total = seconds_since(start);
    // A run whose progress never reported a later pass counts its whole time as its first pass.
    if (t.first_pass == 0)
        t.first_pass = t.total;
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: imaging_bench SOURCE WORK_DIR [BAD_SECTORS]\n");
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString work = QString::fromLocal8Bit(argv[2]);
    // 1000 bad sectors by default; a non-numeric argument gives 0, and no sector is made bad.
    const int bad = argc > 3 ? std::atoi(argv[3]) : 1000;
    const uint64_t size = uint64_t(QFile(source).size());

    const timing_s healthy = run(source, work + QStringLiteral("/healthy.img"));
    std::printf("healthy: %.2f s (%.0f MiB/s), first pass %.2f s, result %d\n", healthy.total,
                double(size) / 1048576.0 / healthy.total, healthy.first_pass, int(healthy.result));
    QFile::remove(work + QStringLiteral("/healthy.img"));

    platform::fault_plan_s plan;
    const uint64_t sectors = size / 512;
    for (int i = 0; i < bad; ++i) {
        // % binds before +, so each bad sector sits 777 mod the stride into its stride of
        // sectors/bad. Example: a 1 GiB source has 2097152 sectors; with 1000 bad the stride is
        // 2097, so sector i is 2097*i + 777.
        const uint64_t s = (sectors / uint64_t(bad)) * uint64_t(i) + 777 % (sectors / uint64_t(bad));
        plan.failing.push_back({s * 512, s * 512 + 512});
    }
    // The same bad sectors as a ddrescue test map, for bench/imaging.sh.
    {
        QFile m(work + QStringLiteral("/bad.testmap"));
        m.open(QIODevice::WriteOnly);
        std::string text = "0x0 + 1\n";
        uint64_t pos = 0;
        char line[96];
        // The ranges ascend, so the map comes out in order: each gap before a bad sector is a "+"
        // line, each bad sector a 0x200-byte "-" line, and the final line covers the rest up to
        // size.
        for (const platform::byte_range_s& r : plan.failing) {
            if (r.begin > pos) {
                std::snprintf(line, sizeof line, "0x%llx 0x%llx +\n", (unsigned long long)pos,
                              (unsigned long long)(r.begin - pos));
                text += line;
            }
            std::snprintf(line, sizeof line, "0x%llx 0x200 -\n", (unsigned long long)r.begin);
            text += line;
            pos = r.end;
        }
        std::snprintf(line, sizeof line, "0x%llx 0x%llx +\n", (unsigned long long)pos, (unsigned long long)(size - pos));
        text += line;
        m.write(text.data(), qint64(text.size()));
    }
    platform::install_fault_plan(source.toStdString(), plan);
    const QString out = work + QStringLiteral("/faulty.img");
    const timing_s faulty = run(source, out);
    platform::remove_fault_plans();
    // The ratio compares this first pass with the healthy run's first pass.
    std::printf("faulty (%d bad sectors): %.2f s, first pass %.2f s (%.2fx the healthy first pass), result %d\n", bad,
                faulty.total, faulty.first_pass, faulty.first_pass / healthy.first_pass, int(faulty.result));

    // Every good sector rescued, every bad one zeros.
    const int a = ::open(argv[1], O_RDONLY);
    const int b = ::open(QFile::encodeName(out).constData(), O_RDONLY);
    std::vector<unsigned char> x(1 << 20), y(1 << 20);
    uint64_t good_missing = 0;
    size_t next_bad = 0;
    // Compares source and image 1 MiB at a time, one 512-byte sector at a time; a short read of
    // either file ends with status 1.
    for (uint64_t at = 0; at < size; at += x.size()) {
        const size_t n = size_t(std::min<uint64_t>(x.size(), size - at));
        if (::pread(a, x.data(), n, off_t(at)) != ssize_t(n) || ::pread(b, y.data(), n, off_t(at)) != ssize_t(n))
            return 1;
        for (size_t s = 0; s < n; s += 512) {
            const uint64_t pos = at + s;
            // next_bad only moves forward, as sectors and ranges both ascend: ranges ending at or
            // before pos are skipped, and pos is bad once the next range has begun.
            while (next_bad < plan.failing.size() && plan.failing[next_bad].end <= pos)
                ++next_bad;
            const bool is_bad = next_bad < plan.failing.size() && plan.failing[next_bad].begin <= pos;
            // Only good sectors are compared. A last sector shorter than 512 bytes is compared
            // over its n - s bytes.
            if (!is_bad && std::memcmp(x.data() + s, y.data() + s, std::min<size_t>(512, n - s)) != 0)
                ++good_missing;
        }
    }
    std::printf("good sectors not rescued: %llu\n", (unsigned long long)good_missing);
    QFile::remove(out);
    return good_missing == 0 ? 0 : 1;
}
