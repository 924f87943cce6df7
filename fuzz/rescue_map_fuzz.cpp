// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target of the rescue map parser: the input is a map file's text. Whatever it
// accepts must be a contiguous map from 0 whose text reads back to the same map, and
// whose area operations keep it contiguous.
#include "formats/imaging/rescue_map.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    formats::rescue_map_c map;
    std::string error;
    if (formats::parse_rescue_map(text, &map, &error) != 0) {
        if (error.empty())
            std::abort();
        return 0;
    }
    uint64_t next = 0;
    uint64_t total = 0;
    for (const formats::map_area_s& a : map.areas()) {
        if (a.pos != next || a.size == 0)
            std::abort();
        next = a.pos + a.size;
        total += a.size;
    }
    if (next != map.size() || total != map.size())
        std::abort();
    formats::rescue_map_c again;
    if (formats::parse_rescue_map(map.to_text({}), &again, &error) != 0 || again.to_text({}) != map.to_text({}))
        std::abort();
    // Marking the middle third read and back must keep the areas contiguous.
    if (map.size() > 3) {
        map.set(map.size() / 3, map.size() / 3, formats::area_status_e::finished);
        uint64_t sum = 0;
        for (const formats::map_area_s& a : map.areas())
            sum += a.size;
        if (sum != map.size() || map.status_at(map.size() / 3) != formats::area_status_e::finished)
            std::abort();
    }
    return 0;
}
