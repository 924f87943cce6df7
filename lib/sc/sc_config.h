// SPDX-License-Identifier: GPL-3.0-or-later
// The signature list of the carving library and its text format.
//
// One signature per line, fields separated by blanks, in the layout scalpel and foremost
// users know:
//
//     ext  case  max-size  header  [footer]  [REVERSE|NEXT]  [check=NAME]  [at=any|at=sector]
//          [contents=skip|contents=search]
//
//   ext        the type text reported for a file ("jpg"); NONE reports "dat"
//   case       y: the header and footer match case-sensitively; n: letters match either case
//   max-size   the largest file in bytes (a K, M or G suffix multiplies by 1024, 1024^2, 1024^3)
//   header     bytes the file starts with; `\xHH` is a byte, `?` matches any byte, `\?` is a
//              question mark, `\s` a space, `\\` a backslash, `\t` `\n` `\r` as usual
//   footer     bytes the file ends with (same escapes); the file ends after the first one
//              found within max-size; REVERSE takes the last one instead, NEXT ends the file
//              before the footer
//   check=NAME the built-in structure check that confirms the header and finds the true end
//              ("jpeg", "png", "zip", ...); where it cannot tell the end, the footer or
//              max-size decides
//   at=any     the header is searched at every byte offset (files embedded in others or
//              stored unaligned); the default, at=sector, tests only 512-byte sector starts
//   contents=skip  once the check has confirmed a file's exact end, nothing is searched
//              inside it: the frames of a film, the preview inside a raw picture and the
//              EXIF block of a JPEG are parts of their file, not files. The default,
//              contents=search, still finds files of other types stored inside (a JPEG
//              in a ZIP or a Word file)
//
// A word containing "=" is always an option, so a footer that holds "=" writes it as \x3d.
// Lines beginning with "#" are comments, and so is everything from a word beginning with
// "#" after the header. "wildcard C" makes C the wildcard character for the lines after it.
//
// A check name this build does not know keeps its line, with the footer / max-size
// fall-back (check_name set, check nullptr), so an older program still carves with a newer
// list; sc_load_config names such checks once on standard error.
#pragma once

#include "lib/sc/sc_check.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A header or footer byte that matches anything.
inline constexpr int16_t sc_any_byte = -1;

struct sc_signature_s {
    std::string type;                 // type text reported for its files
    bool case_sensitive = true;
    uint64_t max_size = 0;            // > 0
    std::vector<int16_t> header;      // bytes 0..255 or sc_any_byte; at least one fixed byte
    std::vector<int16_t> footer;      // empty: none
    bool footer_last = false;         // REVERSE
    bool footer_excluded = false;     // NEXT
    std::string check_name;           // empty: none named
    sc_check_fn check = nullptr;      // nullptr: footer / max-size only
    bool any_offset = false;
    bool contents_skipped = false;    // contents=skip
    int line = 0;                     // line of the list it came from
};

struct sc_config_s {
    std::vector<sc_signature_s> signatures;
};

// Longest header or footer a line may give.
inline constexpr size_t sc_max_pattern = 64;
// Longest type text.
inline constexpr size_t sc_max_type = 15;

// Parses a signature list. Appends one text per problem ("line 7: ...") to *problems
// (may be nullptr); lines with a fatal problem are skipped. Answers the number of
// signatures taken.
int sc_parse_config(std::string_view text, sc_config_s* out, std::vector<std::string>* problems);

// The list built into the library (the same text as the Pellucan.conf shipped with the program).
std::string_view sc_default_config_text();
