// SPDX-License-Identifier: GPL-3.0-or-later
// Structure checks of program files: Windows PE (EXE, DLL) and ELF.
#include "lib/sc/checks/sc_check_util.h"

#include <algorithm>

// PE/COFF: the DOS header's e_lfanew leads to "PE\0\0", the COFF header and the section
// table; the file ends at the furthest section's raw data, the end of the attribute
// certificate table (Authenticode signatures are appended after the sections) or the end
// of the COFF symbol and string tables.
sc_verdict_e sc_check_pe(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    uint8_t dos[64];
    if (!sc_copy_at(source, 0, dos, 64) || dos[0] != 'M' || dos[1] != 'Z')
        return SC_REJECT;
    const uint32_t pe = byte_reader_c(dos, 64).le32(0x3C);
    if (pe < 64 || pe > (1u << 20))
        return SC_REJECT;
    uint8_t h[24];
    if (!sc_copy_at(source, pe, h, 24) || std::memcmp(h, "PE\0\0", 4) != 0)
        return SC_REJECT;
    byte_reader_c r(h, 24);
    const uint16_t sections = r.le16(6), optional_size = r.le16(20), characteristics = r.le16(22);
    if (sections == 0 || sections > 96 || optional_size < 2)
        return SC_REJECT;
    uint8_t opt[240] = {};
    const size_t opt_read = std::min<size_t>(optional_size, sizeof opt);
    if (!sc_copy_at(source, pe + 24, opt, opt_read))
        return SC_REJECT;
    byte_reader_c o(opt, opt_read);
    const uint16_t magic = o.le16(0);
    if (magic != 0x10B && magic != 0x20B)
        return SC_REJECT;
    uint64_t end = o.le32(60);  // SizeOfHeaders
    // The certificate table is data directory 4; its "address" is a file offset.
    const size_t dirs = magic == 0x10B ? 96 : 112;
    o.clear_failure();
    const uint32_t dir_count = o.le32(dirs - 4);
    if (o.ok() && dir_count > 4) {
        const uint32_t cert_offset = o.le32(dirs + 4 * 8), cert_size = o.le32(dirs + 4 * 8 + 4);
        if (o.ok() && cert_offset != 0 && cert_size != 0)
            end = std::max<uint64_t>(end, uint64_t(cert_offset) + cert_size);
    }
    const uint64_t table = uint64_t(pe) + 24 + optional_size;
    for (uint16_t i = 0; i < sections; ++i) {
        uint8_t s[40];
        if (!sc_copy_at(source, table + uint64_t(i) * 40, s, 40))
            return SC_UNKNOWN_END;
        byte_reader_c sr(s, 40);
        const uint32_t raw_size = sr.le32(16), raw_pointer = sr.le32(20);
        if (raw_size != 0)
            end = std::max<uint64_t>(end, uint64_t(raw_pointer) + raw_size);
    }
    end = std::max<uint64_t>(end, table + uint64_t(sections) * 40);
    // A COFF symbol table (18-byte records) and the string table right behind it, whose
    // first four bytes give its size; images linked without stripping keep them.
    const uint32_t symbols_at = r.le32(12), symbols = r.le32(16);
    if (symbols_at != 0 && symbols != 0 && symbols < (1u << 24)) {
        const uint64_t strings_at = uint64_t(symbols_at) + uint64_t(symbols) * 18;
        uint8_t sz[4];
        if (strings_at > max_size || !sc_copy_at(source, strings_at, sz, 4))
            return SC_UNKNOWN_END;
        const uint32_t strings = byte_reader_c(sz, 4).le32(0);
        end = std::max<uint64_t>(end, strings_at + (strings >= 4 ? strings : 4));
    }
    sc_set_type(out, (characteristics & 0x2000) ? "dll" : "exe");
    return sc_finish(source, end, max_size, out);
}

// ELF: the identification bytes, then the section header table and the program headers;
// the file ends at the furthest of the section table, any section's contents (NOBITS
// excepted) and any segment's file image.
sc_verdict_e sc_check_elf(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    uint8_t h[64];
    if (!sc_copy_at(source, 0, h, 52) || std::memcmp(h, "\x7F" "ELF", 4) != 0)
        return SC_REJECT;
    const uint8_t cls = h[4], data = h[5];
    if ((cls != 1 && cls != 2) || (data != 1 && data != 2) || h[6] != 1)
        return SC_REJECT;
    const bool is64 = cls == 2, be = data == 2;
    if (is64 && !sc_copy_at(source, 0, h, 64))
        return SC_REJECT;
    byte_reader_c r(h, is64 ? 64 : 52);
    auto u16 = [&](byte_reader_c& br, size_t at) -> uint64_t { return be ? br.be16(at) : br.le16(at); };
    auto u32 = [&](byte_reader_c& br, size_t at) -> uint64_t { return be ? br.be32(at) : br.le32(at); };
    auto word = [&](byte_reader_c& br, size_t at) -> uint64_t {
        return is64 ? (be ? br.be64(at) : br.le64(at)) : u32(br, at);
    };
    const uint64_t phoff = word(r, is64 ? 32 : 28), shoff = word(r, is64 ? 40 : 32);
    const uint64_t ehsize = u16(r, is64 ? 52 : 40), phentsize = u16(r, is64 ? 54 : 42), phnum = u16(r, is64 ? 56 : 44);
    const uint64_t shentsize = u16(r, is64 ? 58 : 46), shnum = u16(r, is64 ? 60 : 48);
    const uint64_t type = u16(r, 16);
    if (type == 0 || type > 4 || ehsize != (is64 ? 64u : 52u))
        return SC_REJECT;
    if ((phnum && phentsize < (is64 ? 56u : 32u)) || (shnum && shentsize < (is64 ? 64u : 40u)))
        return SC_REJECT;
    if (phoff > max_size || shoff > max_size)
        return SC_UNKNOWN_END;
    uint64_t end = ehsize;
    if (phnum)
        end = std::max(end, phoff + phnum * phentsize);
    if (shnum)
        end = std::max(end, shoff + shnum * shentsize);
    for (uint64_t i = 0; i < phnum; ++i) {
        uint8_t p[56];
        if (!sc_copy_at(source, phoff + i * phentsize, p, is64 ? 56 : 32))
            return SC_UNKNOWN_END;
        byte_reader_c pr(p, is64 ? 56 : 32);
        const uint64_t offset = word(pr, is64 ? 8 : 4), filesz = is64 ? word(pr, 32) : u32(pr, 16);
        if (offset <= max_size && filesz <= max_size)
            end = std::max(end, offset + filesz);
    }
    for (uint64_t i = 0; i < shnum; ++i) {
        uint8_t s[64];
        if (!sc_copy_at(source, shoff + i * shentsize, s, is64 ? 64 : 40))
            return SC_UNKNOWN_END;
        byte_reader_c sr(s, is64 ? 64 : 40);
        const uint64_t sh_type = u32(sr, 4);
        const uint64_t offset = word(sr, is64 ? 24 : 16), size = word(sr, is64 ? 32 : 20);
        if (sh_type == 8 || sh_type == 0)  // SHT_NOBITS, SHT_NULL occupy nothing
            continue;
        if (offset > max_size || size > max_size)
            return SC_UNKNOWN_END;
        end = std::max(end, offset + size);
    }
    return sc_finish(source, end, max_size, out);
}
