// SPDX-License-Identifier: GPL-3.0-or-later
// Parser of the signature list (format described in sc_config.h).
#include "lib/sc/sc_config.h"

#include <cctype>
#include <string>

namespace {

// A list is text typed by people; nothing sensible is longer than this.
constexpr size_t max_line_length = 4096;
// split_words collects at most one word more than this limit, so a line of 40 words comes back as
// 33 and sc_parse_config can tell it from a line of exactly 32.
constexpr size_t max_words = 32;

// Newline is not a blank because the text is already cut at '\n'; '\r' is, so lines ending in CR
// LF split the same as lines ending in LF.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string_view> split_words(std::string_view line)
{
    std::vector<std::string_view> words;
    size_t i = 0;
    // The views point into `line`, and through it into the caller's text, so they are valid only
    // while that text lives. Runs of blanks produce no empty words, which is why callers may read
    // words[k][0].
    while (i < line.size() && words.size() <= max_words) {
        while (i < line.size() && is_blank(line[i]))
            ++i;
        const size_t start = i;
        while (i < line.size() && !is_blank(line[i]))
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes a header or footer word. Empty string on success, else the reason.
std::string decode_pattern(std::string_view word, char wildcard, std::vector<int16_t>* out)
{
    out->clear();
    // The length limit is checked before each output byte, so a 64-byte pattern passes and a 65th
    // byte fails; an escape such as \x41 counts as one byte.
    for (size_t i = 0; i < word.size(); ++i) {
        if (out->size() >= sc_max_pattern)
            return "longer than " + std::to_string(sc_max_pattern) + " bytes";
        const char c = word[i];
        if (c != '\\') {
            // The wildcard becomes sc_any_byte (-1), which no real byte can equal because real
            // bytes are stored as 0..255 in int16_t.
            out->push_back(c == wildcard ? sc_any_byte : int16_t(uint8_t(c)));
            continue;
        }
        if (i + 1 >= word.size())
            return "ends with a lone backslash";
        const char e = word[++i];
        switch (e) {
        case 'x':
        case 'X': {
            // Both digits must be present and hexadecimal: "\x4" at the end of a word or "\x4g"
            // fails. The i += 2 below skips them, and the loop's ++i then moves past the second.
            const int hi = i + 1 < word.size() ? hex_value(word[i + 1]) : -1;
            const int lo = i + 2 < word.size() ? hex_value(word[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                return "\\x needs two hexadecimal digits";
            out->push_back(int16_t(hi * 16 + lo));
            i += 2;
            break;
        }
        case 's': out->push_back(' '); break;
        case 't': out->push_back('\t'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case '0': out->push_back(0); break;
        case '\\':
        case '?':
        case '#':
        case '=':
            out->push_back(int16_t(uint8_t(e)));
            break;
        default:
            // An escaped wildcard character stands for itself, so with "wildcard *" a pattern can
            // still hold a literal asterisk as "\*".
            if (e == wildcard) {
                out->push_back(int16_t(uint8_t(e)));
                break;
            }
            // A non-printable escape character is shown as '?' so the problem text stays readable.
            return std::string("unknown escape \\") + (std::isprint(uint8_t(e)) ? std::string(1, e) : std::string("?"));
        }
    }
    return {};
}

// Decimal bytes with an optional K/M/G suffix; 0 when it does not parse or overflows.
uint64_t parse_size(std::string_view word)
{
    uint64_t multiplier = 1;
    if (!word.empty()) {
        switch (word.back()) {
        case 'k':
        case 'K': multiplier = uint64_t(1) << 10; break;
        case 'm':
        case 'M': multiplier = uint64_t(1) << 20; break;
        case 'g':
        case 'G': multiplier = uint64_t(1) << 30; break;
        default: break;
        }
        if (multiplier != 1)
            word.remove_suffix(1);
    }
    // Twenty digits covers every uint64_t value; longer words fail here without scanning. An empty
    // word, including a bare suffix such as "K", also gives 0.
    if (word.empty() || word.size() > 20)
        return 0;
    uint64_t value = 0;
    for (char c : word) {
        if (c < '0' || c > '9')
            return 0;
        const uint64_t digit = uint64_t(c - '0');
        // This is value * 10 + digit <= UINT64_MAX rearranged so that it cannot overflow. For
        // "16M", value ends at 16 and the result is 16 << 20 = 16777216.
        if (value > (UINT64_MAX - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    if (value > UINT64_MAX / multiplier)
        return 0;
    return value * multiplier;
}

bool valid_type(std::string_view type)
{
    // The caller has already turned NONE into "dat", so only the reported text is tested.
    if (type.empty() || type.size() > sc_max_type)
        return false;
    for (char c : type) {
        // Casting to uint8_t keeps a negative char out of isalnum, where it would be undefined.
        if (!(std::isalnum(uint8_t(c)) || c == '_' || c == '-' || c == '+'))
            return false;
    }
    return true;
}

bool equals_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i])))
            return false;
    }
    return true;
}

bool has_fixed_byte(const std::vector<int16_t>& pattern)
{
    for (int16_t b : pattern) {
        if (b != sc_any_byte)
            return true;
    }
    return false;
}

bool has_fixed_pair(const std::vector<int16_t>& pattern)
{
    for (size_t i = 0; i + 1 < pattern.size(); ++i) {
        if (pattern[i] != sc_any_byte && pattern[i + 1] != sc_any_byte)
            return true;
    }
    return false;
}

}  // namespace

// out is appended to, not cleared, and the wildcard starts again as '?' on every call, then
// applies only to the lines after a "wildcard" line. A problem line never stops the parse; the
// count returned is only the signatures this call added.
int sc_parse_config(std::string_view text, sc_config_s* out, std::vector<std::string>* problems)
{
    auto problem = [problems](int line, const std::string& what) {
        if (problems)
            problems->push_back("line " + std::to_string(line) + ": " + what);
    };
    char wildcard = '?';
    int taken = 0;
    int line_no = 0;
    size_t at = 0;
    while (at < text.size()) {
        // The last line may lack a newline. at = end + 1 can then pass text.size(), which ends the
        // loop.
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++line_no;
        // A byte-order mark is stripped only from the first line.
        if (line_no == 1 && line.substr(0, 3) == "\xef\xbb\xbf")
            line.remove_prefix(3);  // a UTF-8 byte-order mark written by some editors

        // Over-long lines are rejected before splitting so that no work is done on them.
        if (line.size() > max_line_length) {
            problem(line_no, "longer than " + std::to_string(max_line_length) + " characters");
            continue;
        }
        const std::vector<std::string_view> words = split_words(line);
        if (words.empty() || words[0][0] == '#')
            continue;
        if (words.size() > max_words) {
            problem(line_no, "more than " + std::to_string(max_words) + " fields");
            continue;
        }
        if (equals_nocase(words[0], "wildcard")) {
            // A backslash cannot become the wildcard because it is the escape character of
            // decode_pattern.
            if (words.size() != 2 || words[1].size() != 1 || words[1][0] == '\\') {
                problem(line_no, "wildcard needs one character");
                continue;
            }
            wildcard = words[1][0];
            continue;
        }
        if (words.size() < 4) {
            problem(line_no, "needs at least: extension, case (y/n), maximum size, header");
            continue;
        }

        sc_signature_s sig;
        sig.line = line_no;
        sig.type = equals_nocase(words[0], "NONE") ? std::string("dat") : std::string(words[0]);
        if (!valid_type(sig.type)) {
            problem(line_no, "the extension must be 1 to " + std::to_string(sc_max_type) +
                                 " letters, digits, '_', '-' or '+'");
            continue;
        }
        if (equals_nocase(words[1], "y") || equals_nocase(words[1], "yes")) {
            sig.case_sensitive = true;
        } else if (equals_nocase(words[1], "n") || equals_nocase(words[1], "no")) {
            sig.case_sensitive = false;
        } else {
            problem(line_no, "the case field must be y or n");
            continue;
        }
        // A zero from parse_size means either "0" or an unparsable word; both are rejected by the
        // same test.
        sig.max_size = parse_size(words[2]);
        if (sig.max_size == 0) {
            problem(line_no, "the maximum size must be a number above 0 (K, M or G may follow)");
            continue;
        }
        std::string reason = decode_pattern(words[3], wildcard, &sig.header);
        if (!reason.empty()) {
            problem(line_no, "header: " + reason);
            continue;
        }
        // A header made only of wildcards would match everywhere.
        if (!has_fixed_byte(sig.header)) {
            problem(line_no, "the header has no fixed byte");
            continue;
        }

        bool bad = false;
        bool footer_seen = false;
        // The loop stops at the first bad field, and a word starting with '#' ends the line.
        // Options, REVERSE and NEXT may appear in any order; only the footer's position is fixed
        // relative to REVERSE and NEXT.
        for (size_t w = 4; w < words.size() && !bad; ++w) {
            const std::string_view word = words[w];
            if (word[0] == '#')
                break;
            // Any '=' makes the word an option, which is why a footer writes '=' as \x3d.
            const size_t eq = word.find('=');
            if (eq != std::string_view::npos) {
                const std::string_view key = word.substr(0, eq);
                const std::string_view value = word.substr(eq + 1);
                if (equals_nocase(key, "check")) {
                    if (value.empty() || value.size() > 32) {
                        problem(line_no, "check= needs a name");
                        bad = true;
                    } else {
                        sig.check_name = std::string(value);
                    }
                } else if (equals_nocase(key, "at")) {
                    if (equals_nocase(value, "any")) {
                        sig.any_offset = true;
                    } else if (equals_nocase(value, "sector")) {
                        sig.any_offset = false;
                    } else {
                        problem(line_no, "at= must be any or sector");
                        bad = true;
                    }
                } else if (equals_nocase(key, "contents")) {
                    if (equals_nocase(value, "skip")) {
                        sig.contents_skipped = true;
                    } else if (equals_nocase(value, "search")) {
                        sig.contents_skipped = false;
                    } else {
                        problem(line_no, "contents= must be skip or search");
                        bad = true;
                    }
                } else {
                    problem(line_no, "unknown option " + std::string(key.substr(0, 32)));
                    bad = true;
                }
                continue;
            }
            if (equals_nocase(word, "REVERSE") || equals_nocase(word, "NEXT")) {
                if (!footer_seen) {
                    problem(line_no, std::string(word) + " needs a footer before it");
                    bad = true;
                }
                (equals_nocase(word, "REVERSE") ? sig.footer_last : sig.footer_excluded) = true;
                continue;
            }
            // Only one footer word is taken; any later non-option word rejects the line.
            if (footer_seen) {
                problem(line_no, "unexpected field after the footer");
                bad = true;
                continue;
            }
            reason = decode_pattern(word, wildcard, &sig.footer);
            if (!reason.empty()) {
                problem(line_no, "footer: " + reason);
                bad = true;
            } else if (!has_fixed_byte(sig.footer)) {
                problem(line_no, "the footer has no fixed byte");
                bad = true;
            }
            // footer_seen is set even when the footer fails, but bad then ends the loop and the
            // line is skipped.
            footer_seen = true;
        }
        if (bad)
            continue;
        // This test comes after the option loop because at=any may be given after the header or
        // footer.
        if (sig.any_offset && !has_fixed_pair(sig.header)) {
            problem(line_no, "at=any needs two neighbouring fixed bytes in the header");
            continue;
        }
        // An unknown check name leaves check nullptr while keeping check_name, so the line still
        // carves with the footer or max-size.
        if (!sig.check_name.empty())
            sig.check = sc_find_check(sig.check_name.c_str());
        out->signatures.push_back(std::move(sig));
        ++taken;
    }
    return taken;
}
