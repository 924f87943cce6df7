// SPDX-License-Identifier: GPL-3.0-or-later
// The real program in a real X session (an Xvfb of its own): page flow, the settings menu's
// exit, a second start, and title-bar clicks right after the menu was dismissed.
//
// Offscreen tests cannot see what a window system adds: the pointer leaving the window for
// a popup, enter and leave events between the window and its pages. The program is driven
// with xdotool and the screen read with ImageMagick's import; without Xvfb, xdotool or
// import the tests skip and say so.
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Bounds on waiting for the program; a healthy run needs a fraction of each.
constexpr int window_wait_ms = 60000;
constexpr int react_wait_ms = 5000;
constexpr int exit_wait_ms = 10000;

// Polls `done` every 100 ms until it holds or `limit_ms` has passed.
bool wait_until(const std::function<bool()>& done, int limit_ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit_ms)
            return false;
        QThread::msleep(100);
    }
    return true;
}

struct window_s {
    QString id;
    QRect geometry;
};

class DesktopSmoke : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "xdotool", "import"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed: no real-window test (install xvfb, xdotool, imagemagick)";
        }
        ASSERT_TRUE(work.isValid());
        ASSERT_TRUE(runtime.isValid());
        // Xvfb picks a free display itself and writes its number to the given descriptor.
        // -noreset: by default the server resets when its last client leaves, and a program
        // started again at that moment (the second start below) cannot connect.
        xvfb.setProgram(QStringLiteral("Xvfb"));
        xvfb.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                           QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp"), QStringLiteral("-noreset")});
        xvfb.start();
        QByteArray number;
        const bool started = xvfb.waitForStarted(10000) && wait_until(
                                                              [&] {
                                                                  xvfb.waitForReadyRead(100);
                                                                  number += xvfb.readAllStandardOutput();
                                                                  return number.contains('\n') ||
                                                                         xvfb.state() == QProcess::NotRunning;
                                                              },
                                                              10000);
        if (!started || !number.contains('\n'))
            GTEST_SKIP() << "no X server could be started (Xvfb: "
                         << xvfb.readAllStandardError().left(300).toStdString() << ")";
        display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

        // The program reads its language file from the working directory and keeps its
        // single-instance lock in the runtime directory: both private to the test.
        ASSERT_TRUE(QFile::copy(QStringLiteral(PELLUCAN_SOURCE_DIR "/resources/language.ini"),
                                work.filePath(QStringLiteral("language.ini"))));
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void TearDown() override
    {
        for (QProcess* p : {&program, &xvfb}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("PELLUCAN_NO_ELEVATE"), QStringLiteral("1"));
        env.remove(QStringLiteral("XAUTHORITY"));
        // In a sanitizer build, LeakSanitizer would report the X11 and font caches a GUI
        // process keeps until exit and change its exit code; these tests check that the
        // program ends, the leak checks are the other tests' business.
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   asan.isEmpty() ? QStringLiteral("detect_leaks=0") : asan + QStringLiteral(":detect_leaks=0"));
        return env;
    }

    QString tool(const QString& name, const QStringList& arguments)
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(name, arguments);
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished();
            return QString();
        }
        return QString::fromLocal8Bit(p.readAllStandardOutput());
    }

    QString xdotool(const QStringList& arguments) { return tool(QStringLiteral("xdotool"), arguments); }

    void click_at(const QPoint& screen_point)
    {
        xdotool({QStringLiteral("mousemove"), QString::number(screen_point.x()), QString::number(screen_point.y()),
                 QStringLiteral("click"), QStringLiteral("1")});
    }

    void move_to(const QPoint& screen_point)
    {
        xdotool({QStringLiteral("mousemove"), QString::number(screen_point.x()), QString::number(screen_point.y())});
    }

    void key(const char* name) { xdotool({QStringLiteral("key"), QLatin1String(name)}); }

    QImage grab(const QRect& area)
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")});
        if (!p.waitForFinished(20000))
            return QImage();
        return QImage::fromData(p.readAllStandardOutput(), "PNG").copy(area);
    }

    // The area once the window has settled: two grabs in a row alike (the window shows the
    // bare frame before its first full paint).
    QImage settled(const QRect& area)
    {
        QImage last = grab(area);
        QImage image;
        wait_until(
            [&] {
                QThread::msleep(300);
                image = grab(area);
                const bool same = image == last;
                last = image;
                return same && !image.isNull();
            },
            react_wait_ms);
        return image;
    }

    // The visible windows of the program: the main window first, then popups and boxes.
    QList<window_s> windows()
    {
        QList<window_s> found;
        const QStringList ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--class"), QStringLiteral("pellucan")})
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& id : ids) {
            window_s w;
            w.id = id;
            int x = 0, y = 0, width = 0, height = 0;
            for (const QString& line :
                 xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id}).split(QLatin1Char('\n'))) {
                const QString value = line.section(QLatin1Char('='), 1);
                if (line.startsWith(QStringLiteral("X=")))
                    x = value.toInt();
                else if (line.startsWith(QStringLiteral("Y=")))
                    y = value.toInt();
                else if (line.startsWith(QStringLiteral("WIDTH=")))
                    width = value.toInt();
                else if (line.startsWith(QStringLiteral("HEIGHT=")))
                    height = value.toInt();
            }
            w.geometry = QRect(x, y, width, height);
            const bool main_window =
                xdotool({QStringLiteral("getwindowname"), id}).trimmed() == QStringLiteral("Quenfield");
            main_window ? found.prepend(w) : found.append(w);
        }
        return found;
    }

    // Starts the program and waits for its window; false when it did not come up.
    bool start_program()
    {
        program.setProcessEnvironment(environment());
        program.setWorkingDirectory(work.path());
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(PELLUCAN_BINARY), QStringList());
        if (!program.waitForStarted(10000))
            return false;
        const bool shown = wait_until(
            [&] {
                const QList<window_s> w = windows();
                if (!w.isEmpty() && w.first().geometry.width() > 200)
                    main = w.first();
                return program.state() == QProcess::NotRunning || !main.id.isEmpty();
            },
            window_wait_ms);
        return shown && !main.id.isEmpty();
    }

    // A point of the main window, in screen coordinates; x < 0 counts from the right edge.
    QPoint at(int x, int y) const
    {
        const QRect& g = main.geometry;
        return QPoint(x >= 0 ? g.x() + x : g.x() + g.width() + x, g.y() + y);
    }
    // The system buttons from the right edge: 0 close, 1 maximize, 2 minimize, 3 settings.
    QPoint system_button(int n) const { return at(-16 - 30 * n, 11); }
    // The pages' area, below the title band.
    QRect page_area() const { return main.geometry.adjusted(10, 110, -10, -10); }

    // The popup the settings button opened, or an empty record.
    window_s popup()
    {
        const QList<window_s> w = windows();
        for (const window_s& candidate : w) {
            if (candidate.id != main.id && candidate.geometry.height() > 30)
                return candidate;
        }
        return window_s();
    }

    bool menu_open() { return !popup().id.isEmpty(); }

    bool program_ends() { return program.waitForFinished(exit_wait_ms); }

    QTemporaryDir work;
    QTemporaryDir runtime;
    QProcess xvfb;
    QProcess program;
    QString display;
    window_s main;
};

TEST_F(DesktopSmoke, PageFlowThenMenuExitEndsTheProgramAndItStartsAgain)
{
    ASSERT_TRUE(start_program()) << "the window did not appear";
    const QImage home = settled(page_area());
    ASSERT_FALSE(home.isNull());

    // Home -> volume page. Discovery may still run: its warning box is answered and the
    // click repeated.
    const bool on_volume_page = wait_until(
        [&] {
            if (windows().size() > 1) {
                key("Return");
                return false;
            }
            click_at(at(200, 268));
            return wait_until([&] { return grab(page_area()) != home; }, 1000) && windows().size() == 1;
        },
        window_wait_ms);
    ASSERT_TRUE(on_volume_page) << "Start did not lead away from the home page";

    // Volume page -> back home: the home page looks as it did.
    click_at(at(228, 557));
    EXPECT_TRUE(wait_until([&] { return grab(page_area()) == home; }, react_wait_ms)) << "Back did not return home";

    // Settings menu -> exit: the program ends, with no menu popping up again.
    click_at(system_button(3));
    ASSERT_TRUE(wait_until([&] { return menu_open(); }, react_wait_ms)) << "the settings menu did not open";
    const window_s menu = popup();
    click_at(QPoint(menu.geometry.x() + 40, menu.geometry.bottom() - 12));  // exit, the last entry
    const bool ended = program_ends();
    EXPECT_TRUE(ended) << "the program still runs after exit (menu shown again: " << menu_open() << ")";
    if (!ended)
        return;
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    // The single-instance lock went with the process: a second start shows its window.
    main = window_s();
    ASSERT_TRUE(start_program()) << "the second start did not show a window ("
                                 << (program.state() == QProcess::NotRunning
                                         ? "it ended with exit code " + std::to_string(program.exitCode())
                                         : std::string("still running"))
                                 << ", " << windows().size() << " windows of the program visible)";
    click_at(system_button(0));
    EXPECT_TRUE(program_ends()) << "the close button did not end the second start";
}

TEST_F(DesktopSmoke, TitleButtonsActRightAfterTheMenuWasDismissed)
{
    ASSERT_TRUE(start_program()) << "the window did not appear";

    // Dismissed with Esc: the next click on the settings button opens the menu again.
    click_at(system_button(3));
    ASSERT_TRUE(wait_until([&] { return menu_open(); }, react_wait_ms)) << "the settings menu did not open";
    key("Escape");
    ASSERT_TRUE(wait_until([&] { return !menu_open(); }, react_wait_ms)) << "Esc did not close the menu";
    click_at(system_button(3));
    EXPECT_TRUE(wait_until([&] { return menu_open(); }, react_wait_ms))
        << "the first click on the settings button after the menu closed was ignored";

    // Dismissed again: the first click on the close button ends the program.
    key("Escape");
    ASSERT_TRUE(wait_until([&] { return !menu_open(); }, react_wait_ms)) << "Esc did not close the menu";
    click_at(system_button(0));
    EXPECT_TRUE(program_ends()) << "the first click on the close button after the menu closed was ignored";
}

TEST_F(DesktopSmoke, TitleButtonLosesHoverWhenThePointerJumpsIntoThePage)
{
    ASSERT_TRUE(start_program()) << "the window did not appear";
    const QPoint deep_scan = at(263, 60);
    const QRect button_area(at(216, 25), QSize(95, 70));
    move_to(at(400, 300));
    const QImage normal = settled(button_area);
    ASSERT_FALSE(normal.isNull());

    move_to(deep_scan);
    ASSERT_TRUE(wait_until([&] { return grab(button_area) != normal; }, react_wait_ms))
        << "the button shows no hover look";
    // One jump from the button into the page: the window itself sees no further move.
    move_to(at(263, 300));
    EXPECT_TRUE(wait_until([&] { return grab(button_area) == normal; }, react_wait_ms))
        << "the button kept its hover look after the pointer left it";

    click_at(system_button(0));
    EXPECT_TRUE(program_ends());
}

}  // namespace
