// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the carving library's deep scan over an image and prints one JSON line per file
// found ({"offset":..,"size":..,"type":".."}); with --out DIR it also copies every file out
// through sc_open/sc_seek/sc_read (as the signature engine does), so the benchmark can
// score the library by itself. With --join the library also puts fragmented pictures back
// together (as the signature engine asks it to), and the files are copied piece by piece.
// The time of the scan is printed on standard error.
//   sc_scan_bench IMAGE [--conf Pellucan.conf] [--out DIR] [--join]
#include "lib/sc/sc.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct found_s {
    std::string type;
    uint64_t offset, size;
    std::vector<sc_run_s> runs;
};

void on_file(void* context, const char* type, uint32_t offset_low, uint32_t offset_high, uint32_t size_low,
             uint32_t size_high)
{
    auto* files = static_cast<std::vector<found_s>*>(context);
    const uint64_t offset = uint64_t(offset_high) << 32 | offset_low, size = uint64_t(size_high) << 32 | size_low;
    files->push_back({type ? type : "", offset, size, {{offset, size}}});
}

void on_pieces(void* context, uint64_t record, const sc_run_s* runs, uint32_t count)
{
    auto* files = static_cast<std::vector<found_s>*>(context);
    if (record >= files->size())
        return;
    found_s& f = (*files)[record];
    f.runs.assign(runs, runs + count);
    f.size = 0;
    for (const sc_run_s& r : f.runs)
        f.size += r.length;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* image = nullptr;
    const char* conf = nullptr;
    const char* out = nullptr;
    bool join = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--conf") == 0 && i + 1 < argc)
            conf = argv[++i];
        else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            out = argv[++i];
        else if (std::strcmp(argv[i], "--join") == 0)
            join = true;
        else
            image = argv[i];
    }
    if (!image) {
        std::fprintf(stderr, "usage: sc_scan_bench IMAGE [--conf Pellucan.conf] [--out DIR]\n");
        return 2;
    }
    if (conf)
        sc_load_config(conf);
    std::vector<found_s> files;
    carve_control control;
    control.context = &files;
    control.callback = on_file;
    if (join)
        control.fragments = on_pieces;
    const auto start = std::chrono::steady_clock::now();
    if (sc_scan(&control, image) != 0) {
        std::fprintf(stderr, "cannot scan %s\n", image);
        return 3;
    }
    std::fprintf(stderr, "scan: %.3f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    for (const found_s& f : files)
        std::printf("{\"offset\":%llu,\"size\":%llu,\"type\":\"%s\"}\n", (unsigned long long)f.offset,
                    (unsigned long long)f.size, f.type.c_str());
    if (!out)
        return 0;
    sc_file_s* volume = sc_open(image);
    if (!volume)
        return 3;
    std::vector<char> buffer(1 << 20);
    for (const found_s& f : files) {
        const std::string path = std::string(out) + "/f" + std::to_string(f.offset) + "." + f.type;
        FILE* o = std::fopen(path.c_str(), "wb");
        if (!o)
            continue;
        for (const sc_run_s& r : f.runs) {
            if (sc_seek(volume, uint32_t(r.offset), uint32_t(r.offset >> 32), 0) != 0)
                break;
            for (uint64_t left = r.length; left > 0;) {
                const int n = sc_read(volume, buffer.data(), int(std::min<uint64_t>(left, buffer.size())));
                if (n <= 0)
                    break;
                std::fwrite(buffer.data(), 1, size_t(n), o);
                left -= uint64_t(n);
            }
        }
        std::fclose(o);
    }
    sc_close(volume);
    return 0;
}
