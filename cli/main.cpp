// SPDX-License-Identifier: GPL-3.0-or-later
// pellucan-cli: finds deleted files on a volume or image and copies them out, from a shell.
#include "cli/cli_commands.h"
#include "engines/base/recovery_base.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    // Results sent to a file or a pipe go out in large writes (a scan can list millions of
    // lines); a terminal keeps seeing each line as it is printed.
    if (::isatty(STDOUT_FILENO) == 0)
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);

    // Arguments are taken as given (UTF-8 file names); no Qt option is looked for.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pellucan-cli"));
    register_engine_types();
    return run_cli(arguments);
}
