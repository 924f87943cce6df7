// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store: "Pellucan.ini" (INI) plus the read-only per-user language choice.
#include "app/settings.h"

#include "app/language.h"
#include "platform/data_files.h"

#include <QSettings>

#include <algorithm>
#include <iterator>
#include <memory>

namespace {

// Created by load_settings and kept until the process ends.
std::unique_ptr<QSettings> settings_store;
QString recovery_folder_value;
bool names_from_contents_value = false;
bool free_only_value = false;
QString language_value;
int code_page_value = 936;
bool code_page_chosen = false;  // read from the file or chosen in the menu

bool known_code_page(int code_page)
{
    return std::find(std::begin(short_name_code_pages), std::end(short_name_code_pages), code_page) !=
           std::end(short_name_code_pages);
}
int recovery_layout_value = 0;

const char* const settings_file_name = "Pellucan.ini";

}  // namespace

QString language_for_number(quint32 value)
{
    switch (value) {
    case 1: return QStringLiteral("English");
    case 2: return QStringLiteral("Deutsch");
    case 3: return QStringLiteral("Español");
    case 4: return QStringLiteral("Français");
    case 5: return QStringLiteral("Italiano");
    case 6: return QStringLiteral("日本語");
    case 7: return QStringLiteral("简体中文");
    case 8: return QStringLiteral("繁體中文");
    case 9: return QStringLiteral("Nederlands");
    case 10: return QStringLiteral("Português");
    default: return QString();
    }
}

QString registry_language()
{
    // NOTE: QSettings only reads here; it writes nothing back as long as no value is set,
    // so the file is never created or changed by this lookup.
    const QSettings user_choice(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Pellucan_Init"));
    // The stored value is untrusted text: anything that is not a plain number in 32 bits
    // reads as 0, which maps to no language.
    bool ok = false;
    const quint32 number = user_choice.value(QStringLiteral("language")).toString().trimmed().toUInt(&ok);
    return language_for_number(ok ? number : 0);
}

int load_settings()
{
    // The working directory's file when it can be written there, else the user's config
    // folder (an installed program started from a folder the user cannot write).
    settings_store = std::make_unique<QSettings>(settings_file(QString::fromLatin1(settings_file_name)),
                                                 QSettings::IniFormat);
    recovery_folder_value = settings_store->value(QStringLiteral("recovery_folder")).toString();
    language_value = settings_store->value(QStringLiteral("language")).toString();
    recovery_layout_value = std::clamp(settings_store->value(QStringLiteral("recovery_layout")).toInt(), 0, 2);
    names_from_contents_value = settings_store->value(QStringLiteral("names_from_contents")).toString() == QLatin1String("1");
    free_only_value = settings_store->value(QStringLiteral("free_only")).toString() == QLatin1String("1");

    if (language_value.isEmpty()) {
        const QString chosen = registry_language();
        if (!chosen.isEmpty()) {
            language_value = chosen;
            settings_store->setValue(QStringLiteral("language"), language_value);
            settings_store->sync();
        } else {
            language_value = QStringLiteral("English");
        }
    }

    // An untrusted value: anything but one of the offered pages counts as none.
    bool ok = false;
    const int stored = settings_store->value(QStringLiteral("code_page")).toString().trimmed().toInt(&ok);
    // Until the user chooses one, the page follows the language (nothing is stored for it).
    code_page_chosen = ok && known_code_page(stored);
    code_page_value = code_page_chosen ? stored : code_page_for_language(language_value);

    load_language(QStringLiteral("English"), false);
    load_language(language_value, true);
    return 0;
}

int code_page_for_language(const QString& language)
{
    if (language == QLatin1String("English"))
        return 437;
    if (language == QStringLiteral("Deutsch") || language == QStringLiteral("Español") ||
        language == QStringLiteral("Français") || language == QStringLiteral("Italiano") ||
        language == QStringLiteral("Nederlands") || language == QStringLiteral("Português"))
        return 850;
    if (language == QStringLiteral("日本語"))
        return 932;
    if (language == QStringLiteral("繁體中文"))
        return 950;
    return 936;
}

int short_name_code_page()
{
    return code_page_value;
}

bool set_short_name_code_page(int code_page)
{
    if (!known_code_page(code_page))
        return false;
    code_page_value = code_page;
    code_page_chosen = true;
    return true;
}

void save_settings()
{
    if (!settings_store)
        settings_store = std::make_unique<QSettings>(settings_file(QString::fromLatin1(settings_file_name)),
                                                     QSettings::IniFormat);
    settings_store->setValue(QStringLiteral("recovery_folder"), recovery_folder_value);
    settings_store->setValue(QStringLiteral("language"), language_value);
    if (code_page_chosen)
        settings_store->setValue(QStringLiteral("code_page"), code_page_value);
    // Written once the user has chosen something other than the automatic layout.
    if (recovery_layout_value != 0 || settings_store->contains(QStringLiteral("recovery_layout")))
        settings_store->setValue(QStringLiteral("recovery_layout"), recovery_layout_value);
    if (names_from_contents_value || settings_store->contains(QStringLiteral("names_from_contents")))
        settings_store->setValue(QStringLiteral("names_from_contents"), names_from_contents_value ? 1 : 0);
    if (free_only_value || settings_store->contains(QStringLiteral("free_only")))
        settings_store->setValue(QStringLiteral("free_only"), free_only_value ? 1 : 0);
    settings_store->sync();
}

int recovery_layout()
{
    return recovery_layout_value;
}

void set_recovery_layout(int layout)
{
    recovery_layout_value = std::clamp(layout, 0, 2);
}

bool names_from_contents()
{
    return names_from_contents_value;
}

void set_names_from_contents(bool on)
{
    names_from_contents_value = on;
}

const QString& recovery_folder()
{
    return recovery_folder_value;
}

const QString& current_language()
{
    return language_value;
}

void set_recovery_folder(const QString& folder)
{
    recovery_folder_value = folder;
}

void set_current_language(const QString& name)
{
    language_value = name;
}

QString format_size(quint64 bytes)
{
    const double value = static_cast<double>(bytes);
    if (bytes > 1073741824ULL)
        return QString::asprintf("%.2fG", value / 1073741824.0);
    if (bytes > 1048576ULL)
        return QString::asprintf("%.2fM", value / 1048576.0);
    if (bytes > 1024ULL)
        return QString::asprintf("%.2fK", value / 1024.0);
    // At most 1024 here, so the whole number always fits an int.
    return QString::asprintf("%dB", static_cast<int>(bytes));
}

bool deep_scan_free_only()
{
    return free_only_value;
}

void set_deep_scan_free_only(bool on)
{
    free_only_value = on;
}
