// SPDX-License-Identifier: GPL-3.0-or-later
// Where the program's data files and its settings file are found outside the build tree.
#pragma once

#include <QString>
#include <QStringList>

// The program's own files ("language.ini", "Pellucan.conf", "help.html") are looked for
// in the working directory first, as the user can keep edited copies there. An installed
// program also finds the copies shipped in share/pellucan/: beside the executable
// (<prefix>/bin/../share/pellucan), then in the XDG data directories, and last in the
// executable's own folder (a build tree, or a copy unpacked into one folder).
//
// The folders holding installed copies, in the order they are tried.
QStringList installed_data_dirs();

// `name` in `working_dir` when it exists there, else the first of `data_dirs` that holds
// it, else the working-directory path (so that a message names where it was expected).
QString find_data_file(const QString& name, const QString& working_dir, const QStringList& data_dirs);

// The same over the current working directory and installed_data_dirs().
QString data_file(const QString& name);

// The settings file `name` ("Pellucan.ini"): in the working directory when the file there
// can be written, or can be made there; else in the user's config folder
// ($XDG_CONFIG_HOME/pellucan, normally ~/.config/pellucan), which is made when missing.
// An installed program started from a folder the user cannot write (/, /usr/bin) keeps
// its settings that way.
QString settings_file(const QString& name);

// A folder of the user's own data for the program: <XDG data home>/pellucan/<name>
// (normally ~/.local/share/pellucan/<name>), made when missing. Empty when it cannot be made.
QString user_data_folder(const QString& name);
