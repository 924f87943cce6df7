// SPDX-License-Identifier: GPL-3.0-or-later
// The skinned window: button hit tests and drawing, mouse sequences, maximize and restore,
// dragging and resizing, the settings menu, the top-button flows and closing.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "app/app_state.h"
#include "app/language.h"
#include "skin/qskin_resize_handler.h"
#include "skin/qskin_widget.h"

namespace {

// A window that records the page operations the title-area buttons call.
class test_window_c : public QSkinWidget {
public:
    // Every page operation the window calls, in call order; tests compare the whole list, or count
    // entries when one click may add several.
    QStringList calls;

    // Recorded as "page N"; the top-button flows expect "stop" just before "page 1" or "page 2",
    // so the recorded order is the order the window called them.
    void show_page(int page_index) override { calls << QStringLiteral("page %1").arg(page_index); }
    void stop_work() override { calls << QStringLiteral("stop"); }

    using QSkinWidget::back_buffer;
    using QSkinWidget::max_button;
    using QSkinWidget::normal_size;
    using QSkinWidget::resize_handler;
    using QSkinWidget::settings_menu;
    using QSkinWidget::skin_buttons;
    using QSkinWidget::skin_layer;
    using QSkinWidget::style_dirty;
};

// Answers every message box that comes up with `answer` and remembers the texts shown.
class box_answerer_c {
public:
    // The timer polls every 10 ms for as long as the answerer lives. A modal box runs its own
    // event loop, so the timer still fires while the code under test is blocked waiting for the
    // box.
    explicit box_answerer_c(QMessageBox::StandardButton answer)
    {
        // Capturing this is sound because the timer is a member: it is destroyed with the answerer
        // and cannot fire afterwards.
        QObject::connect(&timer, &QTimer::timeout, [this, answer] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                // Hidden boxes are skipped, so a box that was already answered but not yet deleted
                // is not recorded a second time.
                if (!box || !box->isVisible())
                    continue;
                // The text is recorded before answering, so a box that comes up twice appears
                // twice and tests can count boxes.
                texts << box->text();
                // A box without the wanted standard button is rejected instead, so a test never
                // hangs on an unexpected box.
                if (QAbstractButton* button = box->button(answer))
                    button->click();
                else
                    box->reject();
            }
        });
        timer.start(10);
    }

    QStringList texts;

private:
    QTimer timer;
};

// The global position comes from mapToGlobal, so handlers that track the pointer on screen see the
// same motion as handlers using local points.
void send_mouse(QWidget* window, QEvent::Type type, const QPoint& local, Qt::MouseButton button,
                Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(local), QPointF(window->mapToGlobal(local)), button, buttons,
                      Qt::NoModifier);
    // sendEvent delivers the event synchronously. Effects applied in the handler are visible right
    // after the call, but queued or window-manager effects are not, so some tests use QTRY macros.
    QApplication::sendEvent(window, &event);
}

// A press names LeftButton both as its cause and as held.
void press(QWidget* w, const QPoint& p) { send_mouse(w, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton); }
// After a release no button is held any more, so buttons is NoButton while the cause stays
// LeftButton.
void release(QWidget* w, const QPoint& p) { send_mouse(w, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton); }
// A move never has a causing button; LeftButton in buttons marks a drag.
void move_held(QWidget* w, const QPoint& p) { send_mouse(w, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton); }
// A move with nothing held, which is how the tests produce hover looks and cursor shapes.
void hover(QWidget* w, const QPoint& p) { send_mouse(w, QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton); }
// Follows the order Qt delivers for a real double click: press, release, double-click event,
// release. The window therefore sees a full first click before the double click.
void double_click(QWidget* w, const QPoint& p)
{
    press(w, p);
    release(w, p);
    send_mouse(w, QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
    release(w, p);
}

// Where the buttons of a 640-pixel-wide window react: the tool buttons from the left edge,
// the system buttons (close, maximize, minimize, settings) from the right edge.
constexpr int window_w = 640;
constexpr int window_h = 420;
// Each point lies inside one tool button: the rects span x 10..104, 113..207 and 216..310, all at
// y 25..94, so x 50, 150 and 250 at y 50 hit buttons one, two and three.
const QPoint top_button_at[3] = {{50, 50}, {150, 50}, {250, 50}};
QPoint system_button_at(int n) { return {window_w - 1 - (1 + 30 * n + 15), 10}; }
// Right of the last tool button (x 310), below the system buttons (y 21) and inside the band (y up
// to 100), so a press here hits no button.
const QPoint band_outside_buttons{420, 60};

}  // namespace

// Each _data slot fills rows, and Qt runs the matching test once per row, with init and cleanup
// around each run.
class skin_window_test : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void button_hit_tests();
    void button_hit_tests_data();
    void system_button_draws_from_right_edge();
    void buttons_are_created_in_order();
    void press_move_release_sequences();
    void press_move_release_sequences_data();
    void top_band_ends_at_100();
    void top_band_ends_at_100_data();
    void maximize_then_restore_returns_exact_geometry();
    void maximize_then_restore_returns_exact_geometry_data();
    void edges_resize_within_minimum();
    void edges_resize_within_minimum_data();
    void edges_show_resize_cursor();
    void minimize_clears_button_looks();
    void settings_button_opens_menu_once();
    void settings_menu_lists_languages_in_reverse();
    void language_entry_stores_new_choice_once();
    void top_button_flows();
    void top_button_flows_data();
    void close_button_asks_only_while_scanning();
    void close_button_asks_only_while_scanning_data();
    void system_close_never_asks();
    void pages_are_composed_in_child_order();
    void idle_window_repaints_itself();
    void help_page_is_found_beside_the_program();
    void frame_keeps_64_pixel_corners();

private:
    // Made the current folder in initTestCase, so the relative files language.ini, Pellucan.ini
    // and help.html land in it and are deleted with it.
    QTemporaryDir work_dir;
    // A fresh window for each test, created in init and deleted in cleanup.
    test_window_c* window = nullptr;
};

void skin_window_test::initTestCase()
{
    // Three languages; the texts name their keys so that a test sees which box came up.
    QVERIFY(work_dir.isValid());
    // Relative paths below, and those opened by the code under test, resolve into the temporary
    // folder from here on.
    QVERIFY(QDir::setCurrent(work_dir.path()));
    QFile file(QStringLiteral("language.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Only English has the warning keys. Their values equal their names, so texts recorded by
    // box_answerer_c name the box directly.
    const QByteArray text = "[English]\n"
                            "menu_help=\"Help text\"\n"
                            "menu_exit=\"Exit text\"\n"
                            "startup_warning=\"startup_warning\"\n"
                            "back_warning=\"back_warning\"\n"
                            "quit_warning=\"quit_warning\"\n"
                            "language_warning=\"language_warning\"\n"
                            "[Deutsch]\n"
                            "menu_help=\"Hilfe\"\n"
                            "[Fran\xc3\xa7" "ais]\n"
                            "menu_help=\"Aide\"\n";
    // write returns the byte count, so the comparison also catches a partial write.
    QCOMPARE(file.write(text), text.size());
    file.close();
    // The tests below depend on this load succeeding, with English as the language in force.
    QCOMPARE(load_language(QStringLiteral("English"), true), 0);
    // One name for each section of the file.
    QCOMPARE(language_tables().names.size(), 3);
}

void skin_window_test::init()
{
    // init_done and scan_running are shared global state read by the window; they are set here so
    // rows that change them do not leak into later tests.
    init_done = true;
    scan_running = false;
    window = new test_window_c();
    // The size matches window_w and window_h, which the point helpers above are computed from.
    window->setGeometry(40, 50, window_w, window_h);
    window->show();
    // Mouse mapping and painting need a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

void skin_window_test::cleanup()
{
    delete window;
    window = nullptr;
    // Resets the globals again so the next test starts from a known state even if it never calls
    // init.
    init_done = false;
    scan_running = false;
}

void skin_window_test::button_hit_tests_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<bool>("hit");
    // In an 800-pixel window (right edge 799) the close button reacts for x 769..798 and
    // y 1..21; the first tool button for x 10..104 and y 25..94.
    const struct {
        const char* name;
        int button;
        QPoint point;
        bool hit;
    } cases[] = {
        {"close left edge", 3, {769, 1}, true},   {"close right edge", 3, {798, 21}, true},
        {"close left of it", 3, {768, 10}, false}, {"close window edge", 3, {799, 10}, false},
        {"close above", 3, {780, 0}, false},       {"close below", 3, {780, 22}, false},
        {"top1 top left", 0, {10, 25}, true},      {"top1 bottom right", 0, {104, 94}, true},
        {"top1 left of it", 0, {9, 50}, false},    {"top1 right of it", 0, {105, 50}, false},
        {"top1 above", 0, {50, 24}, false},        {"top1 below", 0, {50, 95}, false},
        {"top2 left edge", 1, {113, 25}, true},    {"top3 right edge", 2, {310, 94}, true},
        {"settings", 6, {800 - 1 - 91, 1}, true},  {"settings outer", 6, {800 - 1 - 121, 1}, false},
    };
    for (const auto& c : cases)
        QTest::newRow(c.name) << c.button << c.point << c.hit;
}

void skin_window_test::button_hit_tests()
{
    QFETCH(int, button);
    QFETCH(QPoint, point);
    QFETCH(bool, hit);
    // hit_test is handed an 800 x 600 frame rather than the window's real size, so the numbers in
    // the rows follow that frame.
    QCOMPARE(window->skin_buttons.at(button)->hit_test(point, QRect(0, 0, 800, 600)), hit);
}

void skin_window_test::system_button_draws_from_right_edge()
{
    // A 30 x 21 red image drawn by a button at (1, 1) from the right edge of an 800-pixel
    // window covers x 769..798, y 1..21.
    const QString image_path = work_dir.filePath(QStringLiteral("red.png"));
    QImage red(30, 21, QImage::Format_ARGB32);
    red.fill(Qt::red);
    QVERIFY(red.save(image_path));
    // A standalone button outside any window, so only its own drawing reaches the canvas.
    system_button_c<QSkinWidget> button;
    // The same red image is passed for all three image slots, so whatever look is drawn, its
    // pixels are red.
    button.setup(image_path, image_path, image_path, QRect(1, 1, 30, 21), QString());

    // Only 40 rows are needed; draw still receives the full 800 x 600 frame, so positions are
    // measured from x 799.
    QImage canvas(800, 40, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    button.draw(painter, QRect(0, 0, 800, 600));
    painter.end();
    QCOMPARE(canvas.pixelColor(769, 1), QColor(Qt::red));
    QCOMPARE(canvas.pixelColor(798, 21), QColor(Qt::red));
    // Each of the four checks tests one pixel just past one side of the span, proving the image is
    // neither shifted nor stretched.
    QCOMPARE(qAlpha(canvas.pixel(768, 1)), 0);
    QCOMPARE(qAlpha(canvas.pixel(799, 1)), 0);
    QCOMPARE(qAlpha(canvas.pixel(780, 0)), 0);
    QCOMPARE(qAlpha(canvas.pixel(780, 22)), 0);
}

void skin_window_test::buttons_are_created_in_order()
{
    // Three tool buttons, then close, maximize, minimize, settings; the fifth is max_button.
    QCOMPARE(window->skin_buttons.size(), 7);
    // The maximize button is the fifth entry, the second system button.
    QCOMPARE(window->skin_buttons.at(4), static_cast<button_c<QSkinWidget>*>(window->max_button));
    // The tool buttons are 95 wide and start 103 apart; the system buttons are 30 wide and
    // adjacent, with x measured from the right edge.
    const QRect rects[7] = {{10, 25, 95, 70}, {113, 25, 95, 70}, {216, 25, 95, 70}, {1, 1, 30, 21},
                            {31, 1, 30, 21},  {61, 1, 30, 21},   {91, 1, 30, 21}};
    for (int i = 0; i < 7; ++i) {
        QCOMPARE(window->skin_buttons.at(i)->rect, rects[i]);
        // State 0 is the look before any mouse input; later tests read 1 after a hover and 2 while
        // pressed.
        QCOMPARE(window->skin_buttons.at(i)->state, 0);
        QVERIFY(window->skin_buttons.at(i)->name.isEmpty());
    }
}

void skin_window_test::press_move_release_sequences_data()
{
    // Steps: p = press, m = move with the button held, h = move without buttons, r = release.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QList<QPoint>>("points");
    QTest::addColumn<int>("actions");
    const QPoint on = top_button_at[0];
    const QPoint content{300, 300};
    QTest::newRow("press and release on the button") << "pr" << QList<QPoint>{on, on} << 1;
    QTest::newRow("hover, press, release") << "hpr" << QList<QPoint>{on, on, on} << 1;
    // An action needs press and release on the button; pressing elsewhere and arriving later gives
    // nothing.
    QTest::newRow("press elsewhere, move onto it, release") << "pmr" << QList<QPoint>{content, on, on} << 0;
    // Leaving the button while held cancels the click even if the release lands back on it.
    QTest::newRow("press, leave, come back, release")
        << "pmmr" << QList<QPoint>{on, content, on, on} << 0;
    QTest::newRow("press on it, release elsewhere") << "pmr" << QList<QPoint>{on, content, content} << 0;
    QTest::newRow("two clicks") << "prpr" << QList<QPoint>{on, on, on, on} << 2;
}

void skin_window_test::press_move_release_sequences()
{
    QFETCH(QString, steps);
    QFETCH(QList<QPoint>, points);
    QFETCH(int, actions);
    // Step i uses point i, so each steps string must be as long as its point list.
    for (qsizetype i = 0; i < steps.size(); ++i) {
        switch (steps.at(i).toLatin1()) {
        case 'p': press(window, points.at(i)); break;
        case 'm': move_held(window, points.at(i)); break;
        case 'h': hover(window, points.at(i)); break;
        case 'r': release(window, points.at(i)); break;
        }
    }
    // Every counted click calls both stop and page 1, so both counts equal the number of completed
    // clicks.
    QCOMPARE(window->calls.count(QStringLiteral("page 1")), actions);
    QCOMPARE(window->calls.count(QStringLiteral("stop")), actions);
    // Each release over the button leaves it in its hover look.
    const int expected_state = steps.endsWith(QLatin1Char('r')) && points.last() == top_button_at[0] ? 1 : 0;
    QCOMPARE(window->skin_buttons.at(0)->state, expected_state);
}

void skin_window_test::top_band_ends_at_100_data()
{
    QTest::addColumn<int>("y");
    QTest::addColumn<bool>("moves");
    QTest::newRow("y 100 is the band") << 100 << true;
    QTest::newRow("y 101 is content") << 101 << false;
    QTest::newRow("y 60 outside buttons") << 60 << true;
}

void skin_window_test::top_band_ends_at_100()
{
    QFETCH(int, y);
    QFETCH(bool, moves);
    const QPoint start_pos = window->pos();
    const QPoint at(band_outside_buttons.x(), y);
    press(window, at);
    // The resize handler decides at the press whether the drag moves the window; only presses in
    // the band enable it.
    QCOMPARE(window->resize_handler->isMovingEnabled(), moves);
    move_held(window, at + QPoint(30, 20));
    release(window, at + QPoint(30, 20));
    // QTRY because the window system may apply the move later. A band drag moves the window by
    // exactly the pointer's offset.
    QTRY_COMPARE(window->pos(), moves ? start_pos + QPoint(30, 20) : start_pos);
    QCOMPARE(window->size(), QSize(window_w, window_h));
    QVERIFY(window->calls.isEmpty());
}

void skin_window_test::maximize_then_restore_returns_exact_geometry_data()
{
    QTest::addColumn<bool>("by_double_click");
    QTest::newRow("double click on the band") << true;
    QTest::newRow("maximize button") << false;
}

void skin_window_test::maximize_then_restore_returns_exact_geometry()
{
    QFETCH(bool, by_double_click);
    const QRect before = window->geometry();
    const QRect available = window->screen()->availableGeometry();
    // If the window already filled the available area, maximizing could not be told apart from
    // doing nothing.
    QVERIFY(available != before);

    const auto toggle = [&] {
        if (by_double_click) {
            double_click(window, band_outside_buttons);
        } else {
            // width - 1 - 46 is the middle of the maximize button, the same point as
            // system_button_at(1).
            const QPoint max_at(window->width() - 1 - 46, 10);
            press(window, max_at);
            release(window, max_at);
        }
    };

    toggle();
    QTRY_COMPARE(window->geometry(), available);
    QVERIFY(!window->normal_size);
    // The maximize button swaps its action to restore, so the same button toggles.
    QVERIFY(window->max_button->action == &QSkinWidget::on_click_restore);

    toggle();
    // Restoring must give back the exact rect from before, not a recomputed one.
    QTRY_COMPARE(window->geometry(), before);
    QVERIFY(window->normal_size);
    QVERIFY(window->max_button->action == &QSkinWidget::on_click_maximize);

    // Double clicks on a button or below the band change nothing.
    double_click(window, top_button_at[1]);
    double_click(window, QPoint(band_outside_buttons.x(), 101));
    QCOMPARE(window->geometry(), before);
    QVERIFY(window->normal_size);
}

void skin_window_test::edges_resize_within_minimum_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QPoint>("drag");
    // Holds differences, not a rect: x, y, width and height changes added to the geometry before.
    QTest::addColumn<QRect>("expected");  // relative to the geometry before: dx, dy, dw, dh
    // r and b are the second-to-last column and row, inside the right and bottom edge zones.
    const int r = window_w - 2;
    const int b = window_h - 2;
    QTest::newRow("right edge") << QPoint(r, 200) << QPoint(40, 0) << QRect(0, 0, 40, 0);
    QTest::newRow("bottom edge") << QPoint(300, b) << QPoint(0, 30) << QRect(0, 0, 0, 30);
    QTest::newRow("left edge") << QPoint(1, 200) << QPoint(-25, 0) << QRect(-25, 0, 25, 0);
    QTest::newRow("top edge") << QPoint(300, 1) << QPoint(0, -15) << QRect(0, -15, 0, 15);
    QTest::newRow("bottom left corner") << QPoint(1, b) << QPoint(-30, 20) << QRect(-30, 0, 30, 20);
    QTest::newRow("top right corner") << QPoint(r, 1) << QPoint(10, -10) << QRect(0, -10, 10, 10);
    // The minimum (600 x 400) stops the left edge; the right edge stays where it was.
    QTest::newRow("left edge past the minimum") << QPoint(1, 200) << QPoint(100, 0) << QRect(40, 0, -40, 0);
    QTest::newRow("content does not resize") << QPoint(300, 200) << QPoint(40, 40) << QRect(0, 0, 0, 0);
}

void skin_window_test::edges_resize_within_minimum()
{
    QFETCH(QPoint, at);
    QFETCH(QPoint, drag);
    QFETCH(QRect, expected);
    // Set here and not in init so only this test limits the size; 600 x 400 is just below the
    // start size.
    window->setMinimumSize(600, 400);
    const QRect before = window->geometry();
    press(window, at);
    move_held(window, at + drag);
    release(window, at + drag);
    // Adds each difference from the row to the geometry before the drag.
    const QRect wanted(before.x() + expected.x(), before.y() + expected.y(), before.width() + expected.width(),
                       before.height() + expected.height());
    QTRY_COMPARE(window->geometry(), wanted);
    QVERIFY(window->calls.isEmpty());
}

void skin_window_test::edges_show_resize_cursor()
{
    const struct {
        QPoint at;
        Qt::CursorShape shape;
    } cases[] = {
        {{window_w - 2, 200}, Qt::SizeHorCursor}, {{300, 200}, Qt::ArrowCursor},
        {{1, 200}, Qt::SizeHorCursor},            {{300, window_h - 1}, Qt::SizeVerCursor},
        {{1, 1}, Qt::SizeFDiagCursor},            {{window_w - 1, window_h - 1}, Qt::SizeFDiagCursor},
        {{1, window_h - 2}, Qt::SizeBDiagCursor}, {{300, 60}, Qt::ArrowCursor},
    };
    for (const auto& c : cases) {
        hover(window, c.at);
        // The resize shape is set on the native window, which is why it is read from windowHandle.
        QCOMPARE(window->windowHandle()->cursor().shape(), c.shape);
        // The widget's own cursor stays as it was, so the pages never inherit a resize shape.
        QCOMPARE(window->cursor().shape(), Qt::ArrowCursor);
    }
}

void skin_window_test::minimize_clears_button_looks()
{
    hover(window, top_button_at[2]);
    // Press only, with no release, so the close button shows its pressed look but never fires.
    press(window, system_button_at(0));
    QCOMPARE(window->skin_buttons.at(2)->state, 1);
    QCOMPARE(window->skin_buttons.at(3)->state, 2);
    // Calling on_click_minimize must drop every hover and pressed look, including ones set by the
    // mouse just before.
    window->on_click_minimize();
    for (const auto* button : std::as_const(window->skin_buttons))
        QCOMPARE(button->state, 0);
}

void skin_window_test::settings_button_opens_menu_once()
{
    // The release over the button reaches the window twice (the resize handler passes it
    // on); the menu opens once, and after it closes no button keeps the pressed look.
    int opened = 0;
    QTimer closer;
    // Closing any active popup ends the menu's own event loop, so the release below can return.
    // Each popup seen adds one, so a second opening would show as 2.
    QObject::connect(&closer, &QTimer::timeout, [&opened] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            ++opened;
            popup->close();
        }
    });
    closer.start(10);
    press(window, system_button_at(3));
    release(window, system_button_at(3));
    // Gives the closer time to run and a second menu, if any, time to appear.
    QTest::qWait(100);
    QCOMPARE(opened, 1);
    QVERIFY(window->calls.isEmpty());
    for (const auto* button : std::as_const(window->skin_buttons))
        QVERIFY(button->state != 2);
}

void skin_window_test::settings_menu_lists_languages_in_reverse()
{
    // language.ini holds English, Deutsch, Français in this order.
    const QList<QAction*> entries = window->settings_menu->actions();
    // Language submenu, two checkable settings, separator, help, separator, exit.
    QCOMPARE(entries.size(), 7);
    QVERIFY(entries.at(0)->menu());
    QCOMPARE(entries.at(0)->text(), QStringLiteral("Language"));
    // Naming deep-scan files from their contents, and a deep scan of free space only:
    // settings, off unless chosen.
    for (int i : {1, 2}) {
        QVERIFY(entries.at(i)->isCheckable());
        QVERIFY(!entries.at(i)->isChecked());
    }
    QVERIFY(entries.at(3)->isSeparator());
    QCOMPARE(entries.at(4)->text(), QStringLiteral("Help text"));
    QVERIFY(entries.at(5)->isSeparator());
    QCOMPARE(entries.at(6)->text(), QStringLiteral("Exit text"));

    const QList<QAction*> languages = entries.at(0)->menu()->actions();
    QStringList names;
    QList<int> data;
    for (const QAction* action : languages) {
        names << action->text();
        // The data of each entry is the language's index in the table: Français, the third
        // section, carries 2.
        data << action->data().toInt();
        QVERIFY(!action->isCheckable());
    }
    QCOMPARE(names, (QStringList{QStringLiteral("Fran\u00e7ais"), QStringLiteral("Deutsch"), QStringLiteral("English")}));
    QCOMPARE(data, (QList<int>{2, 1, 0}));
}

void skin_window_test::language_entry_stores_new_choice_once()
{
    // The submenu lists languages in reverse file order, so index 1 is Deutsch and index 2 is
    // English.
    const QList<QAction*> languages = window->settings_menu->actions().at(0)->menu()->actions();
    QAction* deutsch = languages.at(1);
    QAction* english = languages.at(2);
    {
        // The language in force: nothing is stored, nothing is shown.
        box_answerer_c answerer(QMessageBox::Ok);
        english->trigger();
        // Nothing is expected to appear, so the test just waits a moment for a box that should not
        // come.
        QTest::qWait(50);
        QVERIFY(answerer.texts.isEmpty());
        // Choosing the language in force writes no settings file at all.
        QVERIFY(!QFile::exists(QStringLiteral("Pellucan.ini")));
    }
    {
        box_answerer_c answerer(QMessageBox::Ok);
        deutsch->trigger();
        // Compared right after trigger, so the box has already been shown and answered before
        // trigger returns.
        QCOMPARE(answerer.texts, QStringList{QStringLiteral("language_warning")});
        // The index changes at once, while the loaded texts, checked below, do not.
        QCOMPARE(language_tables().index, 1);
        QSettings stored(QStringLiteral("Pellucan.ini"), QSettings::IniFormat);
        QCOMPARE(stored.value(QStringLiteral("language")).toString(), QStringLiteral("Deutsch"));
        // Choosing it again does nothing more.
        deutsch->trigger();
        QTest::qWait(50);
        QCOMPARE(answerer.texts.size(), 1);
        // The texts stay those of the start.
        QCOMPARE(text_of("menu_help"), QStringLiteral("Help text"));
    }
    // Restores the global choice and removes the file so later tests and reruns see English in
    // force again.
    language_tables().index = 0;
    QFile::remove(QStringLiteral("Pellucan.ini"));
}

void skin_window_test::top_button_flows_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<bool>("scanning");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("deep_before");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("deep_after");
    const int yes = QMessageBox::Yes;
    const int no = QMessageBox::No;
    // An empty text means no box is expected.
    const QString none;
    const QStringList to_volumes{QStringLiteral("stop"), QStringLiteral("page 1")};
    const QStringList to_drives{QStringLiteral("stop"), QStringLiteral("page 2")};
    // Before start-up ends every top button only warns: no calls, and the deep flag keeps its old
    // value.
    QTest::newRow("deep scan before start-up ends") << 3 << false << false << yes << false
                                                    << "startup_warning" << QStringList() << false;
    QTest::newRow("normal scan before start-up ends") << 1 << false << true << yes << true
                                                      << "startup_warning" << QStringList() << true;
    QTest::newRow("deep scan") << 3 << true << false << yes << false << none << to_volumes << true;
    // Button 1 clears the deep flag, button 3 sets it, and button 2 leaves it and goes to page 2.
    QTest::newRow("normal scan resets the mode") << 1 << true << false << yes << true << none << to_volumes << false;
    QTest::newRow("partition tool keeps the mode") << 2 << true << false << yes << true << none << to_drives << true;
    // With a scan running the back warning comes first; No cancels everything, Yes runs the normal
    // flow.
    QTest::newRow("scan running, No") << 1 << true << true << no << true << "back_warning" << QStringList() << true;
    QTest::newRow("scan running, No, partition") << 2 << true << true << no << false << "back_warning"
                                                 << QStringList() << false;
    QTest::newRow("scan running, Yes") << 3 << true << true << yes << false << "back_warning" << to_volumes << true;
}

void skin_window_test::top_button_flows()
{
    QFETCH(int, button);
    QFETCH(bool, ready);
    QFETCH(bool, scanning);
    QFETCH(int, answer);
    QFETCH(bool, deep_before);
    QFETCH(QString, box);
    QFETCH(QStringList, calls);
    QFETCH(bool, deep_after);
    init_done = ready;
    scan_running = scanning;
    window->scan_mode_deep = deep_before;
    // Every box in the row is answered with the same answer.
    box_answerer_c answerer(static_cast<QMessageBox::StandardButton>(answer));
    // Buttons in the rows are numbered from 1.
    const QPoint at = top_button_at[button - 1];
    press(window, at);
    release(window, at);
    QCOMPARE(answerer.texts, box.isEmpty() ? QStringList() : QStringList{box});
    QCOMPARE(window->calls, calls);
    QCOMPARE(window->scan_mode_deep, deep_after);
    // None of these flows closes the window.
    QVERIFY(window->isVisible());
}

void skin_window_test::close_button_asks_only_while_scanning_data()
{
    QTest::addColumn<bool>("scanning");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("closed");
    QTest::newRow("no scan") << false << int(QMessageBox::No) << false << true;
    QTest::newRow("scan, No") << true << int(QMessageBox::No) << true << false;
    QTest::newRow("scan, Yes") << true << int(QMessageBox::Yes) << true << true;
}

void skin_window_test::close_button_asks_only_while_scanning()
{
    QFETCH(bool, scanning);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, closed);
    scan_running = scanning;
    // aboutToClose counts real closes; visibility alone would miss a close that emits nothing.
    QSignalSpy about_to_close(window, &QSkinWidget::aboutToClose);
    box_answerer_c answerer(static_cast<QMessageBox::StandardButton>(answer));
    // The close button is the first system button from the right.
    press(window, system_button_at(0));
    release(window, system_button_at(0));
    QCOMPARE(answerer.texts, asked ? QStringList{QStringLiteral("quit_warning")} : QStringList());
    // Answering No while scanning keeps the window open.
    QCOMPARE(window->isVisible(), !closed);
    QCOMPARE(about_to_close.size(), closed ? 1 : 0);
    QVERIFY(window->calls.isEmpty());
}

void skin_window_test::system_close_never_asks()
{
    // A close that does not come through the close button or the exit entry asks nothing.
    scan_running = true;
    box_answerer_c answerer(QMessageBox::No);
    QSignalSpy about_to_close(window, &QSkinWidget::aboutToClose);
    // close returns true when the close was accepted.
    QVERIFY(window->close());
    QVERIFY(answerer.texts.isEmpty());
    QCOMPARE(about_to_close.size(), 1);
}

void skin_window_test::pages_are_composed_in_child_order()
{
    // Two named pages in one place and an unnamed widget beside them.
    const auto make_child = [this](const char* name, const QColor& colour, const QRect& geometry) {
        // Children get their colour through the Window palette role, which is what the composed
        // image shows for them.
        auto* child = new QWidget(window);
        child->setObjectName(QLatin1String(name));
        QPalette palette = child->palette();
        palette.setColor(QPalette::Window, colour);
        child->setPalette(palette);
        child->setGeometry(geometry);
        return child;
    };
    const QRect page_rect(20, 120, 200, 150);
    QWidget* red = make_child("red_page", Qt::red, page_rect);
    QWidget* blue = make_child("blue_page", Qt::blue, page_rect);
    // The unnamed child covers x 300..349 and y 200..249, where the point (320, 220) is checked.
    make_child("", Qt::green, QRect(300, 200, 50, 50))->show();
    red->show();
    blue->hide();

    const auto pixel = [this](const QPoint& p) {
        // The back buffer is in device pixels, so the logical point is scaled by its ratio.
        return window->back_buffer.toImage().pixelColor(p * window->back_buffer.devicePixelRatio());
    };
    // The page raised last is drawn over the others, even when it is hidden.
    blue->raise();
    window->repaint();
    QCOMPARE(pixel(QPoint(100, 200)), QColor(Qt::blue));
    red->raise();
    window->repaint();
    QCOMPARE(pixel(QPoint(100, 200)), QColor(Qt::red));
    // A child without an object name is not part of the composed image.
    QCOMPARE(pixel(QPoint(320, 220)).alpha(), 0);

    // The skin is rebuilt once after a resize and the first image already shows the pages.
    window->resize(window_w + 20, window_h + 10);
    // QTRY because the resize may reach the window later; the resize marks the skin for a rebuild.
    QTRY_VERIFY(window->style_dirty);
    window->repaint();
    // The repaint does the rebuild and clears the flag.
    QVERIFY(!window->style_dirty);
    // The buffer follows the new size in device pixels, and the page is drawn in the same paint.
    QCOMPARE(window->back_buffer.size(), QSize(window_w + 20, window_h + 10) * window->back_buffer.devicePixelRatio());
    QCOMPARE(pixel(QPoint(100, 200)), QColor(Qt::red));
}

void skin_window_test::idle_window_repaints_itself()
{
    // The composed image follows the pages without any event: the window repaints itself.
    class paint_counter_c : public QObject {
    public:
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    } counter;
    // Lets start-up painting settle before counting.
    QTest::qWait(50);
    window->installEventFilter(&counter);
    // At least three paints arrive with no input events, so the window schedules its own repaints.
    QTRY_VERIFY(counter.paints >= 3);
    window->removeEventFilter(&counter);
}

void skin_window_test::help_page_is_found_beside_the_program()
{
    // The test runs in a folder of its own; the build puts no help page beside the test.
    QVERIFY(QSkinWidget::help_page_path().isEmpty());
    QFile page(QStringLiteral("help.html"));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.close();
    // Once a help.html exists in the current folder, its absolute path is returned.
    QCOMPARE(QSkinWidget::help_page_path(), QDir::current().absoluteFilePath(QStringLiteral("help.html")));
    QVERIFY(page.remove());
}

void skin_window_test::frame_keeps_64_pixel_corners()
{
    const QImage top(QStringLiteral(":/images/system/so.png"));
    // The frame images are always compiled in: missing ones are a broken resource build.
    QVERIFY2(!top.isNull() && top.width() > 128, "the compiled-in frame images are missing");
    const QImage source = top.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Without a title only the logo (at 120 pixels from the right edge, from y 24 down) is
    // drawn over the strip: the left corner is compared whole, the right one above the logo.
    window->setWindowTitle(QString());
    // Two widths show that stretching changes only the middle, while both 64-pixel corners are
    // copied unchanged.
    for (const int width : {window_w, window_w + 333}) {
        window->resize(width, window_h);
        // Rebuilds the skin layer at once, without waiting for a paint.
        window->updateStyle();
        const QImage skin = window->skin_layer.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(skin.width(), width);
        for (int y = 0; y < source.height(); ++y) {
            for (int x = 0; x < 64; ++x) {
                QCOMPARE(skin.pixel(x, y), source.pixel(x, y));
                // Rows from 24 down on the right are covered by the logo, so only the rows above
                // it are compared.
                if (y < 24)
                    QCOMPARE(skin.pixel(width - 64 + x, y), source.pixel(source.width() - 64 + x, y));
            }
        }
    }
}

// Creates the application object and runs every private slot in declaration order.
QTEST_MAIN(skin_window_test)
#include "skin_window_test.moc"
