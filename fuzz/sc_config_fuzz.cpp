// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the signature list parser, then a scan with whatever it accepted over the
// same bytes taken as a device.
#include "lib/sc/sc_config.h"
#include "lib/sc/sc_scanner.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

class bytes_device_c final : public sc_device_c {
public:
    bytes_device_c(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t size() const override { return size_; }
    int64_t read_at(uint64_t offset, void* buffer, size_t length) override
    {
        if (offset >= size_)
            return 0;
        length = std::min<size_t>(length, size_ - offset);
        std::memcpy(buffer, data_ + offset, length);
        return int64_t(length);
    }

private:
    const uint8_t* data_;
    size_t size_;
};

void ignore(void*, const char* type, uint32_t, uint32_t, uint32_t, uint32_t)
{
    // The type text must be a terminated string.
    (void)std::strlen(type);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sc_config_s config;
    std::vector<std::string> problems;
    sc_parse_config(std::string_view(reinterpret_cast<const char*>(data), size), &config, &problems);
    if (config.signatures.empty())
        return 0;
    const auto matcher = sc_prepare(config);
    bytes_device_c device(data, size);
    carve_control control;
    control.callback = ignore;
    sc_scan_report_s report;
    sc_scan_device(*matcher, device, &control, &report);
    return 0;
}
