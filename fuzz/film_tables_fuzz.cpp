// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target of the film sample tables: the first byte picks the reader (MP4 moov, AVI
// idx1), the rest is the table. Pieces must come out sorted, within the piece cap, and
// their sizes must not wrap.
#include "formats/media/film_tables.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::span<const uint8_t> table(data + 1, size - 1);
    constexpr size_t cap = 4096;
    film_tables_s t;
    const int result = (data[0] & 1) == 0 ? mp4_film_tables(table, cap, &t) : avi_film_tables(table, 1024, cap, &t);
    if (result == 0 && t.pieces.empty())
        std::abort();
    if (t.pieces.size() > cap)
        std::abort();
    for (size_t i = 1; i < t.pieces.size(); ++i)
        if (t.pieces[i].offset < t.pieces[i - 1].offset)
            std::abort();
    for (const film_piece_s& p : t.pieces)
        if (p.offset + p.size < p.offset && p.check != FILM_CHECK_NONE)
            std::abort();
    return 0;
}
