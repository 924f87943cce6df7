// SPDX-License-Identifier: GPL-3.0-or-later
// Restarting the program with administrator rights through polkit's pkexec.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Whether the restart may be offered at all: never on the offscreen platform and never
// when PELLUCAN_NO_ELEVATE is set (tests, and the elevated copy itself).
bool may_offer_elevation(const QProcessEnvironment& environment);

// The arguments for pkexec: `env_program` with the display, the X authority (or
// ~/.Xauthority when it exists), PELLUCAN_NO_ELEVATE=1 and PELLUCAN_WORKDIR=`workdir`,
// then `program`. pkexec itself passes on almost no environment.
QStringList elevation_arguments(const QString& env_program, const QProcessEnvironment& environment,
                                const QString& home, const QString& workdir, const QString& program);

// Whether `policy_text` (a polkit .policy file) holds an action that lets pkexec run
// `program` itself and keep the display: its exec.path annotation is `program` and its
// allow_gui annotation is set. The file is read as untrusted text; anything malformed
// answers false.
bool policy_runs_program(const QByteArray& policy_text, const QString& program);

// pkexec's arguments when the installed policy covers the program: pkexec then runs the
// program itself, so its authentication dialog names Pellucan and says why, keeps DISPLAY
// and XAUTHORITY (allow_gui), and --keep-cwd keeps the working directory where the
// settings and the user's own data files are. (The copy runs as root, so it does not
// offer the restart again.)
QStringList policy_elevation_arguments(const QString& program);

// Runs `pkexec` with `arguments` and waits for it. 0 when the elevated copy ran (its exit
// code in `exit_code`); -1 when pkexec could not start, the authentication was dismissed
// or refused, or the copy crashed, so that the caller runs on without the rights.
int run_elevated(const QString& pkexec, const QStringList& arguments, int& exit_code);
