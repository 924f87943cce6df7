// SPDX-License-Identifier: GPL-3.0-or-later
// Finding files in a scan's result.
#include "engines/session/file_filter.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QTime>

#include <cmath>
#include <limits>

namespace {

// Every entry is lower-case ASCII of at most eight characters, so each packs to its own nonzero
// key in group_table.
const char* const picture_types[] = {"jpg", "jpeg", "jpe", "png", "gif", "bmp", "tif", "tiff", "webp", "heic", "heif",
                                     "raw", "cr2", "cr3", "crw", "nef", "arw", "dng", "orf", "rw2", "raf", "pef",
                                     "srw", "psd", "svg", "ico", "xcf", "jp2", "pcx", "tga", "emf", "wmf"};
const char* const document_types[] = {"txt", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "odt", "ods", "odp",
                                      "rtf", "pdf", "csv", "html", "htm", "xml", "md", "tex", "epub", "wpd",
                                      "pages", "key", "numbers", "msg", "eml", "ps", "one", "pst", "mdb", "accdb",
                                      "vsd", "pub", "xps", "djvu", "log", "ini", "json"};
const char* const media_types[] = {"mp3", "wav", "flac", "ogg", "oga", "m4a", "aac", "wma", "aiff", "aif", "mid",
                                   "midi", "amr", "opus", "ape", "mp4", "m4v", "mov", "avi", "mkv", "wmv", "flv",
                                   "webm", "mpg", "mpeg", "3gp", "mts", "m2ts", "vob", "ts", "asf", "rm", "rmvb"};
const char* const archive_types[] = {"zip", "rar", "7z", "tar", "gz", "tgz", "bz2", "xz", "zst", "cab", "iso",
                                     "lz", "lzma", "arj", "z", "lzh", "img", "dmg", "vhd", "vhdx"};

// A type text of at most eight ASCII characters, in lower case, packed into one number
// (0 when the text is longer or not ASCII).
quint64 packed_type(QStringView type)
{
    // Eight characters of eight bits each fill the 64 bits; a ninth would push the first one out,
    // so longer text gets no key.
    if (type.size() > 8)
        return 0;
    quint64 packed = 0;
    for (const QChar c : type) {
        const char16_t u = c.unicode();
        // A zero unit is refused because a leading one would pack like a shorter text ("\0jpg"
        // like "jpg"), and 0 is already the answer for no key.
        if (u >= 0x80 || u == 0)
            return 0;
        // Upper case is lowered while packing, so "JPG", "Jpg" and "jpg" give one key: 'j' in bits
        // 16 to 23, 'p' in bits 8 to 15, 'g' in bits 0 to 7.
        packed = packed << 8 | quint64(u >= 'A' && u <= 'Z' ? u + 32 : u);
    }
    return packed;
}

const QHash<quint64, type_group_e>& group_table()
{
    // The table is a function-local static, built on the first call and reused by every later
    // lookup.
    static const QHash<quint64, type_group_e> table = [] {
        QHash<quint64, type_group_e> t;
        auto add = [&t](const auto& list, type_group_e group) {
            for (const char* e : list)
                t.insert(packed_type(QString::fromLatin1(e)), group);
        };
        add(picture_types, GROUP_PICTURES);
        add(document_types, GROUP_DOCUMENTS);
        add(media_types, GROUP_MEDIA);
        add(archive_types, GROUP_ARCHIVES);
        return t;
    }();
    return table;
}

bool is_ascii(const char16_t* units, qsizetype size)
{
    // All units are ORed together and tested once: any unit at 0x80 or above leaves a high bit
    // set. An empty text counts as ASCII.
    char16_t any = 0;
    for (qsizetype i = 0; i < size; ++i)
        any |= units[i];
    return any < 0x80;
}

char16_t ascii_lower(char16_t u)
{
    return u >= 'A' && u <= 'Z' ? char16_t(u + 32) : u;
}

bool is_ascii_letter(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether `name` (ASCII) holds `needle` (ASCII, lower case) at `at`, ignoring case.
bool ascii_equal_at(const char16_t* name, const QByteArray& needle, qsizetype at)
{
    for (qsizetype k = 0; k < needle.size(); ++k) {
        // Only the name's character is lowered, because the needle is stored in lower case
        // already. The caller keeps at + needle.size() within the name.
        if (ascii_lower(name[at + k]) != char16_t(uchar(needle.at(k))))
            return false;
    }
    return true;
}

}  // namespace

bool file_filter_s::active() const
{
    // Sizes use -1 for no bound, so a min_size of 0 is still a real bound. Dates use 0 for no
    // bound.
    return !name.isEmpty() || groups != 0 || min_size >= 0 || max_size >= 0 || since != 0 || until != 0 ||
           conditions != 0;
}

type_group_e type_group_of(QStringView type)
{
    // A type longer than eight characters cannot be in any list.
    if (type.isEmpty() || type.size() > 8)
        return GROUP_OTHER;
    quint64 packed = packed_type(type);
    if (packed == 0) {
        // Letters outside ASCII may still lower to ASCII ones (the Kelvin sign to "k").
        packed = packed_type(type.toString().toLower());
        if (packed == 0)
            return GROUP_OTHER;
    }
    // A key that no list holds falls back to GROUP_OTHER.
    return group_table().value(packed, GROUP_OTHER);
}

QStringView file_type_text(const found_file_s& file)
{
    // For carved files, the signature's type is used in preference to the name's extension.
    if (!file.type.isEmpty())
        return file.type;
    const qsizetype dot = file.name.lastIndexOf(QLatin1Char('.'));
    // A name with no dot, or one ending in a dot, has no type: "notes" and "notes." both give
    // empty. ".bashrc" gives "bashrc".
    if (dot < 0 || dot + 1 >= file.name.size())
        return {};
    return QStringView(file.name).mid(dot + 1);
}

const char* type_group_name(type_group_e group)
{
    switch (group) {
    case GROUP_PICTURES: return "pictures";
    case GROUP_DOCUMENTS: return "documents";
    case GROUP_MEDIA: return "audio-video";
    case GROUP_ARCHIVES: return "archives";
    default: return "other";
    }
}

bool parse_type_groups(const QString& text, quint32* groups)
{
    quint32 bits = 0;
    // Empty parts are skipped, so "pictures,,media" reads as two groups. A text of only commas
    // leaves bits at 0 and is refused below.
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString word = part.trimmed().toLower();
        int group = -1;
        for (int g = 0; g < GROUP_COUNT; ++g) {
            if (word == QLatin1String(type_group_name(type_group_e(g))))
                group = g;
        }
        // The aliases are checked after the group names, so "photos" lands on the same bit as
        // "pictures".
        if (word == QLatin1String("images") || word == QLatin1String("photos"))
            group = GROUP_PICTURES;
        if (word == QLatin1String("audio") || word == QLatin1String("video") || word == QLatin1String("media"))
            group = GROUP_MEDIA;
        if (group < 0)
            return false;
        // Example: "pictures, audio" gives 1<<0 | 1<<2 = 5.
        bits |= 1u << group;
    }
    if (bits == 0)
        return false;
    *groups = bits;
    return true;
}

qint64 parse_size_text(const QString& text_in)
{
    QString text = text_in.trimmed().toUpper();
    // A trailing B is dropped only after a letter, so "2.5MB" becomes "2.5M". "5B" keeps its B,
    // fails to parse and gives -1.
    if (text.endsWith(QLatin1Char('B')) && text.size() > 1 && text.at(text.size() - 2).isLetter())
        text.chop(1);
    double unit = 1;
    if (!text.isEmpty()) {
        switch (text.back().unicode()) {
        case 'K': unit = 1024.0; break;
        case 'M': unit = 1024.0 * 1024; break;
        case 'G': unit = 1024.0 * 1024 * 1024; break;
        case 'T': unit = 1024.0 * 1024 * 1024 * 1024; break;
        default: break;
        }
        // The unit letter is removed before the number is read. The number may have a fraction:
        // "2.5M" gives 2.5 × 1048576 = 2621440 bytes.
        if (unit > 1)
            text.chop(1);
    }
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    // Negative, not-a-number and infinite values are refused.
    if (!ok || !std::isfinite(value) || value < 0)
        return -1;
    const double bytes = std::floor(value * unit);
    // floor drops any fraction of a byte. Values at or above qint64's maximum answer -1 instead of
    // being converted.
    if (bytes >= double(std::numeric_limits<qint64>::max()))
        return -1;
    return qint64(bytes);
}

bool parse_date_text(const QString& text_in, bool end_of_day, qint64* seconds)
{
    const QString text = text_in.trimmed();
    QDateTime when;
    bool day_only = false;
    const QDate day = QDate::fromString(text, Qt::ISODate);
    // The length test keeps the day-only case to a bare "YYYY-MM-DD"; anything longer goes to the
    // date-time parse.
    if (day.isValid() && text.size() == 10) {
        when = QDateTime(day, QTime(0, 0));
        day_only = true;
    } else {
        QString iso = text;
        // The ISO parse wants 'T' between date and time, so a space at that position ("2021-03-04
        // 05:06") is turned into one.
        if (iso.size() > 10 && iso.at(10) == QLatin1Char(' '))
            iso[10] = QLatin1Char('T');
        when = QDateTime::fromString(iso, Qt::ISODate);
    }
    if (!when.isValid())
        return false;
    qint64 value = when.toSecsSinceEpoch();
    // The end of a day is the next local midnight minus one second, so "2021-03-04" with
    // end_of_day gives 23:59:59 of that day, even on a day of clock change.
    if (day_only && end_of_day)
        value = QDateTime(day.addDays(1), QTime(0, 0)).toSecsSinceEpoch() - 1;
    *seconds = value;
    return true;
}

file_matcher_c::file_matcher_c(const file_filter_s& filter_in) : filter(filter_in)
{
    const QString& name = filter.name;
    if (name.isEmpty())
        return;
    const bool wild = name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?')) ||
                      name.contains(QLatin1Char('['));
    if (!wild) {
        mode = NAME_SUBSTRING;
        needle = name;
    } else if (const QString rest = name.mid(1); name.startsWith(QLatin1Char('*')) &&
                                                 !rest.contains(QLatin1Char('*')) && !rest.contains(QLatin1Char('?')) &&
                                                 !rest.contains(QLatin1Char('['))) {
        // "*.jpg" and the like: a plain ending.
        mode = NAME_SUFFIX;
        // "*.jpg" becomes the suffix ".jpg". "*.jp?" and "*a*" stay globs, because the rest still
        // holds a wildcard.
        needle = rest;
    } else {
        mode = NAME_GLOB;
        glob = QRegularExpression(QRegularExpression::wildcardToRegularExpression(name),
                                  QRegularExpression::CaseInsensitiveOption);
        // An invalid glob sets valid_ to false, and name_matches then refuses every name.
        valid_ = glob.isValid();
        if (valid_) {
            glob.optimize();
            // The ASCII steps are built only for a pattern the regex also accepts.
            has_ascii_glob = compile_ascii_glob(name);
        }
        // For globs the constructor returns here, so ascii_needle stays empty.
        return;
    }
    // A non-ASCII needle leaves ascii_needle empty, and name_matches then falls back to QString's
    // case-insensitive search.
    if (is_ascii(reinterpret_cast<const char16_t*>(needle.constData()), needle.size())) {
        ascii_needle.reserve(needle.size());
        for (const QChar c : std::as_const(needle))
            ascii_needle.append(char(ascii_lower(c.unicode())));
    }
}

bool file_matcher_c::compile_ascii_glob(const QString& pattern)
{
    // The wildcard conversion makes '*' "[^/]*" and '?' "[^/]" (names here hold no '/'),
    // escapes every other character outside brackets, and hands a bracket's contents to
    // the pattern engine with '!' first turned into '^'. Only plain brackets are taken
    // here: letters, digits and punctuation other than [ \ ^ (which the engine reads as
    // classes, escapes or negations), and ranges between them. Anything else answers
    // false and the pattern engine matches.
    const qsizetype size = pattern.size();
    if (!is_ascii(reinterpret_cast<const char16_t*>(pattern.constData()), size))
        return false;
    auto plain = [](char16_t c) { return c >= 0x20 && c < 0x7F && c != '[' && c != '\\' && c != '^' && c != '/'; };
    for (qsizetype i = 0; i < size;) {
        const char16_t c = pattern.at(i).unicode();
        glob_step_s step;
        if (c == '*') {
            step.star = true;
            ++i;
        } else if (c == '?') {
            step.accepts.set();
            ++i;
        } else if (c == '[') {
            qsizetype j = i + 1;
            bool negated = false;
            // A '!' right after '[' negates the bracket.
            if (j < size && pattern.at(j) == QLatin1Char('!')) {
                negated = true;
                ++j;
            }
            std::bitset<128> set;
            bool first = true;
            for (;; first = false) {
                if (j >= size)
                    return false;
                const char16_t from = pattern.at(j).unicode();
                // A ']' first in the bracket is a member, not its end: "[]a]" accepts ']' and 'a'.
                if (from == ']' && !first)
                    break;
                if (from != ']' && !plain(from))
                    return false;
                char16_t to = from;
                // A '-' makes a range only between two characters: "[a-]" takes '-' as a member.
                // "[z-a]" and "[--x]" are refused.
                if (j + 2 < size && pattern.at(j + 1) == QLatin1Char('-') && pattern.at(j + 2) != QLatin1Char(']')) {
                    to = pattern.at(j + 2).unicode();
                    if (from == '-' || to == '-' || !plain(to) || to < from)
                        return false;
                    j += 3;
                } else {
                    ++j;
                }
                for (char16_t u = from; u <= to; ++u)
                    set.set(u);
            }
            i = j + 1;
            // Case is folded after the set is built and before negation. So "[a-c]" also accepts
            // 'A' to 'C', and "[!a]" refuses both 'a' and 'A'.
            for (int u = 'a'; u <= 'z'; ++u) {
                if (set.test(size_t(u)) || set.test(size_t(u - 32))) {
                    set.set(size_t(u));
                    set.set(size_t(u - 32));
                }
            }
            step.accepts = negated ? ~set : set;
        } else {
            // A NUL in the pattern leaves the pattern to the regex.
            if (c == 0)
                return false;
            step.accepts.set(c);
            // XOR with 0x20 flips a letter's case, 'J' to 'j' and back.
            if (is_ascii_letter(c))
                step.accepts.set(size_t(c ^ 0x20));
            ++i;
        }
        ascii_glob.push_back(step);
    }
    return true;
}

bool file_matcher_c::ascii_glob_matches(const char16_t* name, qsizetype size) const
{
    // Steps of one character each, '*' any run of them: on a mismatch the last '*' takes
    // one more character and the match goes on from there.
    const size_t steps = ascii_glob.size();
    size_t p = 0;
    qsizetype i = 0;
    size_t star = steps;
    qsizetype star_at = 0;
    while (i < size) {
        if (p < steps && ascii_glob[p].star) {
            star = p++;
            star_at = i;
        } else if (p < steps && ascii_glob[p].accepts.test(name[i])) {
            ++p;
            ++i;
        } else if (star < steps) {
            p = star + 1;
            i = ++star_at;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "abc*" accepts "abc".
    while (p < steps && ascii_glob[p].star)
        ++p;
    return p == steps;
}

bool file_matcher_c::name_matches(const QString& name) const
{
    const auto* units = reinterpret_cast<const char16_t*>(name.constData());
    const qsizetype size = name.size();
    switch (mode) {
    case NAME_ANY: return true;
    case NAME_SUBSTRING:
        // The fast path needs both the needle and the name in ASCII; otherwise Qt's search
        // answers.
        if (!ascii_needle.isEmpty() && is_ascii(units, size)) {
            // An empty name, or a needle longer than the name, skips the loop and answers false.
            for (qsizetype at = 0; at + ascii_needle.size() <= size; ++at) {
                if (ascii_equal_at(units, ascii_needle, at))
                    return true;
            }
            return false;
        }
        return name.contains(needle, Qt::CaseInsensitive);
    case NAME_SUFFIX:
        if (!ascii_needle.isEmpty() && is_ascii(units, size))
            return size >= ascii_needle.size() && ascii_equal_at(units, ascii_needle, size - ascii_needle.size());
        return name.endsWith(needle, Qt::CaseInsensitive);
    case NAME_GLOB:
        if (!valid_)
            return false;
        // A name holding '/' goes to the regex, whose '*' and '?' never match '/'.
        if (has_ascii_glob && is_ascii(units, size) && !name.contains(QLatin1Char('/')))
            return ascii_glob_matches(units, size);
        return glob.match(name).hasMatch();
    }
    return false;
}

bool file_matcher_c::matches(const found_file_s& file) const
{
    // The cheap numeric tests run first; the name test runs last.
    if (filter.min_size >= 0 && file.size < filter.min_size)
        return false;
    if (filter.max_size >= 0 && file.size > filter.max_size)
        return false;
    if (filter.since != 0 || filter.until != 0) {
        // A file with an unknown time is outside the range as soon as either bound is set.
        if (file.date1 == 0)
            return false;
        if (filter.since != 0 && file.date1 < filter.since)
            return false;
        if (filter.until != 0 && file.date1 > filter.until)
            return false;
    }
    if (filter.conditions != 0 && (filter.conditions & (1u << file.verdict.condition)) == 0)
        return false;
    // Example: "PHOTO.JPG" gives "JPG", which is pictures, bit 1<<0.
    if (filter.groups != 0 && (filter.groups & (1u << type_group_of(file_type_text(file)))) == 0)
        return false;
    return name_matches(file.name);
}
