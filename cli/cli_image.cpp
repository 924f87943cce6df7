// SPDX-License-Identifier: GPL-3.0-or-later
// pellucan-cli image: a rescue copy of a drive or volume to an image file, with its map.
#include "cli/cli_commands.h"
#include "cli/cli_output.h"
#include "engines/imaging/imaging.h"

#include <QJsonArray>
#include <QJsonObject>

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace {

// Stop flag shared by the signal handler and run.run(); std::atomic because on_interrupt writes it
// from signal context, and run_image clears it before each run so an earlier stop cannot end a new
// run at once.
std::atomic<bool> stop_requested{false};

// First Ctrl-C: stop after the current read and save the map. A second one ends the
// program at once (the map saved a few seconds ago still holds).
void on_interrupt(int)
{
    // A second SIGINT or SIGTERM puts back the default action and raises SIGINT again, so the
    // process ends the way an unhandled Ctrl-C would.
    if (stop_requested.load()) {
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
        return;
    }
    stop_requested.store(true);
}

// Gives the word used both in the JSON "phase" field and in the terminal line; any phase outside
// the five named ones reads "working".
const char* phase_name(formats::map_phase_e phase)
{
    switch (phase) {
    case formats::map_phase_e::copying: return "copying";
    case formats::map_phase_e::trimming: return "trimming";
    case formats::map_phase_e::scraping: return "scraping";
    case formats::map_phase_e::retrying: return "retrying";
    case formats::map_phase_e::finished: return "finished";
    default: return "working";
    }
}

// Shared by the once-a-second progress events and the final "done" event, which adds its own
// fields to this object.
QJsonObject progress_json(const imaging_progress_s& p)
{
    QJsonObject o;
    o.insert(QStringLiteral("size"), double(p.size));
    o.insert(QStringLiteral("rescued"), double(p.rescued));
    o.insert(QStringLiteral("non_tried"), double(p.non_tried));
    o.insert(QStringLiteral("error_areas"), double(p.error_areas));
    o.insert(QStringLiteral("error_bytes"), double(p.error_bytes));
    o.insert(QStringLiteral("position"), double(p.position));
    o.insert(QStringLiteral("rate"), qint64(p.rate));
    o.insert(QStringLiteral("since_good_ms"), double(p.since_good_ms));
    o.insert(QStringLiteral("elapsed_ms"), double(p.elapsed_ms));
    o.insert(QStringLiteral("pass"), p.pass);
    o.insert(QStringLiteral("phase"), QLatin1String(phase_name(p.phase)));
    return o;
}

QString progress_line(const imaging_progress_s& p)
{
    // A source of size 0 shows 100% rather than dividing by zero; for example 512 MiB rescued of 2
    // GiB gives 25.0.
    const double percent = p.size > 0 ? 100.0 * double(p.rescued) / double(p.size) : 100.0;
    return QStringLiteral("pass %1 %2  rescued %3 (%4%)  errors %5 areas, %6  %7/s  last good read %8 s ago")
        .arg(p.pass)
        .arg(QLatin1String(phase_name(p.phase)))
        .arg(human_size(p.rescued))
        .arg(percent, 0, 'f', 1)
        .arg(p.error_areas)
        .arg(human_size(p.error_bytes))
        .arg(human_size(quint64(p.rate)))
        .arg(p.since_good_ms / 1000);
}

}  // namespace

// Builds the imaging request from the options, prepares it, runs it with the interrupt handlers
// installed, then reports from the final snapshots and turns the result into the exit code.
int run_image(const cli_options_s& options)
{
    imaging_request_s request;
    request.source = options.source;
    request.out = options.target;
    request.map = options.map;
    request.retries = options.retries;
    // The command line handed to the run is rebuilt from the options: source, target and --map
    // when one was given.
    request.command_line = QStringLiteral("pellucan-cli image %1 %2").arg(options.source, options.target);
    if (!options.map.isEmpty())
        request.command_line += QStringLiteral(" --map ") + options.map;

    imaging_run_c run;
    QString error;
    // A failed prepare returns before any signal handler is installed, so nothing needs restoring
    // on this path.
    if (run.prepare(request, &error) != 0) {
        print_error(QStringLiteral("pellucan-cli: %1").arg(error));
        return EXIT_SOURCE;
    }
    const bool json = options.has(OPTION_JSON);
    if (run.resumed() && !json)
        print_error(QStringLiteral("pellucan-cli: continuing the run recorded in %1").arg(options.map));

    stop_requested.store(false);
    // The previous SIGINT action is kept and put back after the run; SIGTERM is simply reset to
    // its default afterwards.
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previous);
    ::sigaction(SIGTERM, &action, nullptr);

    // The progress line is drawn only when standard error is a terminal, because it redraws itself
    // in place with a carriage return.
    const bool tty = !json && ::isatty(STDERR_FILENO) == 1;
    // Starting 1000 ms in the past lets the first progress event, at elapsed 0, pass the
    // one-second gap below.
    qint64 last_json_ms = -1000;
    const auto report = [&](const imaging_progress_s& p) {
        if (json) {
            // JSON progress is limited to one event per second of elapsed time; the terminal line
            // is redrawn on every call.
            if (p.elapsed_ms - last_json_ms < 1000)
                return;
            last_json_ms = p.elapsed_ms;
            QJsonObject o = progress_json(p);
            o.insert(QStringLiteral("event"), QStringLiteral("progress"));
            print_json(o);
            std::fflush(cli_out());
        } else if (tty) {
            const QByteArray line = progress_line(p).toUtf8();
            // \r returns to the start of the line and ESC[K clears what a longer previous line
            // left behind.
            std::fprintf(stderr, "\r%s\033[K", line.constData());
            std::fflush(stderr);
        }
    };
    const imaging_result_e result = run.run(stop_requested, report);
    ::sigaction(SIGINT, &previous, nullptr);
    ::signal(SIGTERM, SIG_DFL);
    // Ends the redrawn progress line so the summary starts on a new line.
    if (tty)
        std::fputs("\n", stderr);

    const imaging_progress_s last = run.progress_snapshot();
    const formats::rescue_map_c map = run.map_snapshot();
    QJsonArray unreadable;
    QStringList unreadable_lines;
    // Every area neither finished nor non-tried counts as unreadable; the JSON list keeps at most
    // 1000 of them and the text list at most 20.
    for (const formats::map_area_s& a : map.areas()) {
        if (a.status == formats::area_status_e::finished || a.status == formats::area_status_e::non_tried)
            continue;
        if (unreadable.size() < 1000) {
            QJsonObject o;
            o.insert(QStringLiteral("pos"), double(a.pos));
            o.insert(QStringLiteral("size"), double(a.size));
            o.insert(QStringLiteral("status"), QString(QLatin1Char(char(a.status))));
            unreadable.append(o);
        }
        if (unreadable_lines.size() < 20)
            unreadable_lines << QStringLiteral("  bytes %1 to %2 (%3)").arg(a.pos).arg(a.pos + a.size - 1).arg(human_size(a.size));
    }
    // Indexed directly by result, so the order must follow the values of imaging_result_e:
    // complete, incomplete, interrupted, failed.
    static const char* const result_names[] = {"complete", "incomplete", "interrupted", "failed"};
    if (json) {
        QJsonObject o = progress_json(last);
        o.insert(QStringLiteral("event"), QStringLiteral("done"));
        o.insert(QStringLiteral("result"), QLatin1String(result_names[result]));
        o.insert(QStringLiteral("unreadable"), unreadable);
        if (result == IMAGING_FAILED)
            o.insert(QStringLiteral("error"), run.failure());
        print_json(o);
    } else {
        print_line(QStringLiteral("%1: %2 of %3 bytes read, %4 bytes in %5 areas unreadable, %6 bytes not tried")
                       .arg(options.target)
                       .arg(last.rescued)
                       .arg(last.size)
                       .arg(last.error_bytes)
                       .arg(last.error_areas)
                       .arg(last.non_tried));
        if (result == IMAGING_INCOMPLETE) {
            print_error(QStringLiteral("pellucan-cli: some areas could not be read; they are zeros in the image:"));
            for (const QString& line : unreadable_lines)
                print_error(line);
            // With more than 20 areas only the first 20 were printed; this line gives the full
            // count and points to the map when there is one.
            if (last.error_areas > 20)
                print_error(QStringLiteral("  ... (%1 areas in all%2)")
                                .arg(last.error_areas)
                                .arg(options.map.isEmpty() ? QString() : QStringLiteral(", see ") + options.map));
        }
    }
    switch (result) {
    case IMAGING_COMPLETE: return EXIT_DONE;
    case IMAGING_INCOMPLETE: return EXIT_UNREADABLE;
    case IMAGING_INTERRUPTED:
        if (!json)
            print_error(QStringLiteral("pellucan-cli: stopped; run the same command again to continue%1")
                            .arg(options.map.isEmpty() ? QStringLiteral(" (give --map to keep the progress)")
                                                       : QString()));
        // 130, the shell's code for a process ended by SIGINT, is the value the image help text
        // documents for a Ctrl-C stop.
        return 130;
    case IMAGING_FAILED:
        print_error(QStringLiteral("pellucan-cli: %1").arg(run.failure()));
        return EXIT_SOURCE;
    }
    // Reached only when result holds a value outside the four handled cases.
    return EXIT_SOURCE;
}
