// SPDX-License-Identifier: GPL-3.0-or-later
// The commands of pellucan-cli.
//
// A scan runs exactly as the recovery page runs it: choose the engine, reset it, give it
// the volume, start its thread, watch progress every 200 ms, and read its result store
// once the thread has finished. Results go to standard output; messages, the progress bar
// and (with --trace) the engines' trace lines go to standard error.
#include "cli/cli_commands.h"

#include "cli/cli_output.h"
#include "cli/cli_source.h"
#include "engines/carve/raw_recovery.h"
#include "engines/disk/sector_access.h"
#include "engines/extract/output_path.h"
#include "engines/extract/recovery_file.h"
#include "engines/fat/fat_recovery.h"
#include "engines/session/engine_session.h"
#include "engines/session/file_filter.h"
#include "platform/privileges.h"
#include "storage/drive_list.h"
#include "storage/volume_list.h"
#include "storage/volume_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// run_scan and run_recover return this when the scan was stopped early or when files chosen for
// writing were left unwritten.
constexpr int exit_interrupted = 130;  // the shell's code for a run ended by Ctrl-C

// on_interrupt sets this flag, and the wait loop of run_engine and the writing loop of run_recover
// read it. volatile std::sig_atomic_t is the type a signal handler may write. Each
// interrupt_guard_c clears it when it is built.
volatile std::sig_atomic_t interrupted = 0;

// First Ctrl-C: stop gently (the scan keeps what it found, recovery ends after the
// current file). A second one ends the program at once.
void on_interrupt(int)
{
    // The flag is still set, so this is a second Ctrl-C. The default action is put back and the
    // signal is raised again, so the process ends as one killed by SIGINT and does not wait for
    // the engine or the current file.
    if (interrupted != 0) {
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
        return;
    }
    // The first Ctrl-C only records itself. The loops that poll the flag decide how to stop.
    interrupted = 1;
}

// Installs on_interrupt for SIGINT for as long as it lives and puts the earlier action back when
// it goes out of scope. Building one clears the flag. run_recover builds its own guard after
// open_session has returned, so a Ctrl-C seen during the scan does not carry into the writing
// loop.
class interrupt_guard_c {
public:
    interrupt_guard_c()
    {
        interrupted = 0;
        // Value-initialised, so sa_flags is zero. The emptied mask blocks no further signals while
        // the handler runs.
        struct sigaction action {};
        action.sa_handler = on_interrupt;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &previous_);
    }
    // Restores the action saved by the constructor, so SIGINT outside a guarded region behaves as
    // it did before.
    ~interrupt_guard_c() { ::sigaction(SIGINT, &previous_, nullptr); }

private:
    // The SIGINT action that was in force before this guard, filled in by sigaction in the
    // constructor.
    struct sigaction previous_ {};
};

// Reports that the chosen engine kind lacks a feature the options ask for, and returns
// EXIT_SOURCE. open_session uses it for --deep, --save and --from.
int not_available(const QString& what)
{
    print_error(QStringLiteral("pellucan-cli: %1 is not available in this build").arg(what));
    return EXIT_SOURCE;
}

// One scan: the engine chosen for the volume, and the files read from its store.
struct session_s {
    // Owns the engine thread and the found files. run_scan and run_recover read
    // session.scan.files() after open_session returns.
    engine_session_c scan;
    // Filled by resolve_source, resolve_whole_source or resolve_saved_volume before the engine is
    // started or a scan file is loaded.
    volume_item_s volume;
    // Set by open_output_folder and closed by the destructor, so every return path of run_recover
    // releases the descriptor.
    int out_fd = -1;  // recover: the output folder, opened once the files are chosen
    // The default is overwritten from options.code_page before open_session. run_engine hands it
    // only to a FAT engine.
    int code_page = 936;  // FAT short names

    // Closes the output folder's descriptor only if one was opened (-1 means none).
    ~session_s()
    {
        if (out_fd >= 0)
            ::close(out_fd);
    }
};

// Trace lines (--trace) go to standard error, one line each; results keep standard output.
void trace_to_stderr(const QString& line)
{
    // Converts the line to UTF-8 and writes the raw bytes plus a newline. Used as the engines'
    // trace sink and, in run_cli, as the console trace sink.
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fputc('\n', stderr);
}

// Runs one scan to its end. The steps must come in this order: prepare the session, set the
// engine's trace sink and FAT code page, start the thread on the volume, then poll every 200 ms
// until it ends. On the first Ctrl-C, stop is sent once and the loop keeps waiting, so the engine
// can end cleanly and keep what it found. Only after the thread has ended does scan.finish() read
// the results.
void run_engine(session_s* session, bool trace)
{
    engine_session_c& scan = session->scan;
    interrupt_guard_c guard;
    // The progress bar is enabled only without --trace, so it does not mix with the trace lines on
    // standard error.
    terminal_progress_c bar(!trace);
    scan.prepare();
    // Without --trace an empty sink is set, so a sink left on the engine from an earlier run is
    // cleared.
    if (scan.engine() != nullptr)
        scan.engine()->set_trace(trace ? trace_sink_f(trace_to_stderr) : trace_sink_f());
    // qobject_cast gives null for any engine that is not fat_recovery_c, so only FAT scans take
    // the code page.
    if (auto* fat = qobject_cast<fat_recovery_c*>(scan.engine()))
        fat->set_code_page(session->code_page);
    // Zero when the engine kind does not report progress in bytes. The bar then gets no byte
    // total.
    const quint64 total_bytes = scan.kind()->progress_in_bytes ? session->volume.total_size : 0;
    scan.start(session->volume);
    recovery_base_c* engine = scan.engine();
    bool stop_sent = false;
    // wait(200) returns false while the engine thread is still running, which gives the 200 ms
    // polling period.
    while (!scan.wait(200)) {
        // stop_sent keeps stop() to a single call. A further Ctrl-C reaches the second branch of
        // on_interrupt instead.
        if (interrupted != 0 && !stop_sent) {
            scan.stop();
            stop_sent = true;
            // The bar is finished before the message is printed. The loop goes on updating it
            // until the thread ends.
            bar.finish();
            print_error(QStringLiteral("pellucan-cli: stopping the scan; what was found so far follows"));
        }
        bar.update(engine->progress(), engine->scanned_count(), engine->found_count(), total_bytes);
    }
    // The final bar.finish() is reached on both the normal and the stopped path.
    bar.finish();
    scan.finish();
}

// Runs before the scan, for recover only. It returns EXIT_USAGE when the folder lies on the
// scanned volume and --force is not given, EXIT_WRITE_FAILED when no writable ancestor exists, and
// EXIT_DONE otherwise. Only a folder_on_volume result of 1 refuses; any other result is let
// through.
int check_output_folder(const cli_options_s& options, const volume_item_s& volume)
{
    // Writing onto the scanned volume can overwrite the very clusters the deleted files
    // still occupy: refuse before the scan starts, unless the user insists.
    const int on_volume = folder_on_volume(options.out, volume.device_path, volume_mount_points(volume));
    if (on_volume == 1 && !options.has(OPTION_FORCE)) {
        print_error(QStringLiteral("pellucan-cli: %1 lies on the scanned volume %2; writing there can overwrite the "
                                   "files to recover. Choose a folder on another disk (or give --force).")
                        .arg(options.out, printable(volume.device_path)));
        return EXIT_USAGE;
    }
    // A folder that cannot be written is told before a long scan rather than after it; it
    // is made only once the files to write are known (a wrong --id leaves nothing behind).
    QString existing = QFileInfo(options.out).absoluteFilePath();
    // Climbs to the nearest ancestor that exists. The loop ends at the root, whose path() is
    // itself. Example: with --out /mnt/usb/rec/a and only /mnt/usb present, existing becomes
    // /mnt/usb.
    while (!QFileInfo::exists(existing) && QFileInfo(existing).path() != existing)
        existing = QFileInfo(existing).path();
    const QFileInfo found(existing);
    // The ancestor must be a directory that can be written and entered (W_OK | X_OK), since
    // access() tests both bits before anything is created in it.
    if (!found.isDir() || ::access(QFile::encodeName(existing).constData(), W_OK | X_OK) != 0) {
        print_error(QStringLiteral("pellucan-cli: cannot create output folder \"%1\": %2 is not a folder "
                                   "that can be written")
                        .arg(options.out, existing));
        return EXIT_WRITE_FAILED;
    }
    return EXIT_DONE;
}

// Creates or opens the output root through open_output_root. run_recover calls it only once at
// least one file is chosen.
int open_output_folder(const cli_options_s& options, int* out_fd)
{
    QString error;
    if (open_output_root(options.out, out_fd, &error) != 0) {
        print_error(QStringLiteral("pellucan-cli: %1").arg(error));
        return EXIT_WRITE_FAILED;
    }
    return EXIT_DONE;
}

// A scan file comes from anywhere, and pellucan-cli may run as root: the path it stores
// is read only when it is a block device. An image file (or a partition of one) is read
// only when the user names it again as SOURCE; anything else is refused. A size stored in
// the file must match the source's.
int check_saved_size(const QString& scan_file, qint64 saved_size, const volume_item_s& volume)
{
    // A negative size means the scan file stored none, and that is accepted. Otherwise the sizes
    // must be equal to the byte.
    if (saved_size < 0 || quint64(saved_size) == volume.total_size)
        return EXIT_DONE;
    print_error(QStringLiteral("pellucan-cli: the scan file %1 was made on a volume of %2 bytes; %3 holds %4 bytes: "
                               "not the same volume")
                    .arg(printable(scan_file))
                    .arg(saved_size)
                    .arg(printable(volume.device_path))
                    .arg(volume.total_size));
    return EXIT_SOURCE;
}

// recover --from FILE.sav without SOURCE: the volume is found again by the name stored in
// the scan file, when that names a block device.
int resolve_saved_volume(const cli_options_s& options, session_s* session)
{
    // Every failure here prints a message and returns EXIT_SOURCE. Only a path that stat() shows
    // to be a block device goes on to resolve_whole_source.
    QString stored;
    qint64 saved_size = -1;
    if (read_scan_file_volume(options.from, &stored, &saved_size) != 0) {
        print_error(QStringLiteral("pellucan-cli: cannot load the scan file %1").arg(options.from));
        return EXIT_SOURCE;
    }
    struct stat st {};
    // Refused when stat fails or the stored path is not a block device. The branches below only
    // choose the message.
    if (::stat(QFile::encodeName(stored).constData(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        const QRegularExpressionMatch part =
            QRegularExpression(QStringLiteral("^(.+)#p(\\d{1,3})$")).match(stored);
        // A "#pN" suffix (one to three digits, for example disk.img#p2) names a partition of an
        // image. That suffix, or a regular file, gets the "name it again as SOURCE" message.
        if (part.hasMatch() || (::stat(QFile::encodeName(stored).constData(), &st) == 0 && S_ISREG(st.st_mode)))
            print_error(QStringLiteral("pellucan-cli: the scan file names the image file %1; to read it, name it "
                                       "again as SOURCE (or --source)")
                            .arg(printable(stored)));
        else if (!QFileInfo::exists(stored))
            print_error(QStringLiteral("pellucan-cli: the volume %1 of the scan file is not present; name it as SOURCE")
                            .arg(printable(stored)));
        else
            print_error(QStringLiteral("pellucan-cli: the scan file names %1, which is neither a block device nor an "
                                       "image file; it is not read")
                            .arg(printable(stored)));
        return EXIT_SOURCE;
    }
    // The records are loaded against it, and its size checked, as for a SOURCE given.
    return resolve_whole_source(stored, &session->volume);
}

// Chooses the engine, finds the volume and runs the scan (or loads the scan file).
int open_session(const cli_options_s& options, session_s* session)
{
    // --from implies the deep engine kind. It is chosen with an empty volume, before any source is
    // resolved, so a build that lacks deep scanning, saving or loading is reported before a device
    // is opened.
    const bool deep = options.has(OPTION_DEEP) || options.has(OPTION_FROM);
    if (deep) {
        if (!session->scan.choose(volume_item_s(), true))
            return not_available(options.has(OPTION_FROM) ? QStringLiteral("loading scan files (--from)")
                                                          : QStringLiteral("the deep scan (--deep)"));
        if (options.has(OPTION_SAVE) && session->scan.kind()->save == nullptr)
            return not_available(QStringLiteral("saving scan files (--save)"));
        if (options.has(OPTION_FROM) && session->scan.kind()->load == nullptr)
            return not_available(QStringLiteral("loading scan files (--from)"));
    }

    // recover --from without SOURCE takes the volume named in the scan file. Otherwise SOURCE
    // (with --partition, if given) is resolved.
    if (options.has(OPTION_FROM) && options.source.isEmpty()) {
        const int found = resolve_saved_volume(options, session);
        if (found != EXIT_DONE)
            return found;
    } else {
        // The deep scan needs no file system: without --partition it searches the whole
        // device or image, every byte of it.
        const int resolved = deep && options.partition < 0
                                 ? resolve_whole_source(options.source, &session->volume)
                                 : resolve_source(options.source, options.partition, &session->volume);
        // A deep scan without --partition (partition < 0) reads the whole device or image through
        // resolve_whole_source. Every other case goes through resolve_source with the partition
        // number.
        if (resolved != EXIT_DONE)
            return resolved;
    }
    const volume_item_s& volume = session->volume;
    // The quick scan can only choose its engine once the volume and its file system are known. On
    // failure the message tells an unrecognised file system apart from an unsupported one.
    if (!deep) {
        if (!session->scan.choose(volume, false)) {
            if (volume.file_system.isEmpty())
                print_error(QStringLiteral("pellucan-cli: no file system recognised on %1; try --deep").arg(options.source));
            else
                print_error(QStringLiteral("pellucan-cli: the file system %1 of %2 is not supported by the quick scan; "
                                           "try --deep")
                                .arg(volume.file_system, options.source));
            return EXIT_SOURCE;
        }
    }
    // The output folder is checked here, before a scan that may take long, rather than after it.
    if (options.command == COMMAND_RECOVER) {
        const int checked = check_output_folder(options, volume);
        if (checked != EXIT_DONE)
            return checked;
    }
    // The scan file's stored size is read again and compared with the resolved volume, so records
    // made on another volume are refused before loading.
    if (options.has(OPTION_FROM)) {
        // The saved records address the source by byte offsets; SOURCE names the volume.
        QString stored;
        qint64 saved_size = -1;
        if (read_scan_file_volume(options.from, &stored, &saved_size) != 0) {
            print_error(QStringLiteral("pellucan-cli: cannot load the scan file %1").arg(options.from));
            return EXIT_SOURCE;
        }
        const int same = check_saved_size(options.from, saved_size, volume);
        if (same != EXIT_DONE)
            return same;
        // Ignores the name stored in the scan file and always hands back the resolved volume. The
        // saved byte offsets then address SOURCE, or the stored block device.
        const auto given_volume = [&volume](const QString&, volume_item_s* out) {
            *out = volume;
            return true;
        };
        // An empty string returned by load() is treated as failure.
        if (session->scan.load(options.from, given_volume).isEmpty()) {
            print_error(QStringLiteral("pellucan-cli: cannot load the scan file %1").arg(options.from));
            return EXIT_SOURCE;
        }
    } else {
        // Set before run_engine starts the thread, so the engine sees it from the first block.
        session->scan.set_free_only(options.has(OPTION_FREE_ONLY));
        run_engine(session, options.has(OPTION_TRACE));
        // Checked only after a real scan. A loaded scan file never reaches this test.
        if (session->scan.unreadable()) {
            // An empty list here would read as "nothing was deleted"; the volume was never read.
            print_error(QStringLiteral("pellucan-cli: the %1 scan could not read %2")
                            .arg(QString::fromLatin1(session->scan.kind()->name).toUpper(),
                                 printable(session->volume.device_path)));
            return EXIT_SOURCE;
        }
    }
    // Notes and the incomplete warning come from both loaded and scanned sessions, and they go to
    // standard error.
    for (const QString& note : session->scan.notice().notes)
        print_error(QStringLiteral("pellucan-cli: note: %1").arg(note));
    if (session->scan.notice().incomplete)
        print_error(QStringLiteral("pellucan-cli: incomplete: %1; the list may lack files")
                        .arg(incomplete_text(session->scan.notice())));
    // Runs after both loading and scanning, so --names also renames files taken from a scan file.
    if (options.has(OPTION_NAMES))
        session->scan.name_from_contents(options.has(OPTION_DATE_FOLDERS));
    return EXIT_DONE;
}

// One line per file, written straight into bytes (a scan can list millions) through one
// buffer kept from line to line; the fields in alphabetical order, as the program's other
// JSON lines have them.
void print_file_json(json_line_c& line, const found_file_s& file)
{
    // A file with offset >= 0 was carved. Only carved files carry fragments, offset and type.
    // Inserting them at these points keeps every line in alphabetical key order: condition, date1,
    // date2, deleted, engine, flags, fragments, id, name, offset, path, reason, size, type.
    const bool carved = file.offset >= 0;
    // clear() keeps the buffer's capacity, so millions of lines do not each allocate again.
    line.clear();
    line.text("condition", std::string_view(condition_name(file.verdict.condition)))
        .number("date1", file.date1)
        .number("date2", file.date2)
        .boolean("deleted", file.deleted)
        .text("engine", file.engine)
        .number("flags", file.flags);
    if (carved)
        line.number("fragments", file.fragments);
    line.number("id", qint64(file.id)).text("name", file.name);
    if (carved)
        line.number("offset", file.offset);
    line.path("path", file.dirs, file.name)
        .text("reason", std::string_view(condition_reason_english(file.verdict)))
        .number("size", file.size);
    if (carved)
        line.text("type", file.type);
    line.print();
}

// The table of found files, written straight into bytes line by line: the widths of the
// first five columns (ASCII) are measured first, the path is the last column and not padded.
void print_file_table(const std::vector<const found_file_s*>& files)
{
    // Fixed buffers per row. Twenty-four bytes hold any 64-bit decimal with its terminator.
    // to_chars writes at most size - 1 bytes, and the terminator is stored where it stopped.
    struct row_s {
        char id[24];
        char size[24];
        char date[32];
        char flags[16];
        const char* condition;
    };
    static const char* const heads[] = {"ID", "SIZE", "MODIFIED", "FLAGS", "CONDITION", "PATH"};
    // Each width starts at its heading's length and grows to the longest cell. Example: heading
    // "ID" has width 2, and ids up to 12345 make it 5.
    size_t widths[5];
    for (int c = 0; c < 5; ++c)
        widths[c] = std::strlen(heads[c]);
    std::vector<row_s> rows(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const found_file_s& f = *files[i];
        row_s& row = rows[i];
        *std::to_chars(row.id, row.id + sizeof row.id - 1, f.id).ptr = '\0';
        *std::to_chars(row.size, row.size + sizeof row.size - 1, f.size).ptr = '\0';
        date_chars(f.date1, row.date, sizeof row.date);
        std::snprintf(row.flags, sizeof row.flags, "0x%02x", unsigned(f.flags));
        row.condition = condition_name(f.verdict.condition);
        const char* cells[] = {row.id, row.size, row.date, row.flags, row.condition};
        for (int c = 0; c < 5; ++c)
            widths[c] = std::max(widths[c], std::strlen(cells[c]));
    }
    std::string out;
    // Builds one line in a reused string. ID and SIZE are padded on the left, the other three
    // cells on the right, and each cell is followed by two spaces. Example with an ID width of 5:
    // "42" becomes "   42  ". The path is added last without padding, with "(fragments: n)" when n
    // > 1.
    const auto put = [&out, &widths](const char* const* cells, const QString& path, int fragments) {
        out.clear();
        for (int c = 0; c < 5; ++c) {
            const size_t length = std::strlen(cells[c]);
            if (c < 2)
                out.append(widths[c] - length, ' ');  // ID and SIZE right-aligned
            out += cells[c];
            if (c >= 2)
                out.append(widths[c] - length, ' ');
            out += "  ";
        }
        QString last = printable(path);
        if (fragments > 1)
            last += QStringLiteral("  (fragments: %1)").arg(fragments);
        out += last.toStdString();
        out += '\n';
        std::fwrite(out.data(), 1, out.size(), cli_out());
    };
    // The heading row passes 1 fragment, so no fragment note is added to it.
    put(heads, QStringLiteral("PATH"), 1);
    for (size_t i = 0; i < files.size(); ++i) {
        const row_s& row = rows[i];
        const char* cells[] = {row.id, row.size, row.date, row.flags, row.condition};
        put(cells, files[i]->path(), files[i]->fragments);
    }
}

// Example: device path /dev/sdb1 with file system vfat gives "/dev/sdb1 (vfat)". A volume with no
// file system gives the path alone.
QString volume_text(const volume_item_s& volume)
{
    QString text = volume.device_path;
    if (!volume.file_system.isEmpty())
        text += QStringLiteral(" (%1)").arg(volume.file_system);
    return text;
}

// Declared here because select_files calls it before its definition.
int pick_files(const cli_options_s& options, const QList<found_file_s>& files, QList<const found_file_s*>* chosen);

// The files that --all, --id or --match select and the filters keep, in list order;
// EXIT_USAGE on a bad choice.
int select_files(const cli_options_s& options, const QList<found_file_s>& files, QList<const found_file_s*>* chosen)
{
    // pick_files only appends, so the list is emptied first.
    chosen->clear();
    const int picked = pick_files(options, files, chosen);
    // A failed pick, or no active filter, returns the pick unchanged.
    if (picked != EXIT_DONE || !options.filter.active())
        return picked;
    // --name, --type and the bounds narrow what the selector chose.
    const file_matcher_c matcher(options.filter);
    QList<const found_file_s*> kept;
    for (const found_file_s* f : std::as_const(*chosen)) {
        if (matcher.matches(*f))
            kept.append(f);
    }
    *chosen = kept;
    return EXIT_DONE;
}

int pick_files(const cli_options_s& options, const QList<found_file_s>& files, QList<const found_file_s*>* chosen)
{
    // The selectors are tried in turn: --all first, then --id, and --match only when neither is
    // given.
    if (options.has(OPTION_ALL)) {
        for (const found_file_s& f : files)
            chosen->append(&f);
        return EXIT_DONE;
    }
    if (options.has(OPTION_ID)) {
        // QHash::insert replaces an existing entry, so if two files share an id the later one in
        // the list is kept.
        QHash<quint64, const found_file_s*> by_id;
        for (const found_file_s& f : files)
            by_id.insert(f.id, &f);
        QSet<quint64> taken;
        for (quint64 id : options.ids) {
            const found_file_s* file = by_id.value(id, nullptr);
            // One unknown id fails the whole selection with EXIT_USAGE, so nothing is written.
            if (file == nullptr) {
                print_error(QStringLiteral("pellucan-cli: no file with id %1 was found (see 'pellucan-cli scan')").arg(id));
                return EXIT_USAGE;
            }
            // Ids are taken in the order given and a repeated id only once. Example: --id 7,3,7
            // selects 7 then 3.
            if (!taken.contains(id))
                chosen->append(file);
            taken.insert(id);
        }
        return EXIT_DONE;
    }
    // The wildcard is turned into a case-insensitive regular expression and tried against both the
    // full path and the bare name.
    const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(options.match),
                                     QRegularExpression::CaseInsensitiveOption);
    if (!pattern.isValid()) {
        print_error(QStringLiteral("pellucan-cli: --match: not a usable pattern: %1").arg(options.match));
        return EXIT_USAGE;
    }
    for (const found_file_s& f : files) {
        if (pattern.match(f.path()).hasMatch() || pattern.match(f.name).hasMatch())
            chosen->append(&f);
    }
    return EXIT_DONE;
}

}  // namespace

// Replaces C0 controls, DEL and C1 controls with '?'. A name holding ESC (0x1b) therefore prints
// as "?" rather than reaching the terminal. All other characters are kept.
QString printable(const QString& text)
{
    QString shown = text;
    for (QChar& c : shown) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            c = QLatin1Char('?');
    }
    return shown;
}

// Fails with EXIT_SOURCE only when the device tree cannot be read. Otherwise it returns EXIT_DONE,
// even when no volume is listed. Either one JSON object per volume or one table is printed, and
// the unreadable messages and notes go to standard error after the table.
int run_volumes(const cli_options_s& options)
{
    if (refresh_disk_lists() != 0) {
        print_error(QStringLiteral("pellucan-cli: the system's device tree cannot be read"));
        return EXIT_SOURCE;
    }
    QList<QStringList> rows{{QStringLiteral("DEVICE"), QStringLiteral("FS"), QStringLiteral("QUICK"), QStringLiteral("SIZE"),
                             QStringLiteral("FREE"), QStringLiteral("DISK"), QStringLiteral("PART"), QStringLiteral("LABEL"),
                             QStringLiteral("MOUNTED ON"), QStringLiteral("VOLUME NAME")}};
    QStringList unreadable;
    int count = 0;
    for (const volume_item_s& v : volume_list()) {
        if (v.device_path.isEmpty())
            continue;  // the header record
        ++count;
        // A volume counts as mounted when its root path differs from its device path.
        const bool mounted = v.root_path != v.device_path;
        // A volume without a file system the quick scan reads is still there for --deep.
        const bool quick = choose_engine_kind(v, false) != nullptr;
        if (options.has(OPTION_JSON)) {
            print_json(QJsonObject{
                {QStringLiteral("device_path"), v.device_path},
                {QStringLiteral("volume_name"), v.volume_name},
                {QStringLiteral("label"), v.label},
                {QStringLiteral("file_system"), v.file_system},
                {QStringLiteral("quick_scan"), quick},
                {QStringLiteral("whole_drive"), v.whole_drive},
                {QStringLiteral("partition_table"), v.partition_table},
                {QStringLiteral("readable"), v.read_error.isEmpty()},
                {QStringLiteral("read_error"), v.read_error},
                {QStringLiteral("root_path"), v.root_path},
                {QStringLiteral("mounted"), mounted},
                {QStringLiteral("total_size"), static_cast<qint64>(v.total_size)},
                // null: the free space could not be learnt (not 0 bytes free)
                {QStringLiteral("free_size"),
                 v.free_known ? QJsonValue(static_cast<qint64>(v.free_size)) : QJsonValue(QJsonValue::Null)},
                {QStringLiteral("partition_no"), v.partition_no},
                {QStringLiteral("disk_no"), v.disk_no},
            });
            continue;
        }
        // What the FS column says besides a file system: a whole drive's partition table,
        // or that the device cannot be read (and why, after the table).
        QString fs = v.file_system;
        // The FS column shows "(unreadable)" before anything else. A whole drive with no file
        // system shows its partition table, or "(drive, table)" when that is empty. Any other
        // volume with no file system shows "-".
        if (!v.read_error.isEmpty())
            fs = QStringLiteral("(unreadable)");
        else if (fs.isEmpty() && v.whole_drive)
            fs = QStringLiteral("(drive, %1)").arg(v.partition_table.isEmpty() ? QStringLiteral("table") : v.partition_table);
        if (!v.read_error.isEmpty())
            unreadable.append(QStringLiteral("pellucan-cli: %1 cannot be read: %2").arg(printable(v.device_path), v.read_error));
        rows.append({printable(v.device_path), fs.isEmpty() ? QStringLiteral("-") : fs,
                     quick ? QStringLiteral("yes") : QStringLiteral("no"), human_size(v.total_size), v.free_known ? human_size(v.free_size) : QStringLiteral("-"),
                     QString::number(v.disk_no), QString::number(v.partition_no),
                     v.label.isEmpty() ? QStringLiteral("-") : printable(v.label),
                     mounted ? printable(v.root_path) : QStringLiteral("-"),
                     v.volume_name.isEmpty() ? QStringLiteral("-") : printable(v.volume_name)});
    }
    // The indices {3, 4, 5, 6} given to format_table name the SIZE, FREE, DISK and PART columns.
    if (!options.has(OPTION_JSON) && count > 0) {
        for (const QString& line : format_table(rows, {3, 4, 5, 6}))
            print_line(line);
    }
    for (const QString& line : std::as_const(unreadable))
        print_error(line);
    if (count == 0)
        print_error(QStringLiteral("pellucan-cli: no volumes found"));
    if (!can_read_raw_devices())
        print_error(QStringLiteral("pellucan-cli: note: without root (or the \"disk\" group) the volumes of fixed "
                                   "disks are not listed"));
    return EXIT_DONE;
}

int run_drives(const cli_options_s& options)
{
    // Unlike run_volumes, the result of refresh_disk_lists is not checked here.
    refresh_disk_lists();
    QList<QStringList> rows{{QStringLiteral("DISK"), QStringLiteral("PATH"), QStringLiteral("SIZE"),
                             QStringLiteral("BYTES"), QStringLiteral("C/H/S"), QStringLiteral("MEDIA")}};
    // Counts the listed drives from 0, skipping the header record. It stays -1 when no drive is
    // found.
    int disk_no = -1;
    for (const drive_item_s& d : drive_list()) {
        if (d.path.isEmpty())
            continue;  // the header record
        ++disk_no;
        // A drive without geometry gets a default-constructed disk_geometry_s. Any media type
        // other than removable is shown as "fixed".
        const disk_geometry_s geometry = d.geometry ? *d.geometry : disk_geometry_s();
        const QString media = geometry.media_type == media_type_removable ? QStringLiteral("removable")
                                                                           : QStringLiteral("fixed");
        if (options.has(OPTION_JSON)) {
            print_json(QJsonObject{
                {QStringLiteral("disk_no"), disk_no},
                {QStringLiteral("path"), d.path},
                {QStringLiteral("size"), static_cast<qint64>(d.size)},
                {QStringLiteral("cylinders"), geometry.cylinders},
                {QStringLiteral("tracks_per_cylinder"), static_cast<qint64>(geometry.tracks_per_cylinder)},
                {QStringLiteral("sectors_per_track"), static_cast<qint64>(geometry.sectors_per_track)},
                {QStringLiteral("bytes_per_sector"), static_cast<qint64>(geometry.bytes_per_sector)},
                {QStringLiteral("media"), media},
            });
            continue;
        }
        rows.append({QString::number(disk_no), printable(d.path), human_size(d.size), QString::number(d.size),
                     QStringLiteral("%1/%2/%3")
                         .arg(geometry.cylinders)
                         .arg(geometry.tracks_per_cylinder)
                         .arg(geometry.sectors_per_track),
                     media});
    }
    if (!options.has(OPTION_JSON) && disk_no >= 0) {
        for (const QString& line : format_table(rows, {0, 2, 3}))
            print_line(line);
    }
    if (disk_no < 0)
        print_error(QStringLiteral("pellucan-cli: no drives found"));
    return EXIT_DONE;
}

int run_scan(const cli_options_s& options)
{
    session_s session;
    session.code_page = options.code_page;
    const int opened = open_session(options, &session);
    if (opened != EXIT_DONE)
        return opened;

    // deleted counts every found file, filtered or not, while shown counts only those the filter
    // keeps. The summary prints both.
    int deleted = 0;
    const file_matcher_c matcher(options.filter);
    std::vector<const found_file_s*> listed;
    qsizetype shown = 0;
    json_line_c line;
    for (const found_file_s& f : session.scan.files()) {
        deleted += f.deleted ? 1 : 0;
        if (options.filter.active() && !matcher.matches(f))
            continue;
        ++shown;
        // JSON lines are printed as the files are walked. Table rows are collected first, because
        // the column widths need every row.
        if (options.has(OPTION_JSON))
            print_file_json(line, f);
        else
            listed.push_back(&f);
    }
    if (!listed.empty())
        print_file_table(listed);
    // Standard output is flushed before the summary goes to standard error, so the two keep their
    // order on a shared terminal.
    std::fflush(cli_out());
    print_error(QStringLiteral("%1 %2 found (%3 deleted) on %4%5%6")
                    .arg(session.scan.files().size())
                    .arg(session.scan.files().size() == 1 ? QStringLiteral("file") : QStringLiteral("files"))
                    .arg(deleted)
                    .arg(printable(volume_text(session.volume)),
                         options.filter.active() ? QStringLiteral(", %1 listed").arg(shown) : QString(),
                         session.scan.stopped() ? QStringLiteral(", scan stopped before the end") : QString()));

    // The scan file is saved even after a stopped scan. A save failure returns EXIT_WRITE_FAILED,
    // ahead of the stopped and incomplete codes.
    if (options.has(OPTION_SAVE) && session.scan.save(options.save) != 0) {
        print_error(QStringLiteral("pellucan-cli: cannot write the scan file %1").arg(options.save));
        return EXIT_WRITE_FAILED;
    }
    if (session.scan.stopped())
        return exit_interrupted;
    return session.scan.notice().incomplete ? EXIT_INCOMPLETE : EXIT_DONE;
}

int run_recover(const cli_options_s& options)
{
    session_s session;
    session.code_page = options.code_page;
    const int opened = open_session(options, &session);
    if (opened != EXIT_DONE)
        return opened;
    // A stopped scan still goes on to writing, with the files found so far.
    if (session.scan.stopped())
        print_error(QStringLiteral("pellucan-cli: the scan was stopped; only the files found so far are written"));

    QList<const found_file_s*> chosen;
    const int selected = select_files(options, session.scan.files(), &chosen);
    if (selected != EXIT_DONE)
        return selected;
    // With nothing chosen, no output folder is created. The exit code then follows the scan's
    // state.
    if (chosen.isEmpty()) {
        print_error(QStringLiteral("pellucan-cli: no file to write (%1 found)").arg(session.scan.files().size()));
        if (session.scan.stopped())
            return exit_interrupted;
        return session.scan.notice().incomplete ? EXIT_INCOMPLETE : EXIT_DONE;
    }

    // The folder is opened only now, so a wrong --id leaves no folder behind.
    const int folder = open_output_folder(options, &session.out_fd);
    if (folder != EXIT_DONE)
        return folder;
    // Files are written relative to this descriptor. root is used only to show the target paths in
    // the output.
    const int root_fd = session.out_fd;
    const QString root = QDir::cleanPath(QFileInfo(options.out).absoluteFilePath());

    // A new guard clears the flag. The loop tests it before each file, so a Ctrl-C lets the
    // current file finish.
    interrupt_guard_c guard;
    int written = 0;
    int failed = 0;
    int partial = 0;
    bool full = false;
    quint64 total = 0;
    for (const found_file_s* file : std::as_const(chosen)) {
        // A full output disk ends the loop before the next file, just as Ctrl-C does.
        if (interrupted != 0 || full)
            break;
        // The last argument keeps the found file's folders under the root unless --flat is given.
        const write_result_s result = write_found_file(&session.scan, root_fd, *file, !options.has(OPTION_FLAT));
        const bool ok = result.ok;
        const qint64 bytes = result.bytes;
        const QString& reason = result.reason;
        const QString target_path = result.relative_path.isEmpty() ? QString()
                                                                    : root + QLatin1Char('/') + result.relative_path;
        // A partial result reaches the PARTIAL line only when ok is false. partial is counted
        // separately for the summary.
        ok ? ++written : ++failed;
        partial += result.partial ? 1 : 0;
        // output_full decides from this file's result whether any later write is pointless.
        full = output_full(result);
        total += static_cast<quint64>(bytes);

        if (options.has(OPTION_JSON)) {
            QJsonObject object{
                {QStringLiteral("id"), static_cast<qint64>(file->id)},
                {QStringLiteral("path"), file->path()},
                {QStringLiteral("target"), target_path},
                {QStringLiteral("ok"), ok},
                {QStringLiteral("bytes"), bytes},
                {QStringLiteral("condition"), QString::fromLatin1(condition_name(file->verdict.condition))},
                {QStringLiteral("reason"), QString::fromStdString(condition_reason_english(file->verdict))},
            };
            if (!ok) {
                object.insert(QStringLiteral("error"), reason);
                object.insert(QStringLiteral("partial"), result.partial);
            }
            print_json(object);
        } else if (ok) {
            print_line(QStringLiteral("ok      %1  %2 -> %3").arg(bytes, 8).arg(printable(file->path()), printable(target_path)));
        } else if (result.partial) {
            print_line(QStringLiteral("PARTIAL %1  %2 -> %3: %4")
                           .arg(bytes, 8)
                           .arg(printable(file->path()), printable(target_path), reason));
        } else {
            print_line(QStringLiteral("FAILED  %1  %2: %3").arg(bytes, 8).arg(printable(file->path()), reason));
        }
        std::fflush(cli_out());
    }
    // Files never tried. Example: 10 chosen, 4 written and 1 failed before the disk filled gives
    // 5, reported as "stopped before 5 more: the output disk is full".
    const int skipped = static_cast<int>(chosen.size()) - written - failed;
    QString tail;
    if (partial > 0)
        tail += QStringLiteral(", %1 kept in part as .partial").arg(partial);
    if (skipped > 0)
        tail += full ? QStringLiteral(", stopped before %1 more: the output disk is full").arg(skipped)
                     : QStringLiteral(", stopped before %1 more").arg(skipped);
    print_error(QStringLiteral("%1 of %2 files written to %3 (%4)%5")
                    .arg(written)
                    .arg(chosen.size())
                    .arg(printable(root), human_size(total), tail));
    // Exit code priority: any failed file, then skipped files or a stopped scan (130), then an
    // incomplete scan.
    if (failed > 0)
        return EXIT_WRITE_FAILED;
    if (skipped > 0 || session.scan.stopped())
        return exit_interrupted;
    return session.scan.notice().incomplete ? EXIT_INCOMPLETE : EXIT_DONE;
}

// Parses the options and runs one command. A parse error returns EXIT_USAGE with a hint, and
// COMMAND_NONE does the same. Standard output is flushed before the code is returned.
int run_cli(const QStringList& arguments)
{
    cli_options_s options;
    QString error;
    if (parse_arguments(arguments, &options, &error) != 0) {
        print_error(QStringLiteral("pellucan-cli: %1").arg(error));
        print_error(QStringLiteral("Try 'pellucan-cli --help'."));
        return EXIT_USAGE;
    }
    // With --trace, the console trace also goes to standard error, one line each.
    if (options.has(OPTION_TRACE))
        set_console_trace(trace_to_stderr);

    int code = EXIT_DONE;
    switch (options.command) {
    case COMMAND_HELP:
        std::fputs(command_help(options.help_for).toUtf8().constData(), cli_out());
        break;
    case COMMAND_VERSION: print_line(QStringLiteral("pellucan-cli " PELLUCAN_VERSION)); break;
    case COMMAND_VOLUMES: code = run_volumes(options); break;
    case COMMAND_DRIVES: code = run_drives(options); break;
    case COMMAND_SCAN: code = run_scan(options); break;
    case COMMAND_RECOVER: code = run_recover(options); break;
    case COMMAND_PARTITIONS: code = run_partitions(options); break;
    case COMMAND_IMAGE: code = run_image(options); break;
    case COMMAND_NONE: code = EXIT_USAGE; break;
    }
    std::fflush(cli_out());
    return code;
}
