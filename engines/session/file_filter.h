// SPDX-License-Identifier: GPL-3.0-or-later
// Finding files in a scan's result: a name (substring or glob), type groups, size and
// date ranges and conditions, shared by the recovery page's filter bar and pellucan-cli's
// --name, --type, --min-size, --max-size, --since and --until.
//
// Notes:
// - A file's type is its name's extension, or for a carved file the signature's type; the
//   groups are fixed lists of those. "other" is every type none of the four lists holds.
// - A name with *, ? or [ is a glob over the whole name (as QRegularExpression's wildcard
//   conversion reads it); any other text is a substring. Both ignore case.
// - The matcher is made once for a whole result: names and patterns in ASCII (nearly all)
//   are matched by a small matcher of its own; others go to QRegularExpression and
//   QString's own case-insensitive search, which give the same answers more slowly.
// - A date range compares the modification time (date1); a file whose time is unknown is
//   outside every range.
#pragma once

#include "engines/session/engine_session.h"

#include <QRegularExpression>
#include <QString>
#include <QStringView>

#include <array>
#include <bitset>
#include <vector>

enum type_group_e : quint8 {
    GROUP_PICTURES = 0,
    GROUP_DOCUMENTS,
    GROUP_MEDIA,     // audio and video
    GROUP_ARCHIVES,
    GROUP_OTHER,
    GROUP_COUNT
};

struct file_filter_s {
    QString name;             // empty: any
    quint32 groups = 0;       // bits 1 << type_group_e; 0: any
    qint64 min_size = -1;     // bytes, -1: no bound
    qint64 max_size = -1;
    qint64 since = 0;         // seconds since 1970, 0: no bound (inclusive)
    qint64 until = 0;
    quint32 conditions = 0;   // bits 1 << file_condition_e; 0: any

    // Whether anything narrows the result.
    bool active() const;
};

// The filter made ready for many files.
class file_matcher_c {
public:
    explicit file_matcher_c(const file_filter_s& filter);
    bool matches(const found_file_s& file) const;
    // The name text is a usable pattern (a glob such as "[a" is not).
    bool valid() const { return valid_; }

    // Whether the name alone matches.
    bool name_matches(const QString& name) const;

private:
    bool ascii_glob_matches(const char16_t* name, qsizetype size) const;
    bool compile_ascii_glob(const QString& pattern);

    file_filter_s filter;
    enum name_mode_e { NAME_ANY, NAME_SUBSTRING, NAME_SUFFIX, NAME_GLOB } mode = NAME_ANY;
    QString needle;
    QRegularExpression glob;
    bool valid_ = true;
    // The needle in lower case when it is ASCII (empty otherwise).
    QByteArray ascii_needle;
    // The glob as steps over ASCII names, when it can be: a step is a character class
    // (lower and upper case both in it) or '*' (any run).
    struct glob_step_s {
        bool star = false;
        std::bitset<128> accepts;
    };
    std::vector<glob_step_s> ascii_glob;
    bool has_ascii_glob = false;
};

// The group of a type text ("jpg", "DOCX"; without the dot).
type_group_e type_group_of(QStringView type);
// The type text of a file: the carved type, else its name's extension (empty: none).
QStringView file_type_text(const found_file_s& file);
// "pictures", "documents", "audio-video", "archives", "other".
const char* type_group_name(type_group_e group);
// Reads a comma-separated list of group names (also "audio", "video", "media", "pictures"
// as "images" and "photos"); false on an unknown name.
bool parse_type_groups(const QString& text, quint32* groups);
// "123", "10K", "2.5M", "1G" (powers of 1024; a B after the letter is allowed); -1 when
// the text is no size.
qint64 parse_size_text(const QString& text);
// "2021-03-04" (local midnight; with end_of_day the day's last second), "2021-03-04 05:06",
// "2021-03-04T05:06:08"; as local time. false when the text is no date.
bool parse_date_text(const QString& text, bool end_of_day, qint64* seconds);
