// SPDX-License-Identifier: GPL-3.0-or-later
// An allocation bitmap (bit k of byte k / 8 set: unit k in use) gathered into 64-bit words,
// the form the deep scan and the file conditions test clusters in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

// Ors `bits` bits of `bytes`, which hold the bitmap from its byte `first_byte` on, into
// *words (grown as needed). Bits past `bits` in the last byte are ignored; never reads past
// `bytes`.
inline void or_bitmap_into_words(std::vector<uint64_t>* words, uint64_t first_byte, std::span<const uint8_t> bytes,
                                 uint64_t bits)
{
    bits = std::min<uint64_t>(bits, uint64_t(bytes.size()) * 8);
    const uint64_t needed = (first_byte * 8 + bits + 63) / 64;
    if (words->size() < needed)
        words->resize(size_t(needed), 0);
    for (uint64_t b = 0; b < (bits + 7) / 8; ++b) {
        uint8_t v = bytes[size_t(b)];
        if (bits - b * 8 < 8)
            v &= uint8_t((1u << (bits - b * 8)) - 1);
        const uint64_t k = (first_byte + b) * 8;
        (*words)[size_t(k / 64)] |= uint64_t(v) << (k % 64);
    }
}
