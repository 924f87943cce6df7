// SPDX-License-Identifier: GPL-3.0-or-later
// What a file says about itself, for naming carved files from their contents: the date a
// photo was taken (EXIF DateTimeOriginal) and the camera model, a film's creation time
// (MP4/QuickTime `mvhd`), a song's artist and title (ID3v2, ID3v1, Vorbis comments in FLAC
// and Ogg), a PDF document's title. Bytes in, fields out; no I/O.
//
// Notes:
// - Every offset, count and length read is checked against the bytes given; IFD chains,
//   box trees and frame lists are walked a bounded number of steps.
// - Texts come out as UTF-8 with control characters dropped, at most max_meta_text bytes;
//   making a file name of them (and making it safe) is the caller's task.
// - A date is kept only when it is a real calendar date and time, 1970 to 2099
//   (cameras write "0000:00:00 00:00:00" when their clock was never set).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

inline constexpr size_t max_meta_text = 96;

struct content_meta_s {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;  // year 0: no date
    std::string label;  // camera model, "artist - title" or a title

    bool has_date() const { return year != 0; }
    bool empty() const { return !has_date() && label.empty(); }
};

// A JPEG's EXIF block (APP1 "Exif") or a TIFF-based file (raw photos): DateTimeOriginal (or
// DateTime when that is missing) and the camera Model.
bool exif_meta(std::span<const uint8_t> head, content_meta_s* out);

// Reads up to out.size() bytes at a file offset; answers the count read.
using meta_read_fn = std::function<size_t(uint64_t offset, std::span<uint8_t> out)>;

// MP4/MOV: the top-level boxes up to `moov`, then its `mvhd` creation time (seconds since
// 1904, UTC). The file is read through `read` because `moov` often comes last.
bool mp4_meta(const meta_read_fn& read, uint64_t size, content_meta_s* out);

// Audio: an ID3v2 tag at the start (v2.2, v2.3, v2.4), else FLAC or Ogg Vorbis/Opus
// comments in the head; `tail` is the file's last 128 bytes (ID3v1), may be empty.
bool audio_meta(std::span<const uint8_t> head, std::span<const uint8_t> tail, content_meta_s* out);

// PDF: the /Title of the document information dictionary, looked for in the bytes given
// (the caller passes the file's head and its tail, where the trailer usually is).
bool pdf_meta(std::span<const uint8_t> bytes, content_meta_s* out);

// The <dc:title> of an Office document's docProps/core.xml (the XML text).
bool office_core_meta(std::string_view core_xml, content_meta_s* out);

// The name stem: "2024-06-01_14-03-22_Canon-EOS-80D", "2024-06-01_14-03-22", "Artist - Title";
// empty when the meta holds nothing. Spaces in a camera model become "-".
std::string content_stem(const content_meta_s& meta, bool label_is_model);
