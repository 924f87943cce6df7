// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the structure check that belongs to each file's extension over the file followed by
// 64 KiB of noise and prints every file whose exact end is not found (the benchmark's pool
// holds a few hundred genuine files; this shows which of them a check misreads).
//   check_files FILE...
#include "lib/sc/sc_check.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::map<std::string, std::string> by_extension = {
        {"jpg", "jpeg"}, {"png", "png"},   {"gif", "gif"},   {"bmp", "bmp"},   {"tif", "tiff"},   {"webp", "riff"},
        {"wav", "riff"}, {"avi", "riff"},  {"heic", "heif"}, {"avif", "heif"}, {"psd", "psd"},    {"pdf", "pdf"},
        {"zip", "zip"},  {"docx", "zip"},  {"xlsx", "zip"},  {"odt", "zip"},   {"epub", "zip"},   {"7z", "7z"},
        {"gz", "gz"},    {"bz2", "bz2"},   {"xz", "xz"},     {"mp3", "mp3"},   {"flac", "flac"},  {"ogg", "ogg"},
        {"m4a", "mp4"},  {"mp4", "mp4"},   {"mov", "mp4"},   {"3gp", "mp4"},   {"mkv", "mkv"},    {"webm", "mkv"},
        {"sqlite", "sqlite"}, {"rtf", "rtf"}, {"html", "html"}, {"xml", "xml"}, {"eml", "eml"}, {"exe", "pe"},
        {"elf", "elf"},  {"msi", "ole2"},  {"doc", "ole2"},  {"rar", "rar"}};
    std::mt19937 rng(1);
    int bad = 0, total = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        const auto dot = path.rfind('.');
        const auto it = dot == std::string::npos ? by_extension.end() : by_extension.find(path.substr(dot + 1));
        if (it == by_extension.end())
            continue;
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        const size_t size = bytes.size();
        for (int k = 0; k < 65536; ++k)
            bytes.push_back(uint8_t(rng()));
        sc_memory_source_c source(bytes);
        sc_match_s match;
        const sc_verdict_e v = sc_find_check(it->second.c_str())(source, uint64_t(1) << 32, &match);
        ++total;
        if (v != SC_EXACT || match.length != size) {
            ++bad;
            std::printf("%s: %s verdict %d length %llu of %zu\n", path.c_str(), it->second.c_str(), int(v),
                        (unsigned long long)match.length, size);
        }
    }
    std::printf("%d of %d files without their exact end\n", bad, total);
    return bad ? 1 : 0;
}
