// SPDX-License-Identifier: GPL-3.0-or-later
// The compiled-in images exist at the sizes the pages draw them with, and language.ini has
// every UI text key in every language, in the line format the program's loader reads.

#include "app/language.h"

#include <QByteArray>
#include <QFile>
#include <QImageReader>
#include <QList>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringDecoder>

#include <gtest/gtest.h>

#include <string>

namespace {

// The languages language.ini ships, in file order, with the image folder each one selects.
struct language_s {
    // Section header text as written in language.ini. It is also the name passed to and returned
    // by load_language_file.
    const char* section;
    // Folder under :/images/multilang/ that holds this language's captioned buttons.
    const char* code;
};
// Order is checked: EveryLanguageHasEveryKey compares entry i with the i-th loaded name and the
// i-th counted section. The ten entries therefore require exactly ten sections.
const language_s k_languages[] = {
    {"English", "en"},  {"Deutsch", "de"},  {"Español", "es"},    {"Français", "fr"},
    {"Italiano", "it"}, {"日本語", "jp"},   {"简体中文", "cn"},    {"繁體中文", "hk"},
    {"Nederlands", "nl"}, {"Português", "pt"},
};

// Returns an invalid QSize when the resource is missing or cannot be decoded, so a comparison with
// any real size fails instead of passing. For an animation, read() returns the first frame.
QSize image_size(const QString& path)
{
    QImageReader reader(path);
    const QImage img = reader.read();
    return img.isNull() ? QSize() : img.size();
}

TEST(Resources, FixedImagesHaveTheirSizes)
{
    struct image_s {
        const char* path;
        int w, h;
    };
    const image_s images[] = {
        // Window frame and title band.
        {":/images/system/so.png", 200, 100},
        {":/images/system/sl.png", 9, 16},
        {":/images/system/sr.png", 9, 16},
        {":/images/system/su.png", 82, 12},
        {":/images/top/logo.png", 110, 68},
        {":/images/top.ico", 48, 48},
        // System buttons, three states each.
        {":/images/system/quiButton1.png", 30, 21}, {":/images/system/quiButton2.png", 30, 21},
        {":/images/system/quiButton3.png", 30, 21}, {":/images/system/maxButton1.png", 30, 21},
        {":/images/system/maxButton2.png", 30, 21}, {":/images/system/maxButton3.png", 30, 21},
        {":/images/system/minButton1.png", 30, 21}, {":/images/system/minButton2.png", 30, 21},
        {":/images/system/minButton3.png", 30, 21}, {":/images/system/settingButton1.png", 30, 21},
        {":/images/system/settingButton2.png", 30, 21}, {":/images/system/settingButton3.png", 30, 21},
        {":/images/system/resumeButton1.png", 30, 21}, {":/images/system/resumeButton2.png", 30, 21},
        {":/images/system/resumeButton3.png", 30, 21},
        // Pages.
        {":/images/background/bai.png", 16, 40},
        {":/images/home/wenzi.png", 692, 188},
        {":/images/home/buttonscan1.png", 111, 41}, {":/images/home/buttonscan2.png", 111, 41},
        {":/images/home/buttonscan3.png", 111, 41}, {":/images/home/buttonrecovery1.png", 121, 41},
        {":/images/home/buttonrecovery2.png", 121, 41}, {":/images/home/buttonrecovery3.png", 121, 41},
        {":/images/partition_search/btn_wai_1.png", 100, 30},
        {":/images/partition_search/btn_wai_2.png", 100, 30},
        {":/images/partition_search/btn_wai_3.png", 100, 30},
        {":/images/partition_search/btn_start_1.png", 80, 30},
        {":/images/partition_search/btn_start_2.png", 80, 30},
        {":/images/partition_search/btn_start_3.png", 80, 30},
        {":/images/partition_search/loding_on.png", 12, 12},
        {":/images/partition_search/drives.png", 20, 20},
        {":/images/partition_search/red.png", 8, 18},
        {":/images/partition_search/green.png", 8, 18},
        {":/images/partition_search/check1.png", 14, 14},
        {":/images/partition_search/check2.png", 14, 14},
        {":/images/partition_search/icon_found1.png", 60, 60},
        {":/images/recovery/folder.png", 16, 16},
        {":/images/recovery/ani.gif", 72, 56},
    };
    for (const image_s& i : images) {
        SCOPED_TRACE(i.path);
        EXPECT_EQ(image_size(QString::fromUtf8(i.path)), QSize(i.w, i.h));
    }
}

// The progress texture is repeated from the painter's origin; the bars sit at any height, so
// the tile must continue seamlessly into itself in both directions.
TEST(Resources, ProgressTextureTilesWithoutSeam)
{
    const QImage tile(QStringLiteral(":/images/partition_search/loding_on.png"));
    ASSERT_FALSE(tile.isNull());
    // Every pixel is checked, including those on the last row and column. For the 12 by 12 tile, x
    // = 11 wraps right to column 0 and y = 11 wraps down to row 0.
    for (int y = 0; y < tile.height(); ++y) {
        for (int x = 0; x < tile.width(); ++x) {
            // Stripes run diagonally: the pixel one step down-right is the one to the right
            // of the pixel one step down-left, including across the tile's edges.
            const int right = (x + 1) % tile.width();
            const int down = (y + 1) % tile.height();
            // Requiring pixel(x + 1, y) to equal pixel(x, y + 1) keeps the colour constant along
            // each rising diagonal. For example, at x = 11 and y = 3, pixel(0, 3) must equal
            // pixel(11, 4).
            EXPECT_EQ(tile.pixel(right, y), tile.pixel(x, down)) << x << "," << y;
        }
    }
}

TEST(Resources, ScanAnimationLoops)
{
    QImageReader reader(QStringLiteral(":/images/recovery/ani.gif"));
    // The reader's error text is printed when the GIF cannot be opened at all.
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    EXPECT_TRUE(reader.supportsAnimation());
    // More than four frames: a still image or a stub file fails here.
    EXPECT_GT(reader.imageCount(), 4);
    EXPECT_NE(reader.loopCount(), 0);  // 0 would play once and stop
}

// Every language that language.ini ships has its own captioned buttons, not a copy of the
// English ones.
TEST(Resources, LanguageImagesExistForEveryShippedLanguage)
{
    const QImage english(QStringLiteral(":/images/multilang/en/btn_start_scan1.png"));
    ASSERT_FALSE(english.isNull());
    for (const language_s& lang : k_languages) {
        // English is skipped only for this comparison, because it would equal itself. Its nine top
        // buttons and six scan buttons are still size-checked below.
        if (QLatin1String(lang.code) != QLatin1String("en")) {
            const QImage own(QStringLiteral(":/images/multilang/%1/btn_start_scan1.png")
                                 .arg(QLatin1String(lang.code)));
            // QImage comparison is by pixels, so a renamed copy of the English file fails even
            // though its path differs.
            EXPECT_NE(own, english) << lang.code;
        }
        const QString dir = QStringLiteral(":/images/multilang/%1/").arg(QLatin1String(lang.code));
        // s is the state suffix (1 to 3) and n the top button number, so btn_top12.png is button 1
        // in state 2. Each language thus needs nine top images at 95 by 70.
        for (int s = 1; s <= 3; ++s) {
            for (int n = 1; n <= 3; ++n) {
                const QString top = dir + QStringLiteral("btn_top%1%2.png").arg(n).arg(s);
                SCOPED_TRACE(top.toStdString());
                EXPECT_EQ(image_size(top), QSize(95, 70));
            }
            const QString start = dir + QStringLiteral("btn_start_scan%1.png").arg(s);
            const QString resume = dir + QStringLiteral("btn_resume_recovery%1.png").arg(s);
            SCOPED_TRACE(start.toStdString());
            // Start-scan and resume images share a height of 106 but differ in width, 330 against
            // 323.
            EXPECT_EQ(image_size(start), QSize(330, 106));
            EXPECT_EQ(image_size(resume), QSize(323, 106));
        }
    }
}

// ---------------------------------------------------------------------------------------
// language.ini

const char* const k_keys[] = {
    "back_warning", "btn_back", "btn_pause", "btn_recovery", "btn_refresh", "btn_repair",
    "btn_resume", "btn_save_result", "btn_scan", "btn_start", "btn_stop", "checkbox",
    "deep_scan_query", "drive_physical_drives", "drive_size", "elevate_query",
    "image_choose", "image_close", "image_complete", "image_continuing", "image_failed", "image_figures",
    "image_filter", "image_heading", "image_incomplete", "image_read", "image_running", "image_save_drive",
    "image_save_volume", "image_scan", "image_stopped", "image_stopping", "image_title", "image_untried",
    "home_text1", "home_text2",
    "home_text3", "language_warning", "local_disk", "main_warning1", "main_warning2",
    "menu_exit", "menu_free_only", "menu_help", "menu_names", "partition_backup", "partition_es", "partition_finished", "partition_fs",
    "partition_number", "partition_not_written", "partition_query", "partition_ss", "partition_text1", "quit_warning",
    "raw_progress", "recovery_check_warning", "recovery_date1", "recovery_date2", "recovery_disk_full",
    "recovery_fragments", "recovery_free", "recovery_incomplete", "recovery_name", "recovery_reading",
    "recovery_same_volume_warning", "recovery_select", "recovery_total_files", "resume_image_query",
    "resume_size_mismatch", "recovery_write_failed", "recovery_writing", "scan_nosel_warning", "startup_warning",
    "volume_logical_drives", "volume_select",
    "btn_open_folder", "partition_backup_saved", "partition_drive", "preview_failed", "recovery_done",
    "recovery_failed_files", "recovery_loaded_partial", "recovery_save_failed", "recovery_saved", "recovery_stopped",
    "volume_no_file_system", "volume_whole_drive", "volume_partition_table", "volume_cannot_read",
    "volume_unreadable", "menu_code_page", "code_page_437", "code_page_850", "code_page_852", "code_page_866",
    "code_page_932", "code_page_936", "code_page_949", "code_page_950",
    "partition_backup_boot_sector", "partition_backup_saved_gpt", "partition_backup_superblock",
    "partition_boot_sector", "partition_found_from", "partition_label", "partition_query_gpt_new",
    "partition_query_gpt_restore", "partition_size", "partition_superblock", "partition_table",
    "partition_table_gpt", "partition_table_gpt_backup", "partition_table_gpt_damaged", "partition_table_mbr",
    "partition_table_none",
    "recovery_condition",
    "recovery_folder_column",
    "recovery_selected",
    "recovery_selected_one",
    "condition_good",
    "condition_partial",
    "condition_overwritten",
    "condition_unknown",
    "reason_none",
    "reason_not_deleted",
    "reason_clusters_free",
    "reason_chain_allocated",
    "reason_clusters_used",
    "reason_first_used",
    "reason_past_end",
    "reason_first_invalid",
    "reason_table_unreadable",
    "reason_runs_free",
    "reason_runs_used",
    "reason_record_reused",
    "reason_resident",
    "reason_end_verified",
    "reason_end_footer",
    "reason_size_limit",
    "reason_end_unchecked",
    "reason_reassembled",
    "btn_select_all",
    "btn_find",
    "layout_automatic",
    "layout_folders",
    "layout_flat",
    "layout_tooltip",
    "filter_name",
    "filter_name_tooltip",
    "filter_all_types",
    "filter_pictures",
    "filter_documents",
    "filter_media",
    "filter_archives",
    "filter_other",
    "filter_min_size",
    "filter_max_size",
    "filter_since",
    "filter_until",
    "filter_any_condition",
    "filter_subfolders",
    "filter_clear",
    "preview_hex_tooltip",
    "reason_empty",
    "reason_chain_guessed",
};

// An unopenable file yields an empty array, so the callers' isEmpty assertions catch a missing
// file as well as an empty one.
QByteArray read_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The section headers of the file and, per section, its lines that are neither blank nor
// comments: each of them must become one entry when the program's loader reads it.
struct section_lines_s {
    // Header text between the brackets, for example Deutsch from [Deutsch].
    QString name;
    // Lines in this section that are neither blank nor ';' comments. Each one should become one
    // entry.
    int lines = 0;
};
// before_first receives the number of such lines that come before any header.
QList<section_lines_s> count_section_lines(const QByteArray& data, int* before_first)
{
    QList<section_lines_s> sections;
    *before_first = 0;
    for (const QByteArray& raw : data.split('\n')) {
        // Trimming lets indented headers and comments be recognised, turns whitespace-only lines
        // into blanks and drops a trailing carriage return.
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(';'))
            continue;
        // A header needs both brackets. For [Deutsch] (9 bytes), mid(1, 7) gives Deutsch. A line
        // with only one bracket is counted as an ordinary line of the current section.
        if (line.startsWith('[') && line.endsWith(']'))
            sections.append({QString::fromUtf8(line.mid(1, line.size() - 2)), 0});
        else if (sections.isEmpty())
            ++*before_first;
        else
            ++sections.last().lines;
    }
    return sections;
}

TEST(LanguageFile, IsCleanUtf8WithoutByteOrderMark)
{
    // PELLUCAN_SOURCE_DIR is joined to the literal at compile time, so the test reads the source
    // tree's file and not a built copy.
    const QByteArray data = read_file(QStringLiteral(PELLUCAN_SOURCE_DIR "/resources/language.ini"));
    ASSERT_FALSE(data.isEmpty());
    EXPECT_FALSE(data.startsWith("\xEF\xBB\xBF"));  // a BOM would hide the first header
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The whole file is decoded at once, so any invalid UTF-8 sequence anywhere sets the decoder's
    // error flag.
    const QString text = utf8(data);
    EXPECT_FALSE(utf8.hasError());
    // No carriage returns means the file uses plain LF line endings throughout.
    EXPECT_FALSE(data.contains('\r'));
    // The loader reads lines in 2048-byte pieces; keep every line well inside one piece.
    for (const QByteArray& line : data.split('\n'))
        EXPECT_LT(line.size(), 2000) << line.left(40).toStdString();
}

// Read by the program's own loader, every section holds every key, nothing else, and
// every line of it: a line the loader skips would leave a text empty on screen.
TEST(LanguageFile, EveryLanguageHasEveryKey)
{
    const QString path = QStringLiteral(PELLUCAN_SOURCE_DIR "/resources/language.ini");
    const QByteArray data = read_file(path);
    ASSERT_FALSE(data.isEmpty());
    int before_first = 0;
    const QList<section_lines_s> sections = count_section_lines(data, &before_first);
    EXPECT_EQ(before_first, 0) << "lines before the first section are never read";

    language_tables_s all;
    // The program's loader does the reading. Whichever language is chosen, names receives every
    // section name, which the next assertion checks against the ten shipped languages.
    ASSERT_EQ(load_language_file(all, path, QStringLiteral("English"), false), 0);
    ASSERT_EQ(all.names.size(), qsizetype(std::size(k_languages)));
    // With equal counts, index i means the same section in the parser's list and in the loader's
    // names.
    ASSERT_EQ(sections.size(), all.names.size());
    QSet<QByteArray> known;
    for (const char* k : k_keys)
        known.insert(QByteArray(k));
    for (qsizetype i = 0; i < all.names.size(); ++i) {
        const QString name = all.names[i];
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(name, QString::fromUtf8(k_languages[i].section));  // English first, then the registry order
        // A fresh table for each language keeps entries from one section from satisfying the
        // checks for another.
        language_tables_s tables;
        ASSERT_EQ(load_language_file(tables, path, name, false), 0);
        // The loader's entry count must match the counted lines exactly, so a line the loader
        // skips leaves the table one short.
        EXPECT_EQ(tables.table.size(), sections[i].lines) << "a line of the section is not read as an entry";
        for (const char* key : k_keys) {
            SCOPED_TRACE(key);
            // Also catches "key =" (stored with a trailing blank) and an empty text.
            const QString text = tables.table.value(QByteArray(key));
            EXPECT_FALSE(text.isEmpty());
            // The loader knows two escapes, \n and \t; any other stays as a backslash.
            EXPECT_FALSE(text.contains(QLatin1Char('\\'))) << text.toStdString();
        }
        // The reverse check flags any entry that k_keys does not list, such as a misspelt key.
        for (auto it = tables.table.cbegin(); it != tables.table.cend(); ++it)
            EXPECT_TRUE(known.contains(it.key())) << "unknown key: " << it.key().toStdString();
    }
}

TEST(LanguageFile, CopiedNextToTheExecutables)
{
    const QByteArray source = read_file(QStringLiteral(PELLUCAN_SOURCE_DIR "/resources/language.ini"));
    ASSERT_FALSE(source.isEmpty());
    // The build places a copy of language.ini beside both the app and cli programs.
    for (const char* dir : {"app", "cli"}) {
        SCOPED_TRACE(dir);
        // The comparison is byte for byte, so a stale copy fails. A missing copy reads as empty
        // and also differs from the non-empty source.
        EXPECT_EQ(read_file(QStringLiteral(PELLUCAN_BINARY_DIR "/%1/language.ini").arg(QLatin1String(dir))),
                  source);
    }
}

}  // namespace
