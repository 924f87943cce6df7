// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line parser and the small text helpers of pellucan-cli.
#include "cli/cli_commands.h"
#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/cli_source.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

namespace {

// Splits only at single spaces and drops empty pieces, so "" gives an empty list and no argument
// in these tests can hold a space.
QStringList split_args(const char* line)
{
    return QString::fromUtf8(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The same options object is reused for every parse below, so each check relies on parse_arguments
// starting from fresh options rather than keeping flags from the line before.
TEST(ParseArguments, AcceptsEveryCommandForm)
{
    cli_options_s o;
    QString error;

    // A return of 0 means the line was accepted and -1 means it was refused with a message in
    // error. Options may follow the source.
    ASSERT_EQ(parse_arguments(split_args("scan img --partition 2 --json"), &o, &error), 0) << error.toStdString();
    EXPECT_EQ(o.command, COMMAND_SCAN);
    EXPECT_EQ(o.source, QStringLiteral("img"));
    EXPECT_EQ(o.partition, 2);
    EXPECT_TRUE(o.has(OPTION_JSON));
    EXPECT_FALSE(o.has(OPTION_DEEP));

    // Shows both --out=VALUE and --out VALUE. A bare number after an --id value is taken as one
    // more id, so 5 and 7 both come from the first --id, then 9 and 11. Order is kept.
    ASSERT_EQ(parse_arguments(split_args("recover --out=/o img --id 5 7 --id=9 --id 11 --json"), &o, &error), 0)
        << error.toStdString();
    EXPECT_EQ(o.command, COMMAND_RECOVER);
    EXPECT_EQ(o.out, QStringLiteral("/o"));
    EXPECT_EQ(o.source, QStringLiteral("img"));
    EXPECT_EQ(o.ids, (QList<quint64>{5, 7, 9, 11}));

    // A source that looks like a number is still the source when it comes first.
    ASSERT_EQ(parse_arguments(split_args("recover 7 --out d --match *.JPG"), &o, &error), 0) << error.toStdString();
    // Here "7" is the first operand and no --id comes before it, so it is the source and not an
    // id.
    EXPECT_EQ(o.source, QStringLiteral("7"));
    EXPECT_EQ(o.match, QStringLiteral("*.JPG"));

    // After "--", "--odd-name" is read as an operand, not as an option.
    ASSERT_EQ(parse_arguments(split_args("scan -- --odd-name"), &o, &error), 0);
    EXPECT_EQ(o.source, QStringLiteral("--odd-name"));

    ASSERT_EQ(parse_arguments(split_args("partitions /dev/sdb --repair --yes"), &o, &error), 0);
    EXPECT_TRUE(o.has(OPTION_REPAIR));
    EXPECT_TRUE(o.has(OPTION_YES));
    // Without --yes the repair is only shown.
    ASSERT_EQ(parse_arguments(split_args("partitions disk.img --repair"), &o, &error), 0);
    EXPECT_TRUE(o.has(OPTION_REPAIR));
    EXPECT_FALSE(o.has(OPTION_YES));

    // A command followed by --help becomes COMMAND_HELP, with the command kept in help_for. A bare
    // --help leaves help_for as COMMAND_NONE.
    ASSERT_EQ(parse_arguments(split_args("recover --help"), &o, &error), 0);
    EXPECT_EQ(o.command, COMMAND_HELP);
    EXPECT_EQ(o.help_for, COMMAND_RECOVER);
    EXPECT_TRUE(command_help(o.help_for).contains(QStringLiteral("--match GLOB")));

    ASSERT_EQ(parse_arguments(split_args("--help"), &o, &error), 0);
    EXPECT_EQ(o.command, COMMAND_HELP);
    EXPECT_EQ(o.help_for, COMMAND_NONE);
}

TEST(ParseArguments, FiltersNarrowScanAndRecover)
{
    cli_options_s o;
    QString error;
    ASSERT_EQ(parse_arguments(split_args("scan img --name *.jpg --type pictures,audio --min-size 10K "
                                         "--max-size 2.5M --since 2021-03-04 --until 2021-03-05"),
                              &o, &error),
              0)
        << error.toStdString();
    EXPECT_EQ(o.filter.name, QStringLiteral("*.jpg"));
    // Groups is a bitmask with one bit per group index. "audio" sets the GROUP_MEDIA bit.
    EXPECT_EQ(o.filter.groups, (1u << GROUP_PICTURES) | (1u << GROUP_MEDIA));
    // Sizes use binary units: 10K is 10 * 1024 = 10240, and 2.5M is 2.5 * 1048576 = 2621440.
    EXPECT_EQ(o.filter.min_size, 10240);
    EXPECT_EQ(o.filter.max_size, qint64(2.5 * 1024 * 1024));
    // Since is the first second of 2021-03-04 and until is the last second of 2021-03-05. That
    // makes the span 172800 - 1 = 172799 seconds.
    EXPECT_GT(o.filter.until, o.filter.since);
    // The whole last day is in: until is its last second.
    EXPECT_EQ(o.filter.until - o.filter.since, 2 * 86400 - 1);
    // A filter alone chooses among every file; --flat drops the folders.
    ASSERT_EQ(parse_arguments(split_args("recover img --out d --type documents --flat"), &o, &error), 0)
        << error.toStdString();
    EXPECT_TRUE(o.has(OPTION_ALL));
    EXPECT_TRUE(o.has(OPTION_FLAT));
    // With --match choosing the files, a size filter beside it does not turn on --all. Listing
    // --all and --match together is refused further down.
    ASSERT_EQ(parse_arguments(split_args("recover img --out d --match *.txt --min-size 1"), &o, &error), 0);
    EXPECT_FALSE(o.has(OPTION_ALL));
}

TEST(ParseArguments, RefusesBadLinesWithAReason)
{
    // Reason only has to occur somewhere in the error text, so a message can change around it.
    struct bad_case_s {
        const char* line;
        const char* reason;  // part of the message
    };
    const bad_case_s cases[] = {
        {"", "no command"},
        {"frobnicate", "unknown command"},
        {"help frobnicate", "unknown command"},
        {"scan", "needs a SOURCE"},
        {"partitions", "needs a DRIVE"},
        {"volumes extra", "takes no operand"},
        {"scan a b", "more than one source"},
        {"scan img --bogus", "unknown option"},
        {"scan img --out d", "does not take --out"},
        {"volumes --deep", "does not take --deep"},
        {"scan img --partition", "needs a value"},
        {"scan img --partition x", "partition number"},
        {"scan img --partition -1", "partition number"},
        {"scan img --json --json", "given twice"},
        {"scan img --json=1", "takes no value"},
        {"scan img --save f.sav", "needs --deep"},
        {"recover img --all", "needs --out"},
        {"recover img --out d", "one of --all"},
        {"recover img --out d --all --match x", "only one of"},
        {"recover img --out d --id", "needs a value"},
        {"recover img --out d --id x1", "file id"},
        {"recover img --out= --all", "needs a value"},
        {"partitions d --yes", "only confirms"},
        {"scan img --type pictures,sounds", "--type needs"},
        {"scan img --min-size lots", "needs a size"},
        {"scan img --since yesterday", "needs a date"},
        {"scan img --name [a", "not a usable pattern"},
        {"scan img --flat", "does not take --flat"},
        {"recover img --out d --all --id 3 --type other", "only one of"},
    };
    // Each case gets fresh options and a fresh error string, so one refusal cannot leak into the
    // next case.
    for (const bad_case_s& c : cases) {
        SCOPED_TRACE(c.line);
        cli_options_s o;
        QString error;
        EXPECT_EQ(parse_arguments(split_args(c.line), &o, &error), -1);
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
    }
}

TEST(CliText, ProgressLineStaysInsideItsWidth)
{
    // At 10 and 20 columns only the width limit is checked. The percentage and the time need not
    // fit.
    for (int width : {10, 20}) {
        SCOPED_TRACE(width);
        EXPECT_LE(format_progress(0.5, 1234, 12, 0, 65000, width).size(), width);
    }
    for (int width : {40, 79, 200}) {
        SCOPED_TRACE(width);
        // The elapsed argument of 65000 ms shows as "01:05".
        const QString line = format_progress(0.5, 1234, 12, 0, 65000, width);
        EXPECT_LE(line.size(), width);
        EXPECT_TRUE(line.contains(QStringLiteral("50.0%")));
        EXPECT_TRUE(line.contains(QStringLiteral("01:05")));
    }
    // The bar is 40 cells wide, and 0.25 fills 10 of them. Speed is a quarter of 4 GiB read in
    // 2000 ms: 1 GiB / 2 s = 512.0 MiB/s.
    const QString wide = format_progress(0.25, 0, 0, 4ull << 30, 2000, 120);
    EXPECT_TRUE(wide.startsWith(QStringLiteral("[##########..............................]")));
    EXPECT_TRUE(wide.contains(QStringLiteral("512.0 MiB/s")));
    // A fraction out of range (or not a number) is drawn clamped, never past the bar.
    EXPECT_TRUE(format_progress(7.0, 1, 0, 0, 1000, 80).contains(QStringLiteral("100.0%")));
    // NaN is drawn as 0.0%, padded with a leading space to the width a two-digit percentage takes.
    EXPECT_TRUE(format_progress(std::nan(""), 1, 0, 0, 1000, 80).contains(QStringLiteral(" 0.0%")));
}

// The per-file JSON lines are written by hand: every name a volume can hold comes out as
// the same text Qt's JSON writer gives, and reads back as the name.
TEST(CliText, JsonLinesMatchQtsWriter)
{
    // The names cover JSON escapes, control characters including DEL, characters outside the BMP,
    // and a null QString. Each one must come out exactly as Qt escapes it.
    const QString names[] = {
        QStringLiteral("plain.txt"),
        QStringLiteral("quote\" back\\slash/"),
        QString::fromUtf16(u"ctl\u0001\u001f\b\f\n\r\t\u007f"),
        QString::fromUtf16(u"Caf\u00e9 \u6587\u4ef6 \U0001F600.jpg"),
        QString(),
    };
    // Because the builder is reused, clear() must drop every field of the previous line.
    json_line_c line;  // one object filled again for every line
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        line.clear();
        const std::string utf8 = name.toStdString();
        // The id is -(2^53 + 1), which a double cannot hold exactly, so it must be written as an
        // integer. The fields are added in sorted key order, the order QJsonObject writes them in.
        // The expected path is dir/NAME/NAME. The reason goes in as raw UTF-8 and must match the
        // QString form.
        line.number("id", -9007199254740993LL)
            .text("name", name)
            .boolean("ok", true)
            .path("path", {QStringLiteral("dir"), name}, name)
            .text("reason", std::string_view(utf8))
            .number("size", 0);
        const QJsonObject object{{QStringLiteral("id"), qint64(-9007199254740993LL)},
                                 {QStringLiteral("ok"), true},
                                 {QStringLiteral("name"), name},
                                 {QStringLiteral("path"), QStringLiteral("dir/") + name + QLatin1Char('/') + name},
                                 {QStringLiteral("reason"), name},
                                 {QStringLiteral("size"), 0}};
        // Qt's Compact form has no spaces and no trailing newline, so the hand-written line must
        // match it byte for byte.
        EXPECT_EQ(line.finished().toStdString(), QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_EQ(QJsonDocument::fromJson(line.finished()).object().value(QStringLiteral("name")).toString(), name);
    }
    // A lone surrogate (a damaged long name) becomes U+FFFD, never invalid UTF-8.
    json_line_c lone;
    // The literal is split after \xD800 so that "b" is not read as a further hex digit of that
    // escape. U+FFFD is EF BF BD in UTF-8.
    lone.text("name", QStringView(u"a\xD800" u"b"));
    EXPECT_EQ(lone.finished().toStdString(), "{\"name\":\"a\xEF\xBF\xBD" "b\"}");
    // A builder with no fields still gives a valid empty object.
    EXPECT_EQ(json_line_c().finished(), QByteArray("{}"));
}

TEST(CliText, TablesAlignAndNamesCannotDriveTheTerminal)
{
    // Column 0 is listed, and it is right-aligned to the widest cell: "12345" is five wide, so
    // "ID" gets three spaces. Columns are separated by two spaces and the last one is not padded.
    const QStringList lines = format_table({{QStringLiteral("ID"), QStringLiteral("PATH")},
                                            {QStringLiteral("12345"), QStringLiteral("a")}},
                                           {0});
    EXPECT_EQ(lines, (QStringList{QStringLiteral("   ID  PATH"), QStringLiteral("12345  a")}));
    // ESC, newline and the C1 control U+009B each become '?', so a name cannot move the cursor or
    // clear the screen. The other characters stay as they are.
    EXPECT_EQ(printable(QString::fromUtf8("a\x1b[2Jb\nc\xc2\x9b" "d")), QString::fromUtf8("a?[2Jb?c?d"));
    EXPECT_EQ(human_size(1023), QStringLiteral("1023 B"));
    // 1536 / 1024 = 1.5, shown with one decimal. Below 1024 the value stays in bytes.
    EXPECT_EQ(human_size(1536), QStringLiteral("1.5 KiB"));
    // A zero time has no date and is shown as "-".
    EXPECT_EQ(date_text(0), QStringLiteral("-"));
}

// The table's dates come from the C library's local time where the year has four digits;
// they must read as Qt's do, in a zone with summer time too, and past both ends.
TEST(CliText, DatesReadAsQtWritesThem)
{
    // Both the value and whether TZ was set at all are saved, so an unset TZ is unset again
    // afterwards rather than left empty.
    const QByteArray zone = qgetenv("TZ");
    const bool had_zone = qEnvironmentVariableIsSet("TZ");
    for (const char* tz : {"UTC", "Europe/Berlin", "America/New_York"}) {
        // tzset() makes the C library read the new TZ before date_text calls into it.
        qputenv("TZ", tz);
        ::tzset();
        // Every value is checked in every zone against Qt's own text for the same local time.
        for (const qint64 seconds : {qint64(1), qint64(-1), qint64(1711846799), qint64(1711846800),
                                     qint64(1730595600), qint64(-11644473600), qint64(253402300799),
                                     qint64(253402300800), qint64(-62135596800), qint64(-62198755200)}) {
            SCOPED_TRACE(std::string(tz) + " " + std::to_string(seconds));
            const QString qt = QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            EXPECT_EQ(date_text(seconds).toStdString(), qt.toStdString());
        }
    }
    // Restores the caller's zone so later tests are not run in the last zone of the loop.
    if (had_zone)
        qputenv("TZ", zone);
    else
        qunsetenv("TZ");
    ::tzset();
}

}  // namespace

TEST(SourceChoice, PartitionOptionMustFitTheNamedVolume)
{
    volume_item_s whole;
    whole.device_path = QStringLiteral("/dev/sdz");
    whole.partition_no = 0;
    volume_item_s partition;
    partition.device_path = QStringLiteral("/dev/sdz1");
    partition.partition_no = 1;
    // The cases hold references to whole and partition, which outlive the array. A partition of -1
    // stands for no --partition given.
    const struct {
        const char* name;
        const volume_item_s& volume;
        int partition;
        int code;
    } cases[] = {
        {"whole disk, no option", whole, -1, EXIT_DONE},
        {"whole disk, its own number 0", whole, 0, EXIT_DONE},
        {"whole disk, a partition it has no table for", whole, 1, EXIT_USAGE},
        {"partition, no option", partition, -1, EXIT_DONE},
        {"partition, a second partition number", partition, 1, EXIT_USAGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is an exit code: EXIT_DONE when the number fits the volume, and EXIT_USAGE
        // for a whole disk asked for partition 1 or for a partition asked for a partition number.
        EXPECT_EQ(check_partition_option(c.volume.device_path, c.volume, c.partition), c.code);
    }
}
