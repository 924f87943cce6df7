// SPDX-License-Identifier: GPL-3.0-or-later
// The settings kept between runs ("Pellucan.ini" in the working directory) and the
// shared size formatting of the user interface.
#pragma once

#include <QString>

// Reads "Pellucan.ini" from the working directory, falls back on the per-user language
// choice and then on "English", and loads the language tables (English first, then the
// chosen language over it). Runs before the QApplication exists. Returns 0.
int load_settings();

// Writes recovery_folder, language and (once chosen) code_page back to "Pellucan.ini" and
// syncs the file.
void save_settings();

// The OEM code pages FAT short names can be read in, in menu order.
inline constexpr int short_name_code_pages[] = {437, 850, 852, 866, 932, 936, 949, 950};
// The code page short names are read in: key `code_page` of "Pellucan.ini"; while none is
// stored (first start, or a value that is not offered) the one of the language.
int short_name_code_page();
// The user's choice: the code page the FAT scan uses from now on and save_settings() writes;
// a page not in short_name_code_pages is refused (false).
bool set_short_name_code_page(int code_page);
// The code page of the names a user of `language` (a section name of language.ini) most
// likely wrote: 437 English, 850 the other Western European languages, 932 Japanese, 936
// Simplified and 950 Traditional Chinese; 936 for anything else.
int code_page_for_language(const QString& language);

// The per-user language choice: key `language` (a number 1 to 10) of the native settings
// file of the organisation "Pellucan_Init" ("Pellucan_Init.conf" in the user's config
// folder). Read only; never written. Empty when absent or out of range.
QString registry_language();

// Maps the number stored as the per-user language choice to its language name; empty
// for anything but 1 to 10.
QString language_for_number(quint32 value);

// The settings as read at start-up (recovery_folder is carried back unchanged).
const QString& recovery_folder();
const QString& current_language();
// Remembers the folder the user last wrote recovered files to (save_settings() writes it).
void set_recovery_folder(const QString& folder);
// How Recover lays files out (0 automatic, 1 keep folders, 2 flat; key recovery_layout).
int recovery_layout();
void set_recovery_layout(int layout);
// Changes the language that save_settings() writes (the language action uses it).
void set_current_language(const QString& name);

// Whether a finished deep scan names its files from their contents (key
// `names_from_contents`, 0 or 1; off when absent). The menu entry changes it; save_settings()
// writes it back.
bool names_from_contents();
void set_names_from_contents(bool on);

// Whether a deep scan looks only at the clusters no live file owns (key `free_only`, 0 or
// 1; off when absent). The menu entry changes it; save_settings() writes it back.
bool deep_scan_free_only();
void set_deep_scan_free_only(bool on);

// Short size text: "%.2fG", "%.2fM", "%.2fK" above 1 GiB, 1 MiB, 1 KiB, else "%dB".
// The thresholds are strict: 1024 stays "1024B".
QString format_size(quint64 bytes);
