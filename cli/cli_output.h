// SPDX-License-Identifier: GPL-3.0-or-later
// Output of pellucan-cli: the result stream, JSON lines, tables and the terminal progress bar.
#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <string>
#include <string_view>

// The result stream: standard output, which holds results only (trace lines go to the
// engines' trace sinks, shown on standard error with --trace).
FILE* cli_out();

// Writes one line (a newline is added) to the result stream / to standard error.
void print_line(const QString& line);
void print_error(const QString& line);
// One JSON object, compact, on one line of the result stream.
void print_json(const QJsonObject& object);

// One JSON object written straight into bytes, for the lines printed once per file: no
// temporary objects, fields in the order they are added, strings as UTF-8 with the escapes
// JSON needs (a lone UTF-16 surrogate becomes U+FFFD). One object can be cleared and
// filled again, keeping its buffer, for line after line.
class json_line_c {
public:
    json_line_c& number(const char* key, qint64 value);
    json_line_c& boolean(const char* key, bool value);
    json_line_c& text(const char* key, QStringView value);
    // The program's own UTF-8 text (escaped, its bytes otherwise as they are).
    json_line_c& text(const char* key, std::string_view utf8);
    // A path: each of `dirs` followed by "/", then `last`; written without joining them first.
    json_line_c& path(const char* key, const QStringList& dirs, QStringView last);
    // Empties the object for the next line.
    void clear();
    // The object's text so far, closed: {"key":value,...}
    QByteArray finished() const;
    // Writes the closed object and a line break to the result stream.
    void print() const;

private:
    void key(const char* name);
    void append_escaped(QStringView value);
    std::string bytes_;
};

// Lays out rows as left- or right-aligned columns; right_aligned lists column numbers.
QStringList format_table(const QList<QStringList>& rows, const QList<int>& right_aligned);

// "1.5 MiB"-style size text for tables.
QString human_size(quint64 bytes);
// Local date and time "yyyy-MM-dd HH:mm:ss", or "-" for 0 (unknown).
QString date_text(qint64 seconds_since_1970);
// The same into `out` (`size` bytes, always terminated; 32 hold every date).
void date_chars(qint64 seconds_since_1970, char* out, size_t size);

// One line of the progress bar: bar, percentage, count or byte rate, elapsed time; at most
// `width` characters. total_bytes > 0 shows the rate in bytes (a scan over the whole
// source), else in entries per second from `scanned`.
QString format_progress(double fraction, qint64 scanned, qint64 found, quint64 total_bytes,
                        qint64 elapsed_ms, int width);

// Live progress on standard error, drawn only when standard error is a terminal.
class terminal_progress_c {
public:
    explicit terminal_progress_c(bool enabled);
    ~terminal_progress_c();
    void update(double fraction, qint64 scanned, qint64 found, quint64 total_bytes);
    void finish();  // clears the line

private:
    bool enabled_ = false;
    bool drawn_ = false;
    QElapsedTimer clock_;
};
