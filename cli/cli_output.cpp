// SPDX-License-Identifier: GPL-3.0-or-later
// Output of pellucan-cli: the result stream, JSON lines, tables and the terminal progress bar.
#include "cli/cli_output.h"

#include <QDateTime>
#include <QJsonDocument>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Column count of the terminal on standard error, where the progress bar is drawn. A failed query,
// or a reported width under 20 columns, gives 80.
int terminal_width()
{
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20)
        return size.ws_col;
    return 80;
}

// Shows minutes and seconds, with hours in front from one hour on: 125000 ms gives "02:05" and
// 3725000 ms gives "1:02:05". Negative input counts as zero.
QString elapsed_text(qint64 elapsed_ms)
{
    const qint64 seconds = std::max<qint64>(0, elapsed_ms / 1000);
    if (seconds >= 3600)
        return QString::asprintf("%lld:%02lld:%02lld", seconds / 3600, (seconds / 60) % 60, seconds % 60);
    return QString::asprintf("%02lld:%02lld", seconds / 60, seconds % 60);
}

}  // namespace

FILE* cli_out()
{
    return stdout;
}

void print_line(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, bytes.size(), cli_out());
    std::fputc('\n', cli_out());
}

// Standard output is flushed first. When both streams reach the same terminal or file, the error
// line then comes after the results printed before it, not ahead of them.
void print_error(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    std::fflush(cli_out());
    std::fwrite(bytes.constData(), 1, bytes.size(), stderr);
    std::fputc('\n', stderr);
}

void print_json(const QJsonObject& object)
{
    // Compact form keeps each object on exactly one line of the result stream.
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    std::fwrite(bytes.constData(), 1, bytes.size(), cli_out());
    std::fputc('\n', cli_out());
}

// The first key opens the object with "{" and each later key is preceded by a comma. Only
// finished() and print() add the closing brace, so the buffer stays open for more fields. Names
// are written without escaping.
void json_line_c::key(const char* name)
{
    bytes_ += bytes_.empty() ? "{\"" : ",\"";
    bytes_ += name;  // keys are the program's own ASCII names
    bytes_ += "\":";
}

json_line_c& json_line_c::number(const char* name, qint64 value)
{
    key(name);
    // 24 bytes hold the longest qint64, "-9223372036854775808" at 20 characters, so to_chars never
    // runs out of room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<long long>(value)).ptr;
    bytes_.append(digits, size_t(end - digits));
    return *this;
}

json_line_c& json_line_c::boolean(const char* name, bool value)
{
    key(name);
    bytes_ += value ? "true" : "false";
    return *this;
}

namespace {

// Writes the escapes JSON needs for one ASCII character at `out`; answers the bytes written.
char* put_ascii(char* out, char c)
{
    static const char hex[] = "0123456789abcdef";
    switch (c) {
    case '"': *out++ = '\\'; *out++ = '"'; return out;
    case '\\': *out++ = '\\'; *out++ = '\\'; return out;
    case '\b': *out++ = '\\'; *out++ = 'b'; return out;
    case '\f': *out++ = '\\'; *out++ = 'f'; return out;
    case '\n': *out++ = '\\'; *out++ = 'n'; return out;
    case '\r': *out++ = '\\'; *out++ = 'r'; return out;
    case '\t': *out++ = '\\'; *out++ = 't'; return out;
    default:
        if (static_cast<unsigned char>(c) < 0x20) {
            const char escaped[6] = {'\\', 'u', '0', '0', hex[(c >> 4) & 1], hex[c & 15]};
            std::memcpy(out, escaped, 6);
            return out + 6;
        }
        *out++ = c;
        return out;
    }
}

}  // namespace

void json_line_c::append_escaped(QStringView value)
{
    // At most six bytes per UTF-16 unit (a control character's \u escape); written in
    // place, then cut to what was written.
    const size_t at = bytes_.size();
    const qsizetype count = value.size();
    // Room for the worst case is made first, then trimmed at the end, so no per-character growth
    // happens.
    bytes_.resize(at + size_t(count) * 6);
    char* const begin = bytes_.data() + at;
    char* out = begin;
    const char16_t* units = value.utf16();
    for (qsizetype i = 0; i < count; ++i) {
        char32_t c = units[i];
        // Printable ASCII is copied as it is. Quote, backslash and control characters go through
        // put_ascii.
        if (c < 0x80) {
            if (c >= 0x20 && c != '"' && c != '\\')
                *out++ = char(c);
            else
                out = put_ascii(out, char(c));
            continue;
        }
        // A high surrogate followed by a low one is combined into one code point, and both units
        // are consumed. A lone or reversed surrogate becomes U+FFFD, whose three bytes stay within
        // the six reserved.
        if (c >= 0xD800 && c <= 0xDFFF) {
            const bool pair = c <= 0xDBFF && i + 1 < count && QChar::isLowSurrogate(units[i + 1]);
            c = pair ? QChar::surrogateToUcs4(char16_t(c), units[++i]) : char32_t(0xFFFD);
        }
        // UTF-8 by code point size. U+00E9 gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9. A BMP
        // character takes three bytes, and a paired supplementary one takes four for its two
        // units.
        if (c < 0x800) {
            *out++ = char(0xC0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out++ = char(0xE0 | (c >> 12));
            *out++ = char(0x80 | ((c >> 6) & 0x3F));
            *out++ = char(0x80 | (c & 0x3F));
        } else {
            *out++ = char(0xF0 | (c >> 18));
            *out++ = char(0x80 | ((c >> 12) & 0x3F));
            *out++ = char(0x80 | ((c >> 6) & 0x3F));
            *out++ = char(0x80 | (c & 0x3F));
        }
    }
    bytes_.resize(at + size_t(out - begin));
}

json_line_c& json_line_c::text(const char* name, QStringView value)
{
    key(name);
    bytes_ += '"';
    append_escaped(value);
    bytes_ += '"';
    return *this;
}

json_line_c& json_line_c::text(const char* name, std::string_view utf8)
{
    key(name);
    bytes_ += '"';
    const size_t at = bytes_.size();
    // Each input byte yields at most six output bytes, so the buffer is sized for that and cut
    // back afterwards. Bytes from 0x80 up pass unchanged.
    bytes_.resize(at + utf8.size() * 6);
    char* const begin = bytes_.data() + at;
    char* out = begin;
    for (const char c : utf8) {
        // Bytes of multi-byte characters pass as they are.
        if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\')
            *out++ = c;
        else
            out = put_ascii(out, c);
    }
    bytes_.resize(at + size_t(out - begin));
    bytes_ += '"';
    return *this;
}

// dirs {"a","b"} with last "c.txt" gives "a/b/c.txt". Empty dirs give just the escaped last part.
json_line_c& json_line_c::path(const char* name, const QStringList& dirs, QStringView last)
{
    key(name);
    bytes_ += '"';
    for (const QString& dir : dirs) {
        append_escaped(dir);
        bytes_ += '/';
    }
    append_escaped(last);
    bytes_ += '"';
    return *this;
}

void json_line_c::clear()
{
    bytes_.clear();
}

QByteArray json_line_c::finished() const
{
    // With no fields this is "{}"; otherwise the open buffer is closed, so {"a":1 becomes {"a":1}.
    return bytes_.empty() ? QByteArrayLiteral("{}") : QByteArray(bytes_.data(), qsizetype(bytes_.size())) + '}';
}

// Writes the buffer and the closing brace straight to the stream, skipping the copy finished()
// makes.
void json_line_c::print() const
{
    if (bytes_.empty()) {
        std::fputs("{}\n", cli_out());
        return;
    }
    std::fwrite(bytes_.data(), 1, bytes_.size(), cli_out());
    std::fputs("}\n", cli_out());
}

// Each column's width is its longest cell across all rows, header included. Rows may differ in
// length.
QStringList format_table(const QList<QStringList>& rows, const QList<int>& right_aligned)
{
    QList<qsizetype> widths;
    for (const QStringList& row : rows) {
        for (qsizetype c = 0; c < row.size(); ++c) {
            if (widths.size() <= c)
                widths.append(0);
            widths[c] = std::max(widths[c], row.at(c).size());
        }
    }
    QStringList lines;
    for (const QStringList& row : rows) {
        QString line;
        for (qsizetype c = 0; c < row.size(); ++c) {
            const bool last = c + 1 == row.size();
            if (c > 0)
                line += QStringLiteral("  ");
            // Columns are separated by two spaces. A left-aligned last cell is not padded, so
            // lines carry no trailing spaces. A right-aligned last column is still padded.
            if (right_aligned.contains(static_cast<int>(c)))
                line += row.at(c).rightJustified(widths[c]);
            else
                line += last ? row.at(c) : row.at(c).leftJustified(widths[c]);
        }
        lines.append(line);
    }
    return lines;
}

QString human_size(quint64 bytes)
{
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    // 1023 gives "1023 B" and 1536 gives "1.5 KiB". Division stops at index 4, PiB, so larger
    // sizes show as thousands of PiB.
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

void date_chars(qint64 seconds_since_1970, char* out, size_t size)
{
    if (size == 0)
        return;
    // Zero stands for an unknown date and prints as "-".
    if (seconds_since_1970 == 0) {
        std::snprintf(out, size, "-");
        return;
    }
    // The C library's local time is what Qt's is; it is asked directly for the years that
    // print as four digits (a list of millions of files is printed this way), Qt for the rest.
    const time_t seconds = time_t(seconds_since_1970);
    struct tm local {};
    // The comparison rejects values that do not fit time_t. Only years 1000 to 9999 take the
    // localtime_r path, where %04d gives the same four-digit layout as Qt's pattern.
    if (qint64(seconds) == seconds_since_1970 && ::localtime_r(&seconds, &local) != nullptr
        && local.tm_year >= 1000 - 1900 && local.tm_year <= 9999 - 1900) {
        std::snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        return;
    }
    // Other years, or times localtime_r cannot convert, are formatted by QDateTime. snprintf cuts
    // the text to `size` and terminates it.
    const QByteArray text = QDateTime::fromSecsSinceEpoch(seconds_since_1970)
                                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                .toUtf8();
    std::snprintf(out, size, "%s", text.constData());
}

QString date_text(qint64 seconds_since_1970)
{
    char text[64];
    date_chars(seconds_since_1970, text, sizeof text);
    return QString::fromUtf8(text);
}

QString format_progress(double fraction, qint64 scanned, qint64 found, quint64 total_bytes,
                        qint64 elapsed_ms, int width)
{
    // The negated comparison also catches NaN, which fails every comparison. The fraction then
    // ends up clamped to [0, 1].
    if (!(fraction >= 0.0))  // also NaN
        fraction = 0.0;
    fraction = std::min(fraction, 1.0);
    // Elapsed time counts as at least one millisecond, so the rate never divides by zero.
    const double seconds = std::max<qint64>(elapsed_ms, 1) / 1000.0;

    QString rate;
    // Bytes done are estimated from the fraction. For example, 0.25 of 8 GiB after 10 s gives 2048
    // MiB / 10 = "204.8 MiB/s".
    if (total_bytes > 0) {
        const double done = fraction * static_cast<double>(total_bytes);
        rate = QStringLiteral("%1/s").arg(human_size(static_cast<quint64>(done / seconds)));
    } else {
        rate = QStringLiteral("%1 entries, %2/s").arg(scanned).arg(static_cast<qint64>(scanned / seconds));
    }
    QString tail = QStringLiteral(" %1% %2").arg(fraction * 100.0, 5, 'f', 1).arg(rate);
    if (found > 0)
        tail += QStringLiteral(", %1 found").arg(found);
    tail += QStringLiteral(" %1").arg(elapsed_text(elapsed_ms));

    // The bar gets what the tail leaves, minus its two brackets, up to 40 cells. Under 5 cells the
    // bar is dropped and the trimmed tail is cut to `width`.
    const int bar_width = std::min<int>(40, width - static_cast<int>(tail.size()) - 2);
    if (bar_width < 5)
        return tail.trimmed().left(std::max(0, width));
    // Filled cells round down: 0.5 of 40 gives 20 '#' and 20 '.'.
    const int filled = static_cast<int>(fraction * bar_width);
    return QStringLiteral("[%1%2]").arg(QString(filled, QLatin1Char('#')), QString(bar_width - filled, QLatin1Char('.')))
           + tail;
}

// Progress is drawn only when asked for and when standard error is a terminal, so redirected
// output gets no progress lines.
terminal_progress_c::terminal_progress_c(bool enabled)
    : enabled_(enabled && ::isatty(STDERR_FILENO) == 1)
{
    clock_.start();
}

terminal_progress_c::~terminal_progress_c()
{
    finish();
}

void terminal_progress_c::update(double fraction, qint64 scanned, qint64 found, quint64 total_bytes)
{
    if (!enabled_)
        return;
    // One column short of the terminal keeps the line within one row. \r returns to its start, and
    // \033[K erases what a longer earlier line left.
    const int width = terminal_width() - 1;
    const QByteArray line = format_progress(fraction, scanned, found, total_bytes, clock_.elapsed(), width).toUtf8();
    std::fprintf(stderr, "\r%s\033[K", line.constData());
    std::fflush(stderr);
    drawn_ = true;
}

// Resetting drawn_ makes repeated calls, such as the destructor's after an explicit finish, clear
// the line only once.
void terminal_progress_c::finish()
{
    if (enabled_ && drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    drawn_ = false;
}
