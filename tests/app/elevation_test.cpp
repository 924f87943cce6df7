// SPDX-License-Identifier: GPL-3.0-or-later
// The administrator-rights restart: when it is offered, what pkexec is given, and which
// outcomes count as "the elevated copy ran".
#include "app/elevation.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

TEST(elevation, offered_only_outside_tests_and_the_elevated_copy)
{
    struct case_s {
        const char* name;
        std::vector<std::pair<const char*, const char*>> variables;
        bool offered;
    };
    const std::vector<case_s> cases = {
        {"desktop", {{"DISPLAY", ":0"}}, true},
        {"xcb platform", {{"QT_QPA_PLATFORM", "xcb"}}, true},
        {"offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}, false},
        {"offscreen with options", {{"QT_QPA_PLATFORM", "offscreen:fontengine=freetype"}}, false},
        {"switched off", {{"PELLUCAN_NO_ELEVATE", "1"}}, false},
        {"switched off even when empty", {{"PELLUCAN_NO_ELEVATE", ""}}, false},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment;
        for (const auto& [name, value] : c.variables)
            environment.insert(QString::fromLatin1(name), QString::fromLatin1(value));
        EXPECT_EQ(may_offer_elevation(environment), c.offered);
    }
}

// home is an empty temporary folder in the user's home position, so whether a ~/.Xauthority exists
// is decided by this test alone.
TEST(elevation, copy_gets_display_authority_and_working_folder)
{
    QTemporaryDir home;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":1"));
    environment.insert(QStringLiteral("XAUTHORITY"), QStringLiteral("/run/user/1000/xauth"));
    // LD_PRELOAD is set but absent from the expected list: of the environment, only DISPLAY and
    // XAUTHORITY reach the arguments.
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral("/tmp/evil.so"));
    const QStringList arguments = elevation_arguments(QStringLiteral("/usr/bin/env"), environment, home.path(),
                                                      QStringLiteral("/home/u/work dir"), QStringLiteral("/opt/p/pellucan"));
    // Expected order: the env program, the display variables, PELLUCAN_NO_ELEVATE=1 so the
    // elevated copy does not offer elevation again (see the first test), the working folder kept
    // as one argument despite its space, and the program path last.
    EXPECT_EQ(arguments, QStringList({QStringLiteral("/usr/bin/env"), QStringLiteral("DISPLAY=:1"),
                                      QStringLiteral("XAUTHORITY=/run/user/1000/xauth"),
                                      QStringLiteral("PELLUCAN_NO_ELEVATE=1"),
                                      QStringLiteral("PELLUCAN_WORKDIR=/home/u/work dir"),
                                      QStringLiteral("/opt/p/pellucan")}));

    // No XAUTHORITY: the user's ~/.Xauthority when there is one, else nothing.
    environment.remove(QStringLiteral("XAUTHORITY"));
    QStringList without = elevation_arguments(QStringLiteral("/usr/bin/env"), environment, home.path(),
                                              QStringLiteral("/w"), QStringLiteral("/p"));
    // Joining the list finds XAUTHORITY inside any argument, not only as a whole element; home has
    // no .Xauthority yet.
    EXPECT_FALSE(without.join(QLatin1Char(' ')).contains(QStringLiteral("XAUTHORITY")));
    // An empty file is enough for this check: its path under home, not its contents, must show up
    // as the XAUTHORITY value.
    QFile cookie(home.filePath(QStringLiteral(".Xauthority")));
    ASSERT_TRUE(cookie.open(QIODevice::WriteOnly));
    cookie.close();
    without = elevation_arguments(QStringLiteral("/usr/bin/env"), environment, home.path(), QStringLiteral("/w"),
                                  QStringLiteral("/p"));
    EXPECT_TRUE(without.contains(QStringLiteral("XAUTHORITY=") + home.filePath(QStringLiteral(".Xauthority"))));
}

TEST(elevation, pkexec_outcomes)
{
    // A stand-in for pkexec that ends with the code it is given as its first argument
    // (or is killed, given "crash").
    QTemporaryDir dir;
    // The fake is named pkexec in its own temporary folder, and run_elevated is handed its full
    // path.
    const QString fake = dir.filePath(QStringLiteral("pkexec"));
    QFile script(fake);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // For "crash" the script kills itself with SIGKILL, so it ends by signal with no exit status;
    // otherwise exit "$1" ends with that number, e.g. "126" gives status 126.
    script.write("#!/bin/sh\n[ \"$1\" = crash ] && kill -KILL $$\nexit \"$1\"\n");
    script.close();
    // Without the owner execute bit the script could not start, and every case would look like a
    // missing pkexec.
    ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    struct case_s {
        const char* code;
        int result;
        int exit_code;
    };
    // A result of 0 means the elevated copy ran, and exit_code receives its status, 255 included;
    // a result of -1 leaves exit_code at the -7 it was preset to, so nothing is overwritten when
    // the rights were not obtained.
    const std::vector<case_s> cases = {
        {"0", 0, 0},      // the copy ran and ended normally
        {"3", 0, 3},      // the copy ran and ended with its own code
        {"255", 0, 255},  // the copy found another elevated copy running
        {"126", -1, -7},  // authentication dismissed: run on without the rights
        {"127", -1, -7},  // not authorised
        {"crash", -1, -7},  // killed: no exit code to pass on
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.code);
        int exit_code = -7;
        EXPECT_EQ(run_elevated(fake, {QString::fromLatin1(c.code)}, exit_code), c.result);
        EXPECT_EQ(exit_code, c.exit_code);
    }
    int exit_code = -7;
    // A pkexec path that does not exist also gives -1 and leaves exit_code untouched.
    EXPECT_EQ(run_elevated(dir.filePath(QStringLiteral("no-such-pkexec")), {}, exit_code), -1);
    EXPECT_EQ(exit_code, -7);
}

TEST(elevation, installed_policy_must_name_the_program_and_keep_the_display)
{
    // Builds a one-action policy with an exec.path annotation. A null gui leaves the allow_gui
    // annotation out altogether, while "" keeps it with empty text.
    const auto policy = [](const char* path, const char* gui) {
        return QByteArray("<?xml version=\"1.0\"?><policyconfig><action id=\"a.b\">"
                          "<annotate key=\"org.freedesktop.policykit.exec.path\">") +
               path + "</annotate>" +
               (gui ? QByteArray("<annotate key=\"org.freedesktop.policykit.exec.allow_gui\">") + gui + "</annotate>"
                    : QByteArray()) +
               "</action></policyconfig>";
    };
    const QString program = QStringLiteral("/usr/bin/pellucan");
    // Worked length for the cut case: the text up to the exec.path opening tag is 104 characters,
    // and the path with its closing tag brings it to 132. left(150) therefore ends 3 characters
    // into the allow_gui key and leaves the document unclosed.
    const struct {
        const char* name;
        QByteArray text;
        bool covered;
    } cases[] = {
        {"the installed policy", policy("/usr/bin/pellucan", "true"), true},
        {"another program's path", policy("/usr/bin/other", "true"), false},
        {"a build tree's copy is not the installed one", policy("/home/u/build/app/pellucan", "true"), false},
        {"no allow_gui: pkexec would drop the display", policy("/usr/bin/pellucan", nullptr), false},
        {"empty allow_gui", policy("/usr/bin/pellucan", ""), false},
        {"cut off inside the action", policy("/usr/bin/pellucan", "true").left(150), false},
        {"not XML", QByteArray("\x01\x02<<annotate"), false},
        {"no file", QByteArray(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(policy_runs_program(c.text, program), c.covered);
    }
    // The policy route's arguments are --keep-cwd and the program only, with none of the env
    // wrapper and variables that elevation_arguments builds.
    EXPECT_EQ(policy_elevation_arguments(program), QStringList({QStringLiteral("--keep-cwd"), program}));

    // The policy shipped with the program, as installed (exec.path filled in by CMake).
    QFile shipped(QStringLiteral(PELLUCAN_SOURCE_DIR "/resources/linux/org.pellucan.Pellucan.policy.in"));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    // The placeholder is replaced by the installed path, as the install step fills it in. The
    // check fails if the shipped template stops using that placeholder or loses a non-empty
    // allow_gui.
    const QByteArray installed = shipped.readAll().replace("@PELLUCAN_INSTALLED_GUI@", "/usr/bin/pellucan");
    EXPECT_TRUE(policy_runs_program(installed, program));
}
