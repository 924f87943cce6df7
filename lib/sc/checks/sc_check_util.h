// SPDX-License-Identifier: GPL-3.0-or-later
// Shared helpers of the structure checks: exact reads through a source, chunked forward
// scans, the CRCs the formats use, and the one place that turns a walked length into a verdict.
#pragma once

#include "formats/byte_reader.h"
#include "lib/sc/sc_check.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Every walk over records stops after this many steps whatever the lengths say.
inline constexpr uint32_t sc_max_steps = 1u << 22;

// Copies exactly n bytes starting `offset` bytes after the candidate into buf; false when
// the source holds fewer (end of the volume, a read error).
bool sc_copy_at(sc_source_c& source, uint64_t offset, void* buf, size_t n);

// True when the source holds a byte at offset.
bool sc_has(sc_source_c& source, uint64_t offset);

// The verdict for a file whose structure ends `length` bytes after its start: SC_EXACT when
// 0 < length <= max_size and every byte up to it is there, SC_UNKNOWN_END otherwise (a
// file cut short, or one longer than its signature line allows).
sc_verdict_e sc_finish(sc_source_c& source, uint64_t length, uint64_t max_size, sc_match_s* out);

// Refines the type text ("docx", "webm", ...).
void sc_set_type(sc_match_s* out, const char* type);

// Offset of the first occurrence of `needle` at or after `from` and before `limit`
// (the whole needle lying before limit); UINT64_MAX when it is not there.
uint64_t sc_find(sc_source_c& source, uint64_t from, uint64_t limit, const void* needle, size_t needle_size);

uint32_t sc_crc32(uint32_t crc, const uint8_t* data, size_t n);          // IEEE 802.3, as zlib
uint32_t sc_crc32_ogg(uint32_t crc, const uint8_t* data, size_t n);      // 0x04C11DB7, not reflected
uint8_t sc_crc8_flac(uint8_t crc, const uint8_t* data, size_t n);        // 0x07
uint16_t sc_crc16_flac(uint16_t crc, const uint8_t* data, size_t n);     // 0x8005, not reflected


// The checks, one per format family file.
sc_verdict_e sc_check_jpeg(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_png(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_gif(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_bmp(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_psd(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_tiff(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_riff(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_heif(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_mp4(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_mkv(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_mp3(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_flac(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_ogg(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_zip(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_rar(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_7z(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_gz(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_bz2(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_xz(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_pdf(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_ole2(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_sqlite(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_rtf(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_html(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_xml(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_eml(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_pe(sc_source_c&, uint64_t, sc_match_s*);
sc_verdict_e sc_check_elf(sc_source_c&, uint64_t, sc_match_s*);
