// SPDX-License-Identifier: GPL-3.0-or-later
// Structure checks of the carving library: given the bytes at a candidate header, decide
// whether a file of that format really starts there and, where the format allows, where
// it ends.
//
// A check is a pure function over bytes: it reads only through the sc_source_c it is
// given (the scanner serves it from its read window or the device; tests and fuzz targets
// serve it from memory) and never allocates in proportion to a length field. Every
// offset it asks for is relative to the candidate's first byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class sc_source_c {
public:
    virtual ~sc_source_c() = default;
    // Points *data at up to `length` bytes starting `offset` bytes after the candidate's
    // start and answers how many are there: fewer near the end of the source, 0 past it
    // or on a read error. The pointer stays valid until the next fetch.
    virtual size_t fetch(uint64_t offset, size_t length, const uint8_t** data) = 0;
};

// A source over bytes in memory (tests, fuzz targets, candidates inside one read block).
class sc_memory_source_c final : public sc_source_c {
public:
    explicit sc_memory_source_c(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    size_t fetch(uint64_t offset, size_t length, const uint8_t** data) override
    {
        if (offset >= bytes_.size()) {
            *data = nullptr;
            return 0;
        }
        const size_t left = bytes_.size() - size_t(offset);
        *data = bytes_.data() + offset;
        return length < left ? length : left;
    }

private:
    std::span<const uint8_t> bytes_;
};

enum sc_verdict_e : int {
    SC_REJECT = 0,       // not a file of this format: a false header
    SC_EXACT = 1,        // a file of this format whose true length is in sc_match_s::length
    SC_UNKNOWN_END = 2,  // plausible header, end not known: fall back to the footer or the maximum size
};

struct sc_match_s {
    uint64_t length = 0;  // SC_EXACT: bytes from the candidate's start to its true end
    char type[16] = {};   // a refined type text ("docx" for a ZIP holding word/), empty to keep the line's
};

// max_size: the signature line's maximum; a check never answers a length above it
// (a file whose end lies past it is SC_UNKNOWN_END or, if the format demands an end, SC_REJECT).
using sc_check_fn = sc_verdict_e (*)(sc_source_c& source, uint64_t max_size, sc_match_s* out);

// The check named in a signature line ("jpeg", "png", "zip", ...); nullptr when unknown.
sc_check_fn sc_find_check(const char* name);
