// SPDX-License-Identifier: GPL-3.0-or-later
// Restarting the program with administrator rights through polkit's pkexec.
#include "app/elevation.h"

#include <QFileInfo>
#include <QProcess>
#include <QXmlStreamReader>

namespace {

// pkexec's own exit codes: the authentication dialog was dismissed, or not authorised.
constexpr int pkexec_dismissed = 126;
constexpr int pkexec_not_authorised = 127;

}  // namespace

bool may_offer_elevation(const QProcessEnvironment& environment)
{
    // Only presence counts: set to an empty value or to 0, the variable still blocks the offer.
    if (environment.contains(QStringLiteral("PELLUCAN_NO_ELEVATE")))
        return false;
    // Trimmed and matched as a prefix, so offscreen followed by plugin options blocks too; an
    // unset variable reads empty and passes.
    if (environment.value(QStringLiteral("QT_QPA_PLATFORM")).trimmed().startsWith(QStringLiteral("offscreen")))
        return false;
    return true;
}

QStringList elevation_arguments(const QString& env_program, const QProcessEnvironment& environment,
                                const QString& home, const QString& workdir, const QString& program)
{
    // pkexec runs env, which sets each NAME=value that follows and then executes the last
    // argument, program.
    QStringList arguments{env_program};
    const QString display = environment.value(QStringLiteral("DISPLAY"));
    if (!display.isEmpty())
        arguments << QStringLiteral("DISPLAY=") + display;
    QString xauthority = environment.value(QStringLiteral("XAUTHORITY"));
    // Only when XAUTHORITY is unset or empty and the file exists; otherwise no XAUTHORITY entry is
    // added.
    if (xauthority.isEmpty()) {
        const QString fallback = home + QStringLiteral("/.Xauthority");
        if (QFileInfo::exists(fallback))
            xauthority = fallback;
    }
    if (!xauthority.isEmpty())
        arguments << QStringLiteral("XAUTHORITY=") + xauthority;
    // Example: DISPLAY ":0", no XAUTHORITY, /home/u/.Xauthority present and workdir /w give env
    // DISPLAY=:0 XAUTHORITY=/home/u/.Xauthority PELLUCAN_NO_ELEVATE=1 PELLUCAN_WORKDIR=/w program.
    arguments << QStringLiteral("PELLUCAN_NO_ELEVATE=1") << QStringLiteral("PELLUCAN_WORKDIR=") + workdir << program;
    return arguments;
}

bool policy_runs_program(const QByteArray& policy_text, const QString& program)
{
    QXmlStreamReader xml(policy_text);
    bool in_action = false;
    QString exec_path;
    bool allow_gui = false;
    // A policy file is a few kilobytes; the element count bounds a hostile one.
    for (int elements = 0; !xml.atEnd() && elements < 10000; ++elements) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement && xml.name() == QLatin1String("action")) {
            in_action = true;
            exec_path.clear();
            allow_gui = false;
        } else if (token == QXmlStreamReader::StartElement && in_action && xml.name() == QLatin1String("annotate")) {
            // readElementText reads up to the annotate's end tag, so its text counts as one step
            // of the element bound; any non-empty text sets allow_gui.
            const QString key = xml.attributes().value(QLatin1String("key")).toString();
            const QString value = xml.readElementText().trimmed();
            if (key == QLatin1String("org.freedesktop.policykit.exec.path"))
                exec_path = value;
            else if (key == QLatin1String("org.freedesktop.policykit.exec.allow_gui"))
                allow_gui = !value.isEmpty();
        } else if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("action")) {
            // The first action closing with both a matching exec.path and allow_gui answers, if no
            // parse error came before; an empty program never matches.
            if (!program.isEmpty() && exec_path == program && allow_gui)
                return !xml.hasError();
            in_action = false;
        }
    }
    // Reached at the end of the text, after a parse error, or after 10000 tokens without a match.
    return false;
}

QStringList policy_elevation_arguments(const QString& program)
{
    return {QStringLiteral("--keep-cwd"), program};
}

int run_elevated(const QString& pkexec, const QStringList& arguments, int& exit_code)
{
    QProcess elevated;
    // Output goes straight to this process's stdout and stderr; neither wait times out, so the
    // caller blocks until the copy ends.
    elevated.setProcessChannelMode(QProcess::ForwardedChannels);
    elevated.start(pkexec, arguments);
    if (!elevated.waitForStarted(-1) || !elevated.waitForFinished(-1))
        return -1;
    if (elevated.exitStatus() != QProcess::NormalExit)
        return -1;
    const int code = elevated.exitCode();
    if (code == pkexec_dismissed || code == pkexec_not_authorised)
        return -1;
    exit_code = code;
    return 0;
}
