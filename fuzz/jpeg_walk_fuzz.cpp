// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target of the JPEG walk that checks reassembled pictures: any bytes, walked to a
// complete picture, a break, or a refusal; the position it answers lies inside the input.
#include "lib/sc/sc_jpeg_walk.h"

#include <cstdlib>

namespace {

class stream_c final : public sc_byte_stream_c {
public:
    stream_c(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int next() override { return at_ < size_ ? data_[at_++] : -1; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    stream_c stream(data, size);
    const sc_jpeg_walk_s w = sc_walk_jpeg(stream, size);
    if (w.at > size || (w.result == SC_JPEG_COMPLETE && w.at < 4))
        std::abort();
    return 0;
}
