// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the built pellucan-cli as a user or a script would, for the end-to-end tests.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

struct run_s {
    int code = -1;
    QByteArray out;
    QString err;
};

// Runs the program with `arguments` in `working_dir` (where it looks for ./Pellucan.conf
// and writes Ostravine.log and repair backups); the test's own folder when empty.
inline run_s run_cli(const QStringList& arguments, const QString& working_dir = QString())
{
    static int argc = 1;
    static char name[] = "cli_test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr)
        new QCoreApplication(argc, argv);

    QProcess process;
    process.setProgram(QStringLiteral(PELLUCAN_CLI_PATH));
    process.setArguments(arguments);
    if (!working_dir.isEmpty())
        process.setWorkingDirectory(working_dir);
    process.start();
    run_s result;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("did not finish normally");
        return result;
    }
    result.code = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

inline QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
