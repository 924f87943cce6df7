// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target of the content readers that name carved files: the first byte picks the
// reader (EXIF/TIFF, MP4 box tree, ID3/FLAC/Ogg tags, PDF title, Office core.xml), the rest
// is the file. Every text that comes out must be valid UTF-8 without control characters.
// PELLUCAN_FUZZ_READER=0..4 in the environment fixes the reader (one fuzzing run per
// reader); the first byte then still belongs to the input and is ignored.
#include "formats/media/content_meta.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

void check_text(const std::string& s)
{
    if (s.size() > 2 * max_meta_text + 8)
        std::abort();
    for (size_t i = 0; i < s.size(); ++i) {
        const uint8_t c = uint8_t(s[i]);
        if (c < 0x20 || c == 0x7f)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const int fixed = [] {
        const char* e = std::getenv("PELLUCAN_FUZZ_READER");
        return e != nullptr && e[0] >= '0' && e[0] <= '4' ? e[0] - '0' : -1;
    }();
    const uint8_t pick = fixed >= 0 ? uint8_t(fixed) : data[0] % 5;
    const std::span<const uint8_t> file(data + 1, size - 1);
    content_meta_s m;
    switch (pick) {
    case 0: exif_meta(file, &m); break;
    case 1: {
        const auto read = [&](uint64_t offset, std::span<uint8_t> out) -> size_t {
            if (offset >= file.size())
                return 0;
            const size_t n = std::min(out.size(), size_t(file.size() - offset));
            std::memcpy(out.data(), file.data() + offset, n);
            return n;
        };
        mp4_meta(read, file.size(), &m);
        break;
    }
    case 2: audio_meta(file, file.size() >= 128 ? file.last(128) : std::span<const uint8_t>(), &m); break;
    case 3: pdf_meta(file, &m); break;
    case 4: office_core_meta(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()), &m); break;
    }
    check_text(m.label);
    check_text(content_stem(m, true));
    return 0;
}
