// SPDX-License-Identifier: GPL-3.0-or-later
// pellucan-cli partitions: the lost-partition search on a drive or disk image, and the
// partition table rebuild (shown with --repair, written with --repair --yes).
#include "cli/cli_commands.h"

#include "cli/cli_output.h"
#include "formats/partition/mbr.h"
#include "partition/partition_repair.h"

#include <QJsonObject>

#include <csignal>

namespace {

// Written by the SIGINT handler and read by the polling loop in run_partitions. A volatile
// sig_atomic_t is the type a signal handler may set.
volatile std::sig_atomic_t search_interrupted = 0;

void on_search_interrupt(int)
{
    search_interrupted = 1;
}

// What the partition was recognised by.
QString found_from(const partition_item_s& p)
{
    if (p.by_superblock())
        return p.from_backup ? QStringLiteral("backup superblock") : QStringLiteral("superblock");
    return p.from_backup ? QStringLiteral("backup boot sector") : QStringLiteral("boot sector");
}

QString hex_byte(int value)
{
    // The low byte as two lowercase hex digits: 7 gives "0x07".
    return QStringLiteral("0x%1").arg(value & 0xFF, 2, 16, QLatin1Char('0'));
}

// A sector number as a JSON number, or as text where a double would not hold it exactly.
QJsonValue sector_value(quint64 sector)
{
    // A double holds integers exactly only below 2^53. Larger sector numbers are written as
    // decimal strings so JSON readers that use doubles lose no digits.
    return sector < (quint64(1) << 53) ? QJsonValue(static_cast<qint64>(sector)) : QJsonValue(QString::number(sector));
}

void print_partitions(const QList<partition_item_s>& found, bool json)
{
    if (json) {
        for (qsizetype i = 0; i < found.size(); ++i) {
            const partition_item_s& p = found.at(i);
            // Size is sector_count times 512. Below 2^44 sectors the product stays under 2^53 and
            // is written as a number; above that it is text from a double with 17 significant
            // digits.
            print_json(QJsonObject{
                {QStringLiteral("number"), static_cast<qint64>(i)},
                {QStringLiteral("file_system"), p.file_system},
                {QStringLiteral("type"), p.partition_type},
                {QStringLiteral("start"), sector_value(p.start_sector)},
                {QStringLiteral("end"), sector_value(p.end_sector)},
                {QStringLiteral("size"), p.sector_count() < (quint64(1) << 44)
                                             ? QJsonValue(static_cast<qint64>(p.sector_count() * 512))
                                             : QJsonValue(QString::number(p.sector_count() * 512.0, 'g', 17))},
                {QStringLiteral("label"), p.label},
                {QStringLiteral("from_backup"), p.from_backup},
            });
        }
        return;
    }
    QList<QStringList> rows = {{QStringLiteral("No."), QStringLiteral("File system"), QStringLiteral("Type"),
                                QStringLiteral("Start sector"), QStringLiteral("End sector"), QStringLiteral("Size"),
                                QStringLiteral("Label"), QStringLiteral("Found from")}};
    for (qsizetype i = 0; i < found.size(); ++i) {
        const partition_item_s& p = found.at(i);
        const quint64 count = p.sector_count();
        // Counts above UINT64_MAX / 512 would overflow when turned into bytes, so they are shown
        // as a sector count instead.
        rows.append({QString::number(i), p.file_system, hex_byte(p.partition_type), QString::number(p.start_sector),
                     QString::number(p.end_sector),
                     count <= UINT64_MAX / 512 ? human_size(count * 512) : QStringLiteral("%1 sectors").arg(count),
                     p.label, found_from(p)});
    }
    // No., start sector, end sector and size are right-aligned.
    for (const QString& line : format_table(rows, {0, 3, 4, 5}))
        print_line(line);
}

// The four entries of a built sector 0, one line each, on standard error.
void describe_sector(const QByteArray& sector)
{
    mbr_s mbr;
    // If parse_mbr rejects the sector, nothing is printed.
    if (parse_mbr(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(sector.constData()), size_t(sector.size())),
                  &mbr) != 0)
        return;
    for (size_t i = 0; i < mbr.entries.size(); ++i) {
        const mbr_entry_s& e = mbr.entries[i];
        print_error(QStringLiteral("  entry %1: boot %2, type %3, start %4, sectors %5")
                        .arg(i)
                        .arg(hex_byte(e.boot_indicator), hex_byte(e.type))
                        .arg(e.first_lba)
                        .arg(e.sector_count));
    }
}

}  // namespace

int run_partitions(const cli_options_s& options)
{
    drive_item_s drive;
    // A path that is neither a device nor an image ends here with EXIT_SOURCE, before any search
    // starts.
    if (drive_item_for_path(options.source, &drive) != 0) {
        print_error(QStringLiteral("pellucan-cli: cannot open %1 (a disk device or a disk image is needed)")
                        .arg(options.source));
        return EXIT_SOURCE;
    }

    partition_repair_c search;
    {
        // Ctrl-C ends the search gently: what was found until then is listed.
        search_interrupted = 0;
        struct sigaction action {};
        struct sigaction previous {};
        action.sa_handler = on_search_interrupt;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &previous);
        terminal_progress_c bar(true);
        search.start_search(drive);
        // Bounded by the search itself, which ends at the drive's end or on a stop.
        while (!search.wait(200)) {
            if (search_interrupted)
                search.request_stop();
            bar.update(search.progress(), 0, search.partitions().size(), drive.size);
        }
        bar.finish();
        ::sigaction(SIGINT, &previous, nullptr);
    }

    // Only the partition list goes to the result stream. Skipped ranges, the summary, the table
    // state and notes go to standard error, so --json output holds nothing but JSON lines.
    const QList<partition_item_s> found = search.partitions();
    print_partitions(found, options.has(OPTION_JSON));
    for (const sector_range_s& r : search.skipped())
        print_error(QStringLiteral("pellucan-cli: sectors %1 to %2 could not be read and were not searched")
                        .arg(r.first)
                        .arg(r.last));
    // "partition" for exactly one, "partitions" otherwise, including zero.
    print_error(QStringLiteral("%1 partition%2 found on %3%4")
                    .arg(found.size())
                    .arg(found.size() == 1 ? QString() : QStringLiteral("s"))
                    .arg(options.source)
                    .arg(search.was_stopped() ? QStringLiteral(" (search stopped)") : QString()));
    const QString problem = search.table_problem();
    print_error(QStringLiteral("Partition table: %1%2")
                    .arg(QString::fromLatin1(table_state_text(search.table())),
                         problem.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(problem)));
    for (const QString& note : search.notes())
        print_error(QStringLiteral("pellucan-cli: skipped %1").arg(note));
    // A stopped search exits with 130, the shell code for an end by SIGINT. It never reaches the
    // repair, so no table is built from a partial list.
    if (search.was_stopped())
        return 130;
    if (!options.has(OPTION_REPAIR))
        return EXIT_DONE;

    // --gpt asks for a new GPT; otherwise the kind is left to REPAIR_AUTO in the repair code.
    const repair_kind_e asked = options.has(OPTION_GPT) ? REPAIR_GPT_NEW : REPAIR_AUTO;
    repair_report_s report;
    // Without --yes a plan is only made and described. Nothing is written, and the exit code stays
    // EXIT_DONE.
    if (!options.has(OPTION_YES)) {
        if (search.plan_partition_table(&report, asked) != 0) {
            print_error(QStringLiteral("pellucan-cli: no repair possible: %1").arg(report.message));
            return EXIT_WRITE_FAILED;
        }
        if (report.kind == REPAIR_MBR) {
            print_error(
                QStringLiteral("A repair would write this sector 0 to %1 (boot loader, the disk signature kept):")
                    .arg(options.source));
            describe_sector(report.new_sector);
            // An MBR has four entries, so partitions found beyond the fourth are left out of the
            // new sector 0.
            if (found.size() > 4)
                print_error(QStringLiteral("  only the first four of the %1 partitions found fit in the table")
                                .arg(found.size()));
        } else {
            print_error(QStringLiteral("A repair would write a %1 to sectors %2 of %3.")
                            .arg(repair_kind_text(report.kind), report.backup_layout, options.source));
        }
        print_error(QStringLiteral("Nothing was written. Add --yes to write it (the sectors it changes are saved first)."));
        return EXIT_DONE;
    }
    // On failure the backup path is reported only when the old sectors were saved before the write
    // failed.
    if (search.write_partition_table(&report, QString(), asked) != 0) {
        print_error(QStringLiteral("pellucan-cli: repair failed: %1").arg(report.message));
        if (!report.backup_path.isEmpty())
            print_error(QStringLiteral("The sectors as they were (%1) were saved to %2")
                            .arg(report.backup_layout, report.backup_path));
        return EXIT_WRITE_FAILED;
    }
    // An MBR repair shows the new sector 0. Other kinds report the written sectors and where their
    // old contents were saved.
    if (report.kind == REPAIR_MBR) {
        print_error(QStringLiteral("Wrote a new sector 0 to %1:").arg(options.source));
        describe_sector(report.new_sector);
        print_error(QStringLiteral("The old sector 0 was saved to %1").arg(report.backup_path));
    } else {
        print_error(QStringLiteral("Wrote a %1 to sectors %2 of %3; it reads back intact.")
                        .arg(repair_kind_text(report.kind), report.backup_layout, options.source));
        print_error(QStringLiteral("The sectors as they were (%1) were saved to %2")
                        .arg(report.backup_layout, report.backup_path));
    }
    return EXIT_DONE;
}
