// SPDX-License-Identifier: GPL-3.0-or-later
// Command line of pellucan-cli: the command table, its options and the parser.
#include "cli/cli_options.h"

#include <QStringList>

namespace {

// One entry of the option table: its spelling, its bit in cli_options_s::given, and whether it
// consumes a value, taken either from the next argument or from after "=".
struct option_name_s {
    const char* name;
    cli_option_e option;
    bool takes_value;
};

// Searched in order by find_option; an option found here is still refused unless its bit is also
// in the options mask of the command being parsed.
const option_name_s option_names[] = {
    {"--json", OPTION_JSON, false},         {"--deep", OPTION_DEEP, false},
    {"--partition", OPTION_PARTITION, true}, {"--save", OPTION_SAVE, true},
    {"--out", OPTION_OUT, true},             {"--from", OPTION_FROM, true},
    {"--all", OPTION_ALL, false},            {"--id", OPTION_ID, true},
    {"--match", OPTION_MATCH, true},         {"--repair", OPTION_REPAIR, false},
    {"--yes", OPTION_YES, false},            {"--trace", OPTION_TRACE, false},
    {"--force", OPTION_FORCE, false},       {"--map", OPTION_MAP, true},
    {"--retries", OPTION_RETRIES, true},     {"--codepage", OPTION_CODEPAGE, true},
    {"--names-from-contents", OPTION_NAMES, false},
    {"--date-folders", OPTION_DATE_FOLDERS, false},
    {"--free-only", OPTION_FREE_ONLY, false},
    {"--gpt", OPTION_GPT, false},
    {"--source", OPTION_SOURCE, true},
    {"--flat", OPTION_FLAT, false},          {"--name", OPTION_NAME, true},
    {"--type", OPTION_TYPE, true},           {"--min-size", OPTION_MIN_SIZE, true},
    {"--max-size", OPTION_MAX_SIZE, true},   {"--since", OPTION_SINCE, true},
    {"--until", OPTION_UNTIL, true},
};

// Shared help for the filter options, spliced into both the scan and the recover help by string
// literal concatenation.
#define FILTER_HELP \
    "  --name GLOB       only files whose name matches GLOB (*, ?, [..]), or holds the\n" \
    "                    text when it has none of them; case-insensitive\n" \
    "  --type GROUP      only files of these groups, comma-separated: pictures, documents,\n" \
    "                    audio-video, archives, other (by extension; carved files by type)\n" \
    "  --min-size SIZE, --max-size SIZE   bounds in bytes; K, M, G multiply by 1024\n" \
    "  --since DATE, --until DATE   modification time bounds, YYYY-MM-DD[ HH:MM[:SS]],\n" \
    "                    local time, both included; files without a time are left out\n"

// Exact, case-sensitive comparison with no abbreviations; an unknown name gives nullptr.
const option_name_s* find_option(const QString& name)
{
    for (const option_name_s& o : option_names) {
        if (name == QLatin1String(o.name))
            return &o;
    }
    return nullptr;
}

// Accepts only decimal text whose first character is a digit, so a sign or a leading space is
// refused, and text that does not convert, including a value too large for quint64, fails through
// ok. The --id loop relies on this to tell a following number from anything else.
bool parse_id(const QString& text, quint64* id)
{
    bool ok = false;
    const quint64 value = text.toULongLong(&ok, 10);
    if (!ok || text.isEmpty() || !text.at(0).isDigit())
        return false;
    *id = value;
    return true;
}

}  // namespace

// Built once on first use. Each entry gives the command's name, its enum value, the mask of
// options it allows, whether it takes an operand, its synopsis and its help. The order of entries
// is the order of the usage listing.
const QList<cli_command_s>& cli_commands()
{
    static const QList<cli_command_s> commands = {
        {"volumes", COMMAND_VOLUMES, OPTION_JSON, false, "volumes [--json]",
         "List the volumes (partitions and whole-disk file systems) of the disks.\n"
         "  --json        one JSON object per line\n"},
        {"drives", COMMAND_DRIVES, OPTION_JSON, false, "drives [--json]",
         "List the disks in drive order, with size and geometry.\n"
         "  --json        one JSON object per line\n"},
        {"scan", COMMAND_SCAN,
         OPTION_JSON | OPTION_DEEP | OPTION_PARTITION | OPTION_SAVE | OPTION_TRACE | OPTION_NAMES | OPTION_DATE_FOLDERS
             | OPTION_CODEPAGE | OPTION_FREE_ONLY | OPTION_FILTERS,
         true,
         "scan SOURCE [--deep] [--partition N] [--json] [--save FILE.sav] [--trace]\n"
         "                  [--names-from-contents [--date-folders]] [--codepage N] [--free-only]\n"
         "                  [--name GLOB] [--type GROUP] [--min-size SIZE] [--max-size SIZE]\n"
         "                  [--since DATE] [--until DATE]",
         "Scan SOURCE and list every deleted file found, with its path in the volume.\n"
         "SOURCE is a device node, a volume shown by 'volumes' (device path or volume\n"
         "name), or an image file: a volume image, or a disk image with --partition N.\n"
         "  --deep            search the whole source for files by their signatures\n"
         "  --partition N     the partition N of a disk image or drive (as 'volumes' numbers it)\n"
         "  --json            one JSON object per line: id, path, name, size, date1, date2,\n"
         "                    flags, deleted, engine, condition (good, partial, overwritten or\n"
         "                    unknown) and reason (and offset, type, fragments for carved\n"
         "                    files: fragments is the number of pieces a file was put back\n"
         "                    together from)\n"
         "  --save FILE.sav   save the result of a deep scan to a scan file\n"
         "  --trace           copy the engines' trace lines to standard error\n"
         "  --names-from-contents  name carved files from what they hold (a photo's date and\n"
         "                    camera, a film's creation time, artist and title, a document's\n"
         "                    title) instead of by number, where they say something\n"
         "  --date-folders    with --names-from-contents: files with a date go into YYYY/MM\n"
         "  --codepage N      the OEM code page FAT short names were written in: 437, 850,\n"
         "                    852, 866, 932, 936 (the default), 949 or 950\n"
         "  --free-only       with --deep: only clusters no live file owns, on each FAT, exFAT\n"
         "                    or NTFS volume (each partition of a drive)\n"
         "Listing only some files:\n" FILTER_HELP},
        {"recover", COMMAND_RECOVER,
         OPTION_JSON | OPTION_DEEP | OPTION_PARTITION | OPTION_OUT | OPTION_FROM | OPTION_ALL | OPTION_ID
             | OPTION_MATCH | OPTION_TRACE | OPTION_FORCE | OPTION_NAMES | OPTION_DATE_FOLDERS | OPTION_CODEPAGE
             | OPTION_FREE_ONLY | OPTION_SOURCE | OPTION_FLAT | OPTION_FILTERS,
         true,
         "recover [SOURCE] --out DIR [--deep] [--partition N] [--from FILE.sav [--source SOURCE]]\n"
         "                     [--all | --id ID ... | --match GLOB] [--json] [--trace] [--force]\n"
         "                     [--names-from-contents [--date-folders]] [--codepage N] [--free-only]\n"
         "                     [--flat] [--name GLOB] [--type GROUP] [--min-size SIZE]\n"
         "                     [--max-size SIZE] [--since DATE] [--until DATE]",
         "Scan SOURCE (or load a scan file) and write the chosen files below DIR, keeping\n"
         "their folders. Names from the volume are made safe; nothing is written outside\n"
         "DIR, links found in DIR are not followed, existing files are never overwritten\n"
         "(a new file gets \" (2)\", \" (3)\" ... instead).\n"
         "  --out DIR         the output folder (created when missing); it must not lie on\n"
         "                    the scanned volume unless --force is given\n"
         "  --all             every file found\n"
         "  --id ID ...       the files with these ids (as 'scan' lists them)\n"
         "  --match GLOB      the files whose path or name matches GLOB (*, ?, [..];\n"
         "                    case-insensitive; '*' does not cross '/')\n"
         "  --deep, --partition N, --trace, --names-from-contents, --date-folders,\n"
         "  --codepage N, --free-only   as for 'scan'\n"
         "  --from FILE.sav   take the files of a saved deep scan instead of scanning; without\n"
         "                    SOURCE the file's volume is read only when it is a block device:\n"
         "                    an image file must be named again as SOURCE (or --source), and a\n"
         "                    source whose size differs from the saved one is refused\n"
         "  --source SOURCE   the same as SOURCE\n"
         "  --json            one JSON object per file: path, target, ok, bytes, condition,\n"
         "                    reason\n"
         "  --force           write even when DIR lies on the scanned volume\n"
         "  --flat            write every file directly into DIR, without its folders\n"
         "Narrowing the choice (alone they choose among all files, as with --all):\n" FILTER_HELP},
        {"partitions", COMMAND_PARTITIONS, OPTION_JSON | OPTION_REPAIR | OPTION_YES | OPTION_GPT, true,
         "partitions DRIVE [--json] [--repair [--gpt] [--yes]]",
         "Search DRIVE (a disk or disk image) for lost NTFS, FAT12/16/32, exFAT and ext2/3/4\n"
         "partitions, and say which partition table it holds (none, MBR, GPT, GPT with only\n"
         "its backup intact, GPT with both copies damaged).\n"
         "  --json          one JSON object per partition found: number, file_system,\n"
         "                  type, start, end, size (bytes), label, from_backup\n"
         "  --repair        show what a repair would write (nothing is written): the primary\n"
         "                  GPT from its backup when only the backup is intact, a new GPT when\n"
         "                  both copies are damaged or the drive is over 2 TiB, else a new\n"
         "                  sector 0 holding the first four partitions found\n"
         "  --gpt           with --repair: a new GPT from the partitions found in any case\n"
         "  --repair --yes  write it; every sector that changes is saved first to a backup\n"
         "                  file in the working folder, and read back after\n"},
        {"image", COMMAND_IMAGE, OPTION_JSON | OPTION_MAP | OPTION_RETRIES, true,
         "image SOURCE OUT.img [--map OUT.map] [--retries N] [--json]",
         "Copy SOURCE (a drive, a partition, a volume or an image) to the image file OUT.img,\n"
         "reading around the areas that fail: first forwards in 1 MiB blocks skipping past\n"
         "errors, then the skipped areas backwards, then the edges of the failed areas and\n"
         "what lies between them sector by sector, then the bad sectors again. Unread areas\n"
         "are zeros in the image. SOURCE is only ever read; OUT.img must not lie on it.\n"
         "  --map OUT.map   keep the map of what was read in OUT.map (the mapfile format of\n"
         "                  GNU ddrescue, which can continue it, as this can continue one of\n"
         "                  its maps); running the same command again continues the run.\n"
         "                  An existing OUT.img is only written with its map.\n"
         "  --retries N     passes over the bad sectors at the end (default 1)\n"
         "  --json          progress and the result as JSON lines\n"
         "Exit codes: 0 every byte read, 5 some areas stayed unreadable (the map lists\n"
         "them), 130 stopped with Ctrl-C (the map is saved), 3 the source could not be\n"
         "read or the image not written.\n"},
    };
    // A reference to a function-local static, valid for the rest of the program.
    return commands;
}

// Gives nullptr for commands without a table entry, such as COMMAND_HELP and COMMAND_VERSION.
const cli_command_s* find_command(cli_command_e command)
{
    for (const cli_command_s& c : cli_commands()) {
        if (c.command == command)
            return &c;
    }
    return nullptr;
}

// One "pellucan-cli SYNOPSIS" line per table entry, followed by the shared description and the
// exit codes.
QString usage_text()
{
    QString text = QStringLiteral("Usage:\n");
    for (const cli_command_s& c : cli_commands())
        text += QStringLiteral("  pellucan-cli %1\n").arg(QLatin1String(c.synopsis));
    text += QStringLiteral(
        "  pellucan-cli COMMAND --help\n"
        "\n"
        "Finds deleted files on a volume or image and copies them out; the source is only\n"
        "ever read. Exit codes: 0 done, 2 usage error, 3 source cannot be opened or has no\n"
        "supported file system, 4 some files could not be written, 5 incomplete: part of the\n"
        "source could never be read (a scan that stopped early, an image with unread areas).\n");
    return text;
}

// A command without a table entry gets the full usage text instead of a command page.
QString command_help(cli_command_e command)
{
    const cli_command_s* c = find_command(command);
    if (c == nullptr)
        return usage_text();
    return QStringLiteral("Usage: pellucan-cli %1\n\n%2").arg(QLatin1String(c->synopsis), QLatin1String(c->help));
}

// Returns 0 with options filled in, or -1 with error set. The options are reset first so that
// nothing from an earlier call survives. The steps run in order: help or version as the first
// word, the command lookup, the walk over the remaining arguments, and finally the rules that need
// the whole line.
int parse_arguments(const QStringList& arguments, cli_options_s* options, QString* error)
{
    *options = cli_options_s();
    if (arguments.isEmpty()) {
        *error = QStringLiteral("no command given");
        return -1;
    }
    const QString& first = arguments.first();
    // Help is recognised here only as the first word. "help scan" sets help_for to the scan
    // command, and any words after the second are ignored.
    if (first == QLatin1String("--help") || first == QLatin1String("-h") || first == QLatin1String("help")) {
        options->command = COMMAND_HELP;
        if (arguments.size() > 1) {
            for (const cli_command_s& c : cli_commands()) {
                if (arguments.at(1) == QLatin1String(c.name))
                    options->help_for = c.command;
            }
            // help_for still at COMMAND_NONE after the loop means the second word named no command
            // in the table.
            if (options->help_for == COMMAND_NONE) {
                *error = QStringLiteral("unknown command \"%1\"").arg(arguments.at(1));
                return -1;
            }
        }
        return 0;
    }
    if (first == QLatin1String("--version")) {
        options->command = COMMAND_VERSION;
        return 0;
    }

    const cli_command_s* command = nullptr;
    for (const cli_command_s& c : cli_commands()) {
        if (first == QLatin1String(c.name))
            command = &c;
    }
    if (command == nullptr) {
        *error = QStringLiteral("unknown command \"%1\"").arg(first);
        return -1;
    }
    options->command = command->command;

    // After "--", every argument is an operand, even one that starts with "-".
    bool operands_only = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString argument = arguments.at(i);
        // --help anywhere before "--" turns the line into help for this command and skips the
        // rest. For example, "scan --help --bogus" shows help, while "scan --bogus --help" fails
        // on --bogus first.
        if (!operands_only && (argument == QLatin1String("--help") || argument == QLatin1String("-h"))) {
            options->help_for = command->command;
            options->command = COMMAND_HELP;
            return 0;
        }
        if (!operands_only && argument == QLatin1String("--")) {
            operands_only = true;
            continue;
        }
        // A lone "-" counts as an operand, not as an option.
        if (operands_only || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            if (!command->needs_operand) {
                *error = QStringLiteral("%1 takes no operand (got \"%2\")").arg(QLatin1String(command->name), argument);
                return -1;
            }
            // For image, the first operand is the source and the second the target; a third falls
            // through to the "more than one source" error.
            if (!options->source.isEmpty() && command->command == COMMAND_IMAGE && options->target.isEmpty()) {
                options->target = argument;
                continue;
            }
            if (!options->source.isEmpty()) {
                *error = QStringLiteral("more than one source given (\"%1\" and \"%2\")").arg(options->source, argument);
                return -1;
            }
            options->source = argument;
            continue;
        }

        QString name = argument;
        QString value;
        bool inline_value = false;
        // "--name=value" is split at the first "="; equals > 2 needs at least one character after
        // "--", so "--=x" stays whole and fails as unknown, and a single-dash argument is never
        // split.
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        if (argument.startsWith(QLatin1String("--")) && equals > 2) {
            name = argument.left(equals);
            value = argument.mid(equals + 1);
            inline_value = true;
        }
        const option_name_s* option = find_option(name);
        if (option == nullptr) {
            *error = QStringLiteral("unknown option \"%1\"").arg(name);
            return -1;
        }
        if ((command->options & option->option) == 0) {
            *error = QStringLiteral("%1 does not take %2").arg(QLatin1String(command->name), name);
            return -1;
        }
        if (!option->takes_value && inline_value) {
            *error = QStringLiteral("%1 takes no value").arg(name);
            return -1;
        }
        // The next argument is taken as the value even when it starts with "-": "--out -dir" gives
        // "-dir", and "--out --json" gives the value "--json".
        if (option->takes_value && !inline_value) {
            if (i + 1 >= arguments.size()) {
                *error = QStringLiteral("%1 needs a value").arg(name);
                return -1;
            }
            value = arguments.at(++i);
        }
        // Giving an option twice is refused, except --id, where each use adds more ids.
        if (option->option != OPTION_ID && options->has(option->option)) {
            *error = QStringLiteral("%1 given twice").arg(name);
            return -1;
        }
        // The bit is recorded before the value is checked; when the value fails, parsing stops
        // with -1 anyway.
        options->given |= option->option;

        switch (option->option) {
        case OPTION_PARTITION: {
            bool ok = false;
            const int n = value.toInt(&ok, 10);
            // An empty value fails through ok before value.at(0) is reached, so at(0) always has a
            // character to read.
            if (!ok || n < 0 || !value.at(0).isDigit()) {
                *error = QStringLiteral("--partition needs a partition number, not \"%1\"").arg(value);
                return -1;
            }
            options->partition = n;
            break;
        }
        case OPTION_ID: {
            quint64 id = 0;
            if (!parse_id(value, &id)) {
                *error = QStringLiteral("--id needs a file id, not \"%1\"").arg(value);
                return -1;
            }
            options->ids.append(id);
            // "--id 5 7 9": further plain numbers belong to --id as well.
            while (!inline_value && i + 1 < arguments.size() && parse_id(arguments.at(i + 1), &id)) {
                options->ids.append(id);
                ++i;
            }
            break;
        }
        case OPTION_SAVE: options->save = value; break;
        case OPTION_OUT: options->out = value; break;
        case OPTION_FROM: options->from = value; break;
        case OPTION_SOURCE:
            // --source and the positional operand fill the same field, so giving both is refused
            // in either order.
            if (!options->source.isEmpty()) {
                *error = QStringLiteral("more than one source given (\"%1\" and \"%2\")").arg(options->source, value);
                return -1;
            }
            options->source = value;
            break;
        case OPTION_MATCH: options->match = value; break;
        case OPTION_MAP: options->map = value; break;
        case OPTION_CODEPAGE: {
            bool ok = false;
            const int n = value.toInt(&ok, 10);
            // The accepted OEM code pages; any other number, or text that is not a number, is
            // refused.
            const QList<int> pages = {437, 850, 852, 866, 932, 936, 949, 950};
            if (!ok || !pages.contains(n)) {
                *error = QStringLiteral("--codepage needs one of 437, 850, 852, 866, 932, 936, 949, 950, not \"%1\"")
                             .arg(value);
                return -1;
            }
            options->code_page = n;
            break;
        }
        case OPTION_NAME: {
            options->filter.name = value;
            // The pattern is checked by building a matcher from the filter as it stands. An empty
            // --name skips this test and is refused by the empty-value check after the switch.
            if (!value.isEmpty() && !file_matcher_c(options->filter).valid()) {
                *error = QStringLiteral("--name: not a usable pattern: %1").arg(value);
                return -1;
            }
            break;
        }
        case OPTION_TYPE:
            if (!parse_type_groups(value, &options->filter.groups)) {
                *error = QStringLiteral("--type needs pictures, documents, audio-video, archives or other, not \"%1\"")
                             .arg(value);
                return -1;
            }
            break;
        case OPTION_MIN_SIZE:
        case OPTION_MAX_SIZE: {
            // A negative result from parse_size_text marks text it could not read.
            const qint64 size = parse_size_text(value);
            if (size < 0) {
                *error = QStringLiteral("%1 needs a size such as 4096, 10K or 2M, not \"%2\"").arg(name, value);
                return -1;
            }
            (option->option == OPTION_MIN_SIZE ? options->filter.min_size : options->filter.max_size) = size;
            break;
        }
        case OPTION_SINCE:
        case OPTION_UNTIL: {
            qint64 when = 0;
            const bool until = option->option == OPTION_UNTIL;
            // until tells parse_date_text which of the two bounds it is reading.
            if (!parse_date_text(value, until, &when)) {
                *error = QStringLiteral("%1 needs a date such as 2024-05-31 or \"2024-05-31 18:30\", not \"%2\"")
                             .arg(name, value);
                return -1;
            }
            // 0 means "no bound" in the filter: the epoch itself is one second off.
            (until ? options->filter.until : options->filter.since) = when != 0 ? when : (until ? -1 : 1);
            break;
        }
        case OPTION_RETRIES: {
            bool ok = false;
            const int n = value.toInt(&ok, 10);
            // Allows 0 to 1000 passes; the digit check on the first character refuses a sign.
            if (!ok || n < 0 || n > 1000 || !value.at(0).isDigit()) {
                *error = QStringLiteral("--retries needs a number from 0 to 1000, not \"%1\"").arg(value);
                return -1;
            }
            options->retries = n;
            break;
        }
        // Options without a value, such as --json, --deep or --all, are fully handled by the bit
        // set in given.
        default: break;
        }
        // Checked after the switch so that an empty value such as "--out=" or "--save ''" is
        // refused for every option that takes one.
        if (option->takes_value && value.isEmpty()) {
            *error = QStringLiteral("%1 needs a value").arg(name);
            return -1;
        }
    }

    // Rules between options, checked once the whole line is known.
    // recover --from FILE.sav finds its volume by the name the scan file stores.
    const bool source_optional = options->command == COMMAND_RECOVER && options->has(OPTION_FROM);
    // partitions names its operand DRIVE in the message; every other command that needs an operand
    // says SOURCE.
    if (command->needs_operand && options->source.isEmpty() && !source_optional) {
        *error = QStringLiteral("%1 needs %2").arg(QLatin1String(command->name),
                                                   command->command == COMMAND_PARTITIONS ? QStringLiteral("a DRIVE")
                                                                                          : QStringLiteral("a SOURCE"));
        return -1;
    }
    // image reaches here with only a source when a single operand was given.
    if (options->command == COMMAND_IMAGE && options->target.isEmpty()) {
        *error = QStringLiteral("image needs SOURCE and OUT.img");
        return -1;
    }
    if (options->command == COMMAND_RECOVER) {
        if (options->out.isEmpty()) {
            *error = QStringLiteral("recover needs --out DIR");
            return -1;
        }
        // Counts how many of the three ways of choosing files were given; exactly one is required
        // unless filters stand alone.
        const int selectors = (options->has(OPTION_ALL) ? 1 : 0) + (options->has(OPTION_ID) ? 1 : 0)
                              + (options->has(OPTION_MATCH) ? 1 : 0);
        // A filter alone chooses among all files.
        if (selectors == 0 && (options->given & OPTION_FILTERS) != 0) {
            // Setting the --all bit makes later code treat a filter alone as a choice among all
            // files, so "recover img --out d --type pictures" recovers every picture.
            options->given |= OPTION_ALL;
        } else if (selectors != 1) {
            *error = selectors == 0 ? QStringLiteral("recover needs one of --all, --id ID ..., --match GLOB")
                                    : QStringLiteral("give only one of --all, --id, --match");
            return -1;
        }
    }
    // These checks run in this order, and only the first one that fails is reported.
    if (options->has(OPTION_SAVE) && !options->has(OPTION_DEEP)) {
        *error = QStringLiteral("--save needs --deep: only deep scan results are saved");
        return -1;
    }
    if (options->has(OPTION_YES) && !options->has(OPTION_REPAIR)) {
        *error = QStringLiteral("--yes only confirms --repair");
        return -1;
    }
    if (options->has(OPTION_FREE_ONLY) && !options->has(OPTION_DEEP)) {
        *error = QStringLiteral("--free-only is a choice of the deep scan (--deep)");
        return -1;
    }
    if (options->has(OPTION_DATE_FOLDERS) && !options->has(OPTION_NAMES)) {
        *error = QStringLiteral("--date-folders sorts files named by --names-from-contents");
        return -1;
    }
    if (options->has(OPTION_GPT) && !options->has(OPTION_REPAIR)) {
        *error = QStringLiteral("--gpt only chooses what --repair writes");
        return -1;
    }
    // Every rule between options holds, so the options are complete.
    return 0;
}
