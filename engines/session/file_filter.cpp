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

const QHash<QString, type_group_e>& group_table()
{
    static const QHash<QString, type_group_e> table = [] {
        QHash<QString, type_group_e> t;
        const char* pictures[] = {"jpg", "jpeg", "jpe", "png", "gif", "bmp", "tif", "tiff", "webp", "heic", "heif",
                                  "raw", "cr2", "cr3", "crw", "nef", "arw", "dng", "orf", "rw2", "raf", "pef",
                                  "srw", "psd", "svg", "ico", "xcf", "jp2", "pcx", "tga", "emf", "wmf"};
        const char* documents[] = {"txt", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "odt", "ods", "odp",
                                   "rtf", "pdf", "csv", "html", "htm", "xml", "md", "tex", "epub", "wpd",
                                   "pages", "key", "numbers", "msg", "eml", "ps", "one", "pst", "mdb", "accdb",
                                   "vsd", "pub", "xps", "djvu", "log", "ini", "json"};
        const char* media[] = {"mp3", "wav", "flac", "ogg", "oga", "m4a", "aac", "wma", "aiff", "aif", "mid",
                               "midi", "amr", "opus", "ape", "mp4", "m4v", "mov", "avi", "mkv", "wmv", "flv",
                               "webm", "mpg", "mpeg", "3gp", "mts", "m2ts", "vob", "ts", "asf", "rm", "rmvb"};
        const char* archives[] = {"zip", "rar", "7z", "tar", "gz", "tgz", "bz2", "xz", "zst", "cab", "iso",
                                  "lz", "lzma", "arj", "z", "lzh", "img", "dmg", "vhd", "vhdx"};
        for (const char* e : pictures)
            t.insert(QString::fromLatin1(e), GROUP_PICTURES);
        for (const char* e : documents)
            t.insert(QString::fromLatin1(e), GROUP_DOCUMENTS);
        for (const char* e : media)
            t.insert(QString::fromLatin1(e), GROUP_MEDIA);
        for (const char* e : archives)
            t.insert(QString::fromLatin1(e), GROUP_ARCHIVES);
        return t;
    }();
    return table;
}

}  // namespace

bool file_filter_s::active() const
{
    return !name.isEmpty() || groups != 0 || min_size >= 0 || max_size >= 0 || since != 0 || until != 0 ||
           conditions != 0;
}

type_group_e type_group_of(const QString& type)
{
    if (type.isEmpty() || type.size() > 8)
        return GROUP_OTHER;
    return group_table().value(type.toLower(), GROUP_OTHER);
}

QString file_type_text(const found_file_s& file)
{
    if (!file.type.isEmpty())
        return file.type;
    const qsizetype dot = file.name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot + 1 >= file.name.size())
        return {};
    return file.name.mid(dot + 1);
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
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString word = part.trimmed().toLower();
        int group = -1;
        for (int g = 0; g < GROUP_COUNT; ++g) {
            if (word == QLatin1String(type_group_name(type_group_e(g))))
                group = g;
        }
        if (word == QLatin1String("images") || word == QLatin1String("photos"))
            group = GROUP_PICTURES;
        if (word == QLatin1String("audio") || word == QLatin1String("video") || word == QLatin1String("media"))
            group = GROUP_MEDIA;
        if (group < 0)
            return false;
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
        if (unit > 1)
            text.chop(1);
    }
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0)
        return -1;
    const double bytes = std::floor(value * unit);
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
    if (day.isValid() && text.size() == 10) {
        when = QDateTime(day, QTime(0, 0));
        day_only = true;
    } else {
        QString iso = text;
        if (iso.size() > 10 && iso.at(10) == QLatin1Char(' '))
            iso[10] = QLatin1Char('T');
        when = QDateTime::fromString(iso, Qt::ISODate);
    }
    if (!when.isValid())
        return false;
    qint64 value = when.toSecsSinceEpoch();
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
        return;
    }
    // "*.jpg" and the like: a plain ending, compared without a pattern engine.
    const QString rest = name.mid(1);
    if (name.startsWith(QLatin1Char('*')) && !rest.contains(QLatin1Char('*')) && !rest.contains(QLatin1Char('?')) &&
        !rest.contains(QLatin1Char('['))) {
        mode = NAME_SUFFIX;
        needle = rest;
        return;
    }
    mode = NAME_GLOB;
    glob = QRegularExpression(QRegularExpression::wildcardToRegularExpression(name),
                              QRegularExpression::CaseInsensitiveOption);
    valid_ = glob.isValid();
    if (valid_)
        glob.optimize();
}

bool file_matcher_c::matches(const found_file_s& file) const
{
    if (filter.min_size >= 0 && file.size < filter.min_size)
        return false;
    if (filter.max_size >= 0 && file.size > filter.max_size)
        return false;
    if (filter.since != 0 || filter.until != 0) {
        if (file.date1 == 0)
            return false;
        if (filter.since != 0 && file.date1 < filter.since)
            return false;
        if (filter.until != 0 && file.date1 > filter.until)
            return false;
    }
    if (filter.conditions != 0 && (filter.conditions & (1u << file.verdict.condition)) == 0)
        return false;
    if (filter.groups != 0 && (filter.groups & (1u << type_group_of(file_type_text(file)))) == 0)
        return false;
    switch (mode) {
    case NAME_ANY: return true;
    case NAME_SUBSTRING: return file.name.contains(needle, Qt::CaseInsensitive);
    case NAME_SUFFIX: return file.name.endsWith(needle, Qt::CaseInsensitive);
    case NAME_GLOB: return valid_ && glob.match(file.name).hasMatch();
    }
    return false;
}
