// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's page flow on the offscreen platform, before and after discovery.
#include "app/app_state.h"
#include "app/home_window.h"
#include "app/init_thread.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "engines/disk/sector_access.h"
#include "partition/partition_window.h"
#include "platform/devices.h"
#include "results/recovery_window.h"
#include "storage/drive_list.h"
#include "storage/drive_window.h"
#include "storage/volume_list.h"
#include "storage/volume_window.h"
#include "tests/app/box_answer.h"

#include <QDir>
#include <QFile>
#include <QListView>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The slots run in declaration order and share one window and the global flags init_done and
// scan_running. Each test starts from the page and state the previous one left, so reordering them
// changes what they check.
class main_window_test : public QObject {
    Q_OBJECT

private:
    // Temporary folder that serves as the working folder and holds the settings and language file
    // for the whole run.
    QTemporaryDir dir;
    // The working folder before the run, restored in cleanupTestCase.
    QString old_cwd;
    // Owned here so that cleanupTestCase destroys the window before the old working folder is
    // restored.
    std::unique_ptr<main_window_c> window;
    // Kept as members rather than locals, so the addresses handed to the pages outlive the test
    // that hands them over.
    QList<volume_item_s> volumes;
    QList<drive_item_s> drives;

    // Requires that current_page() names the expected page and that it is the only one of the five
    // visible. A page left showing beneath another fails.
    void check_page(QWidget* expected)
    {
        QCOMPARE(window->current_page(), expected);
        const QList<QWidget*> pages{window->home_page, window->volume_page, window->drive_page,
                                    window->partition_page, window->recovery_page};
        for (QWidget* page : pages)
            QCOMPARE(page->isVisible(), page == expected);
    }

    // Row 0 of both lists is the header row, so row 1 is the first real entry.
    static void select_row(QListView* view, int row) { view->setCurrentIndex(view->model()->index(row, 0)); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        old_cwd = QDir::currentPath();
        // Switched before language.ini is written and load_settings runs, so both use the
        // temporary folder.
        QVERIFY(QDir::setCurrent(dir.path()));
        // Sends QSettings' user-scope native files into the temporary folder, away from the real
        // user configuration.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath(QStringLiteral("config")));
        QFile language(dir.filePath(QStringLiteral("language.ini")));
        QVERIFY(language.open(QIODevice::WriteOnly));
        // Only these keys are given; the message boxes below are compared against exactly these
        // texts.
        language.write("[English]\nstartup_warning=\"Still starting\"\nback_warning=\"Leave the scan?\"\n"
                       "main_warning1=\"Pick a drive\"\nmain_warning2=\"Pick a volume\"\n"
                       "scan_nosel_warning=\"Nothing selected\"\n");
        language.close();
        load_settings();

        // Discovery leaves the machine's disks out: no disks, no volumes.
        platform::roots_s roots;
        // Set before the window exists, so the discovery run in discovery_ends_with_init_finished
        // finds no machine disks and only images the tests attach appear.
        roots.machine_disks = false;
        platform::set_roots(roots);

        window = std::make_unique<main_window_c>();
        window->show();
        // Waiting for exposure makes isVisible() meaningful for check_page.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanupTestCase()
    {
        window.reset();
        QDir::setCurrent(old_cwd);
    }

    void starts_on_the_home_page()
    {
        check_page(window->home_page);
        // Five pages share the layout, and each is checked to fill cell (0,0) with a span of one.
        // Pages overlap, and only their visibility decides what is shown.
        QCOMPARE(window->gridLayout->count(), 5);
        QCOMPARE(window->minimumSize(), QSize(800, 600));
        QVERIFY(window->sizePolicy().hasHeightForWidth());
        // Every page sits in the one cell of the grid.
        for (int i = 0; i < window->gridLayout->count(); ++i) {
            int row = -1, column = -1, rows = 0, columns = 0;
            window->gridLayout->getItemPosition(i, &row, &column, &rows, &columns);
            QCOMPARE(QList<int>({row, column, rows, columns}), QList<int>({0, 0, 1, 1}));
        }
    }

    void home_buttons_before_discovery_warn_and_stay()
    {
        // Discovery has not run yet. Both buttons must warn with the window as parent and leave
        // the home page shown.
        QVERIFY(!init_done);
        for (QPushButton* button : {window->home_page->btn_start, window->home_page->btn_resume}) {
            const auto seen = answer_next_box(box_answer_e::click_ok);
            button->click();
            QVERIFY(seen->seen);
            QCOMPARE(seen->title, QStringLiteral("Pellucan"));
            QCOMPARE(seen->text, QStringLiteral("Still starting"));
            QVERIFY(seen->has_parent);
            check_page(window->home_page);
        }
    }

    void discovery_ends_with_init_finished()
    {
        init_c worker;
        connect(&worker, &init_c::init_finished, window.get(), &main_window_c::on_init_finished);
        QSignalSpy finished(&worker, &init_c::init_finished);
        worker.start(QThread::InheritPriority);
        // The spy records from its construction. If the signal arrives before wait() begins,
        // wait() times out looking for another one, so a count of 1 is accepted as well.
        QVERIFY(finished.wait(20000) || finished.count() == 1);
        QVERIFY(worker.wait(20000));
        QVERIFY(init_done);
        // The queued slot has handed the lists to the pages: the header rows are shown.
        QTRY_VERIFY(window->volume_page->lv_volumes->model() != nullptr);
        // Row counts equal the list sizes, header row included.
        QCOMPARE(window->volume_page->lv_volumes->model()->rowCount(), volume_list().size());
        QCOMPARE(window->drive_page->lv_drives->model()->rowCount(), drive_list().size());
        check_page(window->home_page);
    }

    void home_start_after_discovery_and_back()
    {
        window->home_page->btn_start->click();
        check_page(window->volume_page);
        window->volume_page->btn_back->click();
        check_page(window->home_page);
    }

    void home_resume_without_a_file_stays_home()
    {
        // The scan-file dialog is cancelled.
        bool asked = false;
        // Replaces the file dialog with a function that records the call and returns an empty
        // path, the same as a cancel.
        window->recovery_page->ask_open_file = [&asked](QWidget*, const QString&, const QString&, const QString&) {
            asked = true;
            return QString();
        };
        window->home_page->btn_resume->click();
        check_page(window->home_page);
        // The dialog is expected only when choose_engine_kind finds an engine for an empty volume
        // item with true; either way the home page stays.
        QCOMPARE(asked, choose_engine_kind(volume_item_s(), true) != nullptr);
    }

    void volume_scan_paths()
    {
        window->show_page(PAGE_VOLUME);
        volume_item_s header;
        volume_item_s fat;
        fat.device_path = QStringLiteral("/dev/fake1");
        fat.volume_name = fat.device_path;
        fat.root_path = fat.device_path;
        fat.file_system = QStringLiteral("EXT4");  // no quick engine reads it
        // Row 0 is a default item acting as the header; row 1 is the fake device.
        volumes = {header, fat};
        window->volume_page->set_volume_list(&volumes);

        // No row: the page warns itself and nothing else happens.
        auto seen = answer_next_box(box_answer_e::click_ok);
        // No index has been set yet, so no row is current.
        window->volume_page->btn_scan->click();
        QVERIFY(seen->seen);
        QCOMPARE(seen->text, QStringLiteral("Nothing selected"));
        check_page(window->volume_page);

        // The header row: "main_warning2", a box of its own without a parent.
        select_row(window->volume_page->lv_volumes, 0);
        seen = answer_next_box(box_answer_e::click_ok);
        window->volume_page->btn_scan->click();
        QVERIFY(seen->seen);
        // Unlike the home page's warning, the header-row warning uses the title "Quenfield",
        // offers Ok only and has no parent.
        QCOMPARE(seen->title, QStringLiteral("Quenfield"));
        QCOMPARE(seen->text, QStringLiteral("Pick a volume"));
        QCOMPARE(int(seen->buttons), int(QMessageBox::Ok));
        QVERIFY(!seen->has_parent);
        check_page(window->volume_page);

        // A volume the recovery page declines: the volume page stays, no box.
        select_row(window->volume_page->lv_volumes, 1);
        seen = answer_next_box(box_answer_e::click_ok, 300);
        // start_scan is emitted directly. The recovery page declines the EXT4 volume, and the 400
        // ms wait lets queued events run before the test checks that no box came up.
        emit window->volume_page->start_scan();
        QTest::qWait(400);
        QVERIFY(!seen->seen);
        check_page(window->volume_page);

        window->volume_page->btn_refresh->click();
        check_page(window->volume_page);
    }

    void drive_scan_paths()
    {
        window->show_page(PAGE_DRIVE);
        check_page(window->drive_page);
        drive_item_s header;
        drive_item_s disk;
        disk.path = QStringLiteral("/dev/fakedisk");
        // A size of 1 << 20 bytes (1 MiB) and a default-constructed geometry, so the item carries
        // one.
        disk.size = 1 << 20;
        disk.geometry = std::make_shared<disk_geometry_s>();
        drives = {header, disk};
        window->drive_page->set_drive_list(&drives);

        // The header row: "main_warning1".
        select_row(window->drive_page->lv_drives, 0);
        auto seen = answer_next_box(box_answer_e::click_ok);
        window->drive_page->btn_scan->click();
        QVERIFY(seen->seen);
        QCOMPARE(seen->title, QStringLiteral("Quenfield"));
        QCOMPARE(seen->text, QStringLiteral("Pick a drive"));
        QVERIFY(!seen->has_parent);
        check_page(window->drive_page);

        // After a refresh no row is current: nothing happens.
        window->drive_page->btn_refresh->click();
        seen = answer_next_box(box_answer_e::click_ok, 300);
        window->drive_page->btn_scan->click();
        QTest::qWait(400);
        QVERIFY(!seen->seen);
        check_page(window->drive_page);

        // A drive: the search page shows it; back leads to the volume page.
        window->drive_page->set_drive_list(&drives);
        select_row(window->drive_page->lv_drives, 1);
        window->drive_page->btn_scan->click();
        check_page(window->partition_page);
        QCOMPARE(window->partition_page->searched_drive().path, QStringLiteral("/dev/fakedisk"));
        // Back from the partition page leads to the volume page, not the drive page; Back on the
        // drive page leads home.
        window->partition_page->btn_back->click();
        check_page(window->volume_page);

        window->show_page(PAGE_DRIVE);
        window->drive_page->btn_back->click();
        check_page(window->home_page);
    }

    void recovery_back_asks_only_while_a_scan_runs()
    {
        // No scan: straight to the volume page.
        window->show_page(PAGE_RECOVERY);
        // With scan_running false, Back leaves without asking.
        auto seen = answer_next_box(box_answer_e::click_ok, 300);
        window->recovery_page->btn_back->click();
        QTest::qWait(400);
        QVERIFY(!seen->seen);
        check_page(window->volume_page);

        // scan_running is set by hand to make Back ask, and it is cleared at the end so later
        // tests see no scan.
        scan_running = true;
        window->show_page(PAGE_RECOVERY);
        // No: the page stays.
        seen = answer_next_box(box_answer_e::click_no);
        window->recovery_page->btn_back->click();
        QVERIFY(seen->seen);
        QCOMPARE(seen->text, QStringLiteral("Leave the scan?"));
        QCOMPARE(int(seen->buttons), int(QMessageBox::Yes | QMessageBox::No));
        check_page(window->recovery_page);
        // Escape counts as No.
        seen = answer_next_box(box_answer_e::press_escape);
        window->recovery_page->btn_back->click();
        QVERIFY(seen->seen);
        check_page(window->recovery_page);
        // Yes: the volume page.
        seen = answer_next_box(box_answer_e::click_yes);
        window->recovery_page->btn_back->click();
        QVERIFY(seen->seen);
        check_page(window->volume_page);
        scan_running = false;
    }

    void home_page_follows_its_height_data()
    {
        // Heights from 492 to 1080, each as its own row named by the number.
        QTest::addColumn<int>("height");
        for (int h : {492, 500, 533, 600, 777, 1080})
            QTest::newRow(qPrintable(QString::number(h))) << h;
    }

    // Worked: at 600 the buttons' y is 600 - (330 + 106) = 164, so they end at 270, which is 0.45
    // of 600. At 492, 115.4 truncates to 115, hence "up to the truncation".
    void home_page_follows_its_height()
    {
        QFETCH(int, height);
        home_window_c page(nullptr);
        page.resize(800, height);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Both buttons end at 0.45 of the height (up to the truncation), side by side.
        for (QPushButton* button : {page.btn_start, page.btn_resume}) {
            QCOMPARE(button->height(), 106);
            QCOMPARE(button->y(), int(height - (0.55 * height + 106)));
        }
        // Start sits at x 40 with width 330 and Resume at x 425 with width 323. The label sits 248
        // above the bottom, e.g. y 352 at height 600, and stays hidden.
        QCOMPARE(page.btn_start->geometry(), QRect(40, page.btn_start->y(), 330, 106));
        QCOMPARE(page.btn_resume->geometry(), QRect(425, page.btn_resume->y(), 323, 106));
        QCOMPARE(page.lbl_wenzi->y(), height - 60 - 188);
        QVERIFY(!page.lbl_wenzi->isVisible());
        // The buttons' pictures come from the language's image folder.
        QVERIFY(page.btn_start->styleSheet().contains(QStringLiteral("url(:/images/multilang/en/btn_start_scan1.png)")));
        QVERIFY(page.btn_resume->styleSheet().contains(
            QStringLiteral("QPushButton:pressed{  border-image: url(:/images/multilang/en/btn_resume_recovery3.png);}")));
    }

    void unknown_page_numbers_are_ignored()
    {
        window->show_page(PAGE_HOME);
        // 5 and -1 name no page; the home page stays the only one shown.
        window->show_page(5);
        window->show_page(-1);
        check_page(window->home_page);
    }

    void refresh_opens_a_drive_attached_after_start()
    {
        const QString fat_dir = QStringLiteral(PELLUCAN_FIXTURE_DIR "/fat_images/");
        // The build unpacks them: a missing image is a fault of the build, not a reason to pass.
        QVERIFY2(QFile::exists(fat_dir + QStringLiteral("fat16.img")), "fixture images missing from the build folder");
        // One drive when the program starts.
        platform::detach_images();
        // attach_image returns the new drive's index, so first is the one drive present at start.
        const int first = platform::attach_image(fat_dir + QStringLiteral("fat12.img"));
        QVERIFY(first >= 0);
        enumerate_volumes();
        enumerate_drives();
        // drive_table_init returns the drive count, one more than the last index.
        QCOMPARE(drive_table_init(), first + 1);
        // Hands the one-drive lists to the pages, as after a real start.
        window->on_init_finished();

        // A stick plugged in later.
        const QString stick = fat_dir + QStringLiteral("fat16.img");
        // The stick takes the next index, first + 1, while the table still holds only first + 1
        // drives.
        const int second = platform::attach_image(stick);
        QCOMPARE(second, first + 1);
        QFile image(stick);
        QVERIFY(image.open(QIODevice::ReadOnly));
        // The stick's first 512 bytes are the reference for the sector later read through the
        // table.
        const QByteArray boot = image.read(512);
        QCOMPARE(boot.size(), 512);

        // Device path of a volume on the stick's drive, or an empty string while none is listed.
        const auto listed_volume = [&]() -> QString {
            for (const volume_item_s& v : volume_list())
                if (v.disk_no == second && !v.device_path.isEmpty())
                    return v.device_path;
            return QString();
        };
        // While a scan still reads through the table, nothing is reopened or relisted.
        scan_running = true;
        QVERIFY(!window->refresh_disks());
        window->on_click_volume_refresh();
        window->on_click_drive_refresh();
        scan_running = false;
        QVERIFY(listed_volume().isEmpty());
        QCOMPARE(drive_count(), first + 1);

        // Both pages' Refresh reopen the table with the lists; the drive page's as well.
        for (int page : {PAGE_DRIVE, PAGE_VOLUME}) {
            platform::detach_images();
            QCOMPARE(platform::attach_image(fat_dir + QStringLiteral("fat12.img")), first);
            drive_table_reopen();
            enumerate_volumes();
            window->volume_page->set_volume_list(&volume_list());
            QCOMPARE(platform::attach_image(stick), second);
            if (page == PAGE_DRIVE)
                window->on_click_drive_refresh();
            else
                window->on_click_volume_refresh();
            // A count of second + 1 shows the table was reopened with both drives.
            QCOMPARE(drive_count(), second + 1);
            const QString path = listed_volume();
            QVERIFY2(!path.isEmpty(), "the later drive's volume is listed");
            QCOMPARE(window->volume_page->lv_volumes->model()->rowCount(), volume_list().size());
            // The volume binds and its first sector is read from the right image.
            QCOMPARE(bind_volume(path), 0);
            const volume_partition_s& bound = volume_partition(0);
            QCOMPARE(int(bound.disk_no), second);
            QByteArray sector(512, '\0');
            QCOMPARE(drive_read(bound.disk_no, sector.data(), bound.start_sector, 1), int(DISK_OK));
            QCOMPARE(sector, boot);
        }
        // Detached so the next test starts with no images.
        platform::detach_images();
    }

    // A card without a file system (an image of zeros here) is on the deep scan's list,
    // with "no file system" and its size, and a deep scan of it runs; the quick scan's
    // list leaves it out.
    void deep_scan_lists_and_scans_a_device_without_a_file_system()
    {
        QTemporaryDir work;
        const QString blank = work.filePath(QStringLiteral("wiped-card.img"));
        {
            QFile f(blank);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // 1474560 bytes is 1440 × 1024.
            QVERIFY(f.resize(1474560));  // 1.4 MiB of zeros
        }
        const QString fat = QStringLiteral(PELLUCAN_FIXTURE_DIR "/fat_images/fat12.img");
        platform::detach_images();
        // The FAT image gives the one volume the quick list shows; the blank image is the device
        // with no file system.
        QVERIFY(platform::attach_image(fat) >= 0);
        QVERIFY(platform::attach_image(blank) >= 0);
        QVERIFY(window->refresh_disks());
        // Compared by canonical path, the form the device paths are matched in below.
        const QString blank_path = QFileInfo(blank).canonicalFilePath();

        // Device paths of every row after the header row 0.
        const auto shown = [&]() {
            QStringList paths;
            QAbstractItemModel* model = window->volume_page->lv_volumes->model();
            for (int r = 1; r < model->rowCount(); ++r)
                paths << model->index(r, 0).data().value<volume_item_s>().device_path;
            return paths;
        };
        window->scan_mode_deep = false;
        window->show_page(PAGE_VOLUME);
        QCOMPARE(shown().size(), 1);
        QVERIFY(!shown().contains(blank_path));

        window->scan_mode_deep = true;
        // Going home and back shows the volume page again under deep mode.
        window->show_page(PAGE_HOME);
        window->show_page(PAGE_VOLUME);
        QCOMPARE(shown().size(), 2);
        // The + 1 accounts for the header row that shown() skips.
        const int row = int(shown().indexOf(blank_path)) + 1;
        QVERIFY(row > 0);
        const volume_item_s listed = window->volume_page->lv_volumes->model()->index(row, 0).data().value<volume_item_s>();
        // An empty file_system is the "no file system" entry, and total_size equals the image's
        // size.
        QVERIFY(listed.file_system.isEmpty());
        QCOMPARE(listed.total_size, quint64(1474560));

        window->volume_page->lv_volumes->setCurrentIndex(window->volume_page->lv_volumes->model()->index(row, 0));
        window->on_click_volume_scan();
        check_page(window->recovery_page);
        QVERIFY(window->recovery_page->is_deep_scan());
        // The scan runs in the background. The wait allows up to 30 s for scan_running to clear,
        // then checks that the scan was not stopped.
        QTRY_VERIFY_WITH_TIMEOUT(!scan_running, 30000);
        QVERIFY(!window->recovery_page->is_stopped());
        // Restores home, quick mode, no images and a refreshed table, the state the window started
        // in.
        window->show_page(PAGE_HOME);
        window->scan_mode_deep = false;
        platform::detach_images();
        QVERIFY(window->refresh_disks());
    }
};

// Q_OBJECT in a .cpp file needs the moc output included here.
QTEST_MAIN(main_window_test)
#include "main_window_test.moc"
