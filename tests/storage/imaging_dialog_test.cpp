// SPDX-License-Identifier: GPL-3.0-or-later
// The image dialog of the drive and volume pages: the map bar, a run on a failing source
// to its end and the offer to scan the image, and an output it refuses.
#include "app/language.h"
#include "platform/source_io.h"
#include "storage/imaging_dialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

// Qt Test runs these private slots in declaration order, after initTestCase has loaded the English
// language file; the refusal text searched for in the last slot comes from that file.
class imaging_dialog_test : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(load_language_file(language_tables(), QStringLiteral(PELLUCAN_SOURCE_DIR "/resources/language.ini"),
                                   QStringLiteral("English"), true) == 0);
    }
    void bar_columns_show_the_worst_state_of_their_bytes();
    void run_on_a_failing_source_ends_with_the_offer_to_scan();
    void refused_output_is_said_and_nothing_runs();
};

// The 1000-byte map splits into 10 columns of 100 bytes each. Finished counts as 0, bytes never
// set as 1 and a bad sector as 2, and the worst state inside a column wins. Column 1 holds the
// single bad byte at 100. Column 7 covers 700 to 799, of which only 700 to 749 are finished, so it
// shows 1. An empty map shows every column as unread, and asking for no columns gives an empty
// vector.
void imaging_dialog_test::bar_columns_show_the_worst_state_of_their_bytes()
{
    formats::rescue_map_c map(1000);
    map.set(0, 500, formats::area_status_e::finished);
    map.set(100, 1, formats::area_status_e::bad_sector);  // one byte still marks its column
    map.set(500, 250, formats::area_status_e::finished);
    const std::vector<uint8_t> c = rescue_map_bar_c::columns(map, 10);
    const std::vector<uint8_t> expected = {0, 2, 0, 0, 0, 0, 0, 1, 1, 1};
    QCOMPARE(c, expected);
    QCOMPARE(rescue_map_bar_c::columns(formats::rescue_map_c(), 3), std::vector<uint8_t>(3, 1));
    QVERIFY(rescue_map_bar_c::columns(map, 0).empty());
}

// A 3 MiB source has a failing range at the start of its second MiB and a slowed first MiB. The
// 300 ms delay keeps the copy running long enough for the checks that follow start().
void imaging_dialog_test::run_on_a_failing_source_ends_with_the_offer_to_scan()
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.img"));
    {
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write(QByteArray(3 << 20, 'x')) == 3 << 20);
    }
    platform::fault_plan_s plan;
    plan.failing = {{1 << 20, (1 << 20) + 1024}};
    plan.slow = {{0, 1 << 20}};
    plan.slow_delay = std::chrono::milliseconds(300);  // long enough to see the run going
    QCOMPARE(platform::install_fault_plan(source.toStdString(), plan), 0);

    const QString out = dir.filePath(QStringLiteral("out.img"));
    imaging_dialog_c dialog(source, QStringLiteral("test volume"), out, out + QStringLiteral(".map"));
    QString scanned;
    dialog.on_scan = [&](const QString& image) { scanned = image; };
    QVERIFY(dialog.start());
    dialog.show();
    QVERIFY(dialog.running());
    QVERIFY(!dialog.scan_button()->isEnabled());
    QElapsedTimer clock;
    clock.start();
    // The Scan button is enabled only once the run has ended. Polling with qWait keeps the event
    // loop turning so the dialog can finish, and gives up after 60 seconds.
    while (!dialog.scan_button()->isEnabled() && clock.elapsed() < 60000)
        QTest::qWait(50);
    QVERIFY(dialog.scan_button()->isEnabled());
    QVERIFY(!dialog.running());
    // The saved map: the failed sectors in the middle third, the rest read.
    QFile saved(out + QStringLiteral(".map"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    formats::rescue_map_c map;
    std::string error;
    QCOMPARE(formats::parse_rescue_map(std::string_view(text.constData(), size_t(text.size())), &map, &error), 0);
    // Three columns of 1 MiB each: only the middle one holds the failed bytes.
    const std::vector<uint8_t> columns = rescue_map_bar_c::columns(map, 3);
    QCOMPARE(columns, (std::vector<uint8_t>{0, 2, 0}));
    // Clicking Scan hands the output image path, not the source, to on_scan.
    QTest::mouseClick(dialog.scan_button(), Qt::LeftButton);
    QCOMPARE(scanned, out);
    platform::remove_fault_plans();
}

// The output path is the source itself, so start() refuses before anything runs and says so in one
// of the dialog's labels.
void imaging_dialog_test::refused_output_is_said_and_nothing_runs()
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.img"));
    QFile f(source);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    imaging_dialog_c dialog(source, source, source, dir.filePath(QStringLiteral("x.map")));
    QVERIFY(!dialog.start());
    QVERIFY(!dialog.running());
    bool said = false;
    for (QLabel* label : dialog.findChildren<QLabel*>())
        said = said || label->text().contains(QStringLiteral("device being imaged"));
    QVERIFY(said);
    QVERIFY(!dialog.scan_button()->isEnabled());
}

QTEST_MAIN(imaging_dialog_test)
#include "imaging_dialog_test.moc"
