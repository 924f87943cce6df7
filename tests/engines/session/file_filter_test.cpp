// SPDX-License-Identifier: GPL-3.0-or-later
// Finding files by name and type: the matcher's own fast matching against what
// QRegularExpression's wildcards and QString's case-insensitive search answer.
#include "engines/session/file_filter.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <iterator>

namespace {

// What the name filter must answer: a substring, "*text" an ending, any other glob what the
// pattern engine says; case ignored.
bool reference_match(const QString& pattern, const QString& name)
{
    // A pattern is treated as a glob only if it holds '*', '?' or '['; a ']' or '!' on its own is
    // plain text, so "a]*" is a glob while "a]" would be searched for as a substring.
    const bool wild = pattern.contains(QLatin1Char('*')) || pattern.contains(QLatin1Char('?')) ||
                      pattern.contains(QLatin1Char('['));
    if (!wild)
        return name.contains(pattern, Qt::CaseInsensitive);
    const QString rest = pattern.mid(1);
    // A single leading '*' with no other wildcard becomes an ending test: "*.JPG" on "photo.jpg"
    // leaves rest ".JPG", and endsWith ignores case, so it matches. A bare "*" leaves an empty
    // rest, which every name ends with, even the empty one.
    if (pattern.startsWith(QLatin1Char('*')) && !rest.contains(QLatin1Char('*')) && !rest.contains(QLatin1Char('?')) &&
        !rest.contains(QLatin1Char('[')))
        return name.endsWith(rest, Qt::CaseInsensitive);
    // Every other glob goes through Qt's wildcard conversion; a converted pattern that does not
    // compile counts as no match rather than an error.
    const QRegularExpression rx(QRegularExpression::wildcardToRegularExpression(pattern),
                                QRegularExpression::CaseInsensitiveOption);
    return rx.isValid() && rx.match(name).hasMatch();
}

TEST(file_matcher, name_matches_as_the_pattern_engine_does)
{
    // The fixed patterns aim at bracket corners (a leading ']', negation by '!' and '^', ranges
    // with '-' at either end or reversed, a POSIX class, backslashes), case folding beyond ASCII
    // such as the Kelvin sign, and plain substrings.
    const QString patterns[] = {
        QStringLiteral("*.jpg"), QStringLiteral("*.JPG"), QStringLiteral("File 1*5.*"), QStringLiteral("img_????.*"),
        QStringLiteral("*a*b*"), QStringLiteral("**"), QStringLiteral("*"), QStringLiteral("?"),
        QStringLiteral("[abc]*"), QStringLiteral("[!abc]*"), QStringLiteral("[a-f]*.[jp]*"),
        QStringLiteral("[]a]*"), QStringLiteral("[!]a]*"), QStringLiteral("*[0-9][0-9]"), QStringLiteral("[Z-a]*"),
        QStringLiteral("[a-c-e]*"), QStringLiteral("[-x]*"), QStringLiteral("[x-]*"), QStringLiteral("[^a]*"),
        QStringLiteral("[[:digit:]]*"), QStringLiteral("a\\b*"), QStringLiteral("[a\\b]*"),
        QStringLiteral("*(1)*"), QStringLiteral("*.t?t"), QStringLiteral("a]*"), QStringLiteral("*$*"),
        QString::fromUtf16(u"*\u00e9*"), QString::fromUtf16(u"*\u212a*"), QStringLiteral("*k*"),
        QStringLiteral("[a"), QStringLiteral("[z-a]*"), QStringLiteral("a/b*"), QStringLiteral("*/*"),
        QStringLiteral("report"), QStringLiteral("REP"), QStringLiteral("1.0"), QString::fromUtf16(u"\u00c9T\u00c9"),
        QStringLiteral("k"),
    };
    // The names include the empty string, a surrogate pair, a tab and a leading NUL, so the
    // matcher must agree with the reference on more than printable ASCII.
    const QString names[] = {
        QStringLiteral("photo.jpg"), QStringLiteral("PHOTO.JPG"), QStringLiteral("File 12345.pdf"),
        QStringLiteral("File 1.5.txt"), QStringLiteral("img_0042.png"), QStringLiteral("img_42.png"),
        QStringLiteral("ab"), QStringLiteral("ba"), QStringLiteral("a"), QString(), QStringLiteral("]abc"),
        QStringLiteral("Zebra"), QStringLiteral("[x"), QStringLiteral("^a"), QStringLiteral("-x"),
        QStringLiteral("d-1"), QStringLiteral("a\\b.txt"), QStringLiteral("a/b.txt"), QStringLiteral("copy (1).doc"),
        QStringLiteral("notes.txt"), QStringLiteral("a]b"), QStringLiteral("$HOME"), QStringLiteral("x99"),
        QStringLiteral("Report 2021.docx"), QStringLiteral("v1.0.zip"), QStringLiteral("__"), QStringLiteral("_a"),
        QString::fromUtf16(u"caf\u00e9.jpg"), QString::fromUtf16(u"CAF\u00c9T\u00c9.txt"),
        QString::fromUtf16(u"\u212aelvin.txt"), QStringLiteral("kelvin.txt"), QString::fromUtf16(u"\U0001F600.png"),
        QStringLiteral("tab\there"), QString(QChar(0)) + QStringLiteral("x"),
    };
    for (const QString& pattern : patterns) {
        file_filter_s filter;
        filter.name = pattern;
        // Each matcher is built once per pattern and then asked about every name in turn.
        const file_matcher_c matcher(filter);
        for (const QString& name : names) {
            SCOPED_TRACE(pattern.toStdString() + " on " + name.toStdString());
            EXPECT_EQ(matcher.name_matches(name), reference_match(pattern, name));
        }
    }

    // Random ASCII patterns of the characters that mean something, on random names.
    quint64 seed = 99;
    // A fixed-seed linear congruential step, so the same random cases run every time; only the
    // bits above the shift are used, because the low bits of such a generator repeat with short
    // periods.
    auto next = [&seed](quint64 bound) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return (seed >> 33) % bound;
    };
    // sizeof counts the terminating NUL, hence the minus one in the picks: they range over the 13
    // pattern characters and the 11 name characters.
    const char pattern_chars[] = "ab*?[]!-^zA.B";
    const char name_chars[] = "abAB.z-]![^";
    int compared = 0;
    for (int p = 0; p < 4000; ++p) {
        QString pattern;
        // Patterns are 1 to 7 characters long; names take next(8), so 0 to 7, which includes the
        // empty name.
        for (quint64 n = 1 + next(7); n > 0; --n)
            pattern += QLatin1Char(pattern_chars[next(sizeof(pattern_chars) - 1)]);
        file_filter_s filter;
        filter.name = pattern;
        const file_matcher_c matcher(filter);
        for (int k = 0; k < 20; ++k) {
            QString name;
            for (quint64 n = next(8); n > 0; --n)
                name += QLatin1Char(name_chars[next(sizeof(name_chars) - 1)]);
            SCOPED_TRACE(pattern.toStdString() + " on " + name.toStdString());
            // ASSERT ends the test at the first disagreement, and the trace names the pattern and
            // name that caused it.
            ASSERT_EQ(matcher.name_matches(name), reference_match(pattern, name));
            ++compared;
        }
    }
    // 4000 patterns times 20 names; the count confirms that both loops ran in full.
    EXPECT_EQ(compared, 80000);
}

TEST(file_matcher, type_groups_by_extension_or_carved_type)
{
    struct type_case {
        const char* name;
        const char* carved;
        type_group_e group;
    };
    // A carved type decides when it is set: "00000001.bin" counts as a picture through "jpg", not
    // through ".bin". An empty, overlong or non-ASCII extension falls to GROUP_OTHER.
    const type_case cases[] = {
        {"a.JPG", "", GROUP_PICTURES}, {"a.tar.gz", "", GROUP_ARCHIVES}, {"notes.Docx", "", GROUP_DOCUMENTS},
        {"song.mp3", "", GROUP_MEDIA},  {"README", "", GROUP_OTHER},     {"a.", "", GROUP_OTHER},
        {"x.verylongext", "", GROUP_OTHER}, {"00000001.bin", "jpg", GROUP_PICTURES}, {"a.j\xc3\xa9g", "", GROUP_OTHER},
        // A Kelvin sign lowers to "k": "\u212aey" reads as "key".
        {"slides.\xe2\x84\xaa" "ey", "", GROUP_DOCUMENTS},
    };
    for (const type_case& c : cases) {
        SCOPED_TRACE(c.name);
        found_file_s f;
        f.name = QString::fromUtf8(c.name);
        f.type = QString::fromLatin1(c.carved);
        EXPECT_EQ(type_group_of(file_type_text(f)), c.group);
        file_filter_s filter;
        // The groups field is a bit mask indexed by the enum; a filter that names only this group
        // must accept the file, so the matcher and type_group_of agree.
        filter.groups = 1u << c.group;
        EXPECT_TRUE(file_matcher_c(filter).matches(f));
    }
}

}  // namespace
