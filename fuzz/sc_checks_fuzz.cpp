// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target of the carving structure checks: the first byte picks the check, the second
// the signature line's maximum, the rest is the candidate. Every fetch is served from a
// fresh copy (a check that keeps a pointer past its next fetch reads freed memory), and an
// exact answer must lie inside both the candidate and the maximum.
#include "lib/sc/sc_check.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

class copying_source_c final : public sc_source_c {
public:
    copying_source_c(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t fetch(uint64_t offset, size_t length, const uint8_t** out) override
    {
        window_.reset();
        if (offset >= size_) {
            *out = nullptr;
            return 0;
        }
        const size_t n = length < size_ - size_t(offset) ? length : size_ - size_t(offset);
        window_ = std::make_unique<uint8_t[]>(n + 1);
        std::memcpy(window_.get(), data_ + offset, n);
        *out = window_.get();
        return n;
    }

private:
    const uint8_t* data_;
    size_t size_;
    std::unique_ptr<uint8_t[]> window_;
};

constexpr const char* names[] = {"jpeg", "png", "gif", "bmp", "riff", "tiff", "heif", "mp4", "psd", "pdf",
                                 "zip",  "rar", "7z",  "gz",  "bz2",  "xz",   "mp3",  "flac", "ogg", "mkv",
                                 "sqlite", "rtf", "html", "xml", "eml", "pe", "elf", "ole2"};
constexpr size_t name_count = sizeof names / sizeof names[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    sc_check_fn check = sc_find_check(names[data[0] % name_count]);
    if (!check)
        std::abort();
    // Maximum sizes from tiny to effectively unbounded.
    const uint64_t max_size = data[1] >= 0xF0 ? UINT64_MAX : uint64_t(data[1]) * 97 + 1;
    copying_source_c source(data + 2, size - 2);
    sc_match_s match;
    const sc_verdict_e verdict = check(source, max_size, &match);
    if (verdict != SC_REJECT && verdict != SC_EXACT && verdict != SC_UNKNOWN_END)
        std::abort();
    if (verdict == SC_EXACT && (match.length == 0 || match.length > max_size || match.length > size - 2))
        std::abort();
    if (match.type[sizeof match.type - 1] != 0)
        std::abort();
    return 0;
}
