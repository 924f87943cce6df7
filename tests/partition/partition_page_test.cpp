// SPDX-License-Identifier: GPL-3.0-or-later
// The partition page over copies of the fixture images: the list as the search fills it,
// Stop and Start, the stop button's texts, and the repair dialogue.
#include "app/language.h"
#include "app/settings.h"
#include "partition/partition_item.h"
#include "partition/partition_window.h"
#include "tests/app/box_answer.h"

#include <QDir>
#include <QPaintEvent>
#include <QPointer>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Notes whether the page painted its progress band (the bar and the "searching" line) after
// the search had ended.
class band_paints_c : public QObject {
public:
    explicit band_paints_c(partition_window_c* page) : page(page) { page->installEventFilter(this); }
    bool painted_after_end = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A paint counts only when it is for the page itself, comes after the search thread has
        // stopped, and touches the fixed rectangle this test takes as the band's place; earlier
        // paints are ignored.
        if (watched == page && event->type() == QEvent::Paint && !page->search().isRunning() &&
            static_cast<QPaintEvent*>(event)->region().intersects(QRect(120, 28, 400, 34)))
            painted_after_end = true;
        // Returning false lets every event go on to the page, so watching never changes how it
        // paints.
        return false;
    }

private:
    partition_window_c* page;
};

}  // namespace

// Each private slot is one Qt Test case; initTestCase runs once before them all and
// cleanupTestCase once after.
class partition_page_test : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString old_folder;
    // Makes a fresh writable copy of the image in dir and describes it as a drive of 512-byte
    // sectors with 255 heads and 63 sectors per track, its size taken from the file's size.
    drive_item_s drive_for(const char* image)
    {
        const QString copy = dir.filePath(QLatin1String(image));
        // QFile::copy does not overwrite an existing file, so the old copy, perhaps already
        // repaired by an earlier test, is removed first.
        QFile::remove(copy);
        QFile::copy(QStringLiteral(PELLUCAN_FIXTURE_DIR "/partition_images/") + QLatin1String(image), copy);
        QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        drive_item_s drive;
        drive.path = copy;
        drive.size = quint64(QFileInfo(copy).size());
        auto geometry = std::make_shared<disk_geometry_s>();
        geometry->bytes_per_sector = 512;
        geometry->tracks_per_cylinder = 255;
        geometry->sectors_per_track = 63;
        drive.geometry = geometry;
        return drive;
    }
    // Reads every row of the list's model back as a partition_item_s, in the order the list shows
    // them.
    static QList<partition_item_s> rows(partition_window_c& page)
    {
        QList<partition_item_s> out;
        QAbstractItemModel* model = page.lv_volumes->model();
        for (int r = 0; r < model->rowCount(); ++r)
            out.append(model->index(r, 0).data().value<partition_item_s>());
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        old_folder = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));  // the repair's backup lands here
        QFile language(dir.filePath(QStringLiteral("language.ini")));
        QVERIFY(language.open(QIODevice::WriteOnly));
        // Every text gets a distinct word; btn_start is "Begin" here, so a button reading "Start"
        // did not take that text from this file.
        language.write("[English]\nbtn_start=\"Begin\"\nbtn_stop=\"Halt\"\nbtn_repair=\"Mend\"\n"
                       "partition_query=\"Write?\"\npartition_finished=\"Done\"\n"
                       "partition_not_written=\"Not written:\"\npartition_backup=\"(backup)\"\n"
                       "partition_drive=\"Drive: %1\"\npartition_backup_saved=\"Old sector 0 in %1\"\n"
                       "partition_number=\"No.\"\npartition_fs=\"FS\"\npartition_ss=\"First\"\n"
                       "partition_es=\"Last\"\npartition_size=\"Size\"\npartition_label=\"Label\"\n"
                       "partition_found_from=\"Found from\"\n");
        language.close();
        load_language_file(language_tables(), language.fileName(), QStringLiteral("English"), false);
    }

    void cleanupTestCase() { QDir::setCurrent(old_folder); }

    void search_fills_the_list_and_the_button_says_start_at_the_end()
    {
        partition_window_c page(nullptr);
        QCOMPARE(page.btn_stop->text(), QStringLiteral("Halt"));
        QCOMPARE(page.btn_repair->text(), QStringLiteral("Mend"));
        drive_item_s drive = drive_for("five.img");
        page.start_search(&drive);
        // QTRY polls with the event loop running for up to 30 seconds; the button turning to
        // "Start" marks the search's end.
        QTRY_COMPARE_WITH_TIMEOUT(page.btn_stop->text(), QStringLiteral("Start"), 30000);
        const QList<partition_item_s> shown = rows(page);
        QCOMPARE(shown.size(), 5);  // all five listed, though only four fit in a table
        QCOMPARE(shown.at(0).start_sector, 2048u);
        QCOMPARE(shown.at(4).start_sector, 18432u);
        page.resize(700, 500);
        // on_timer is called directly instead of waiting for it to fire, then the page is rendered
        // off screen at this size.
        page.on_timer();
        QImage image(page.size(), QImage::Format_ARGB32);
        page.render(&image);  // the delegate paints every row without trouble
    }

    // The page paints the bar itself: when the search ends it is painted again, so the
    // window never goes on showing "searching" and an old figure.
    void the_band_is_painted_again_when_the_search_ends()
    {
        partition_window_c page(nullptr);
        page.resize(700, 500);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        drive_item_s drive = drive_for("five.img");
        page.start_search(&drive);
        band_paints_c paints(&page);
        QTRY_COMPARE_WITH_TIMEOUT(page.btn_stop->text(), QStringLiteral("Start"), 30000);
        // Once the search has ended, the band's repaint has up to 5 seconds to arrive.
        QTRY_VERIFY_WITH_TIMEOUT(paints.painted_after_end, 5000);
    }

    void stop_then_start_searches_again_from_the_start()
    {
        partition_window_c page(nullptr);
        drive_item_s drive = drive_for("ntfs_damaged.img");
        page.start_search(&drive);
        // stop_search returns only once the thread has stopped, which the next line checks.
        page.stop_search();
        QVERIFY(!page.search().isRunning());
        QCOMPARE(page.btn_stop->text(), QStringLiteral("Begin"));
        QTest::qWait(50);  // the queued finished() arrives and keeps the language's text
        QCOMPARE(page.btn_stop->text(), QStringLiteral("Begin"));
        // Clicking the button while stopped starts a new search, and the button reads "Halt"
        // again.
        page.btn_stop->click();
        QCOMPARE(page.btn_stop->text(), QStringLiteral("Halt"));
        QTRY_COMPARE_WITH_TIMEOUT(page.btn_stop->text(), QStringLiteral("Start"), 30000);
        const QList<partition_item_s> shown = rows(page);
        // The whole drive was searched again: both partitions, the NTFS one at 2048 found from its
        // backup boot sector.
        QCOMPARE(shown.size(), 2);
        QVERIFY(shown.at(0).from_backup);
        QCOMPARE(shown.at(0).start_sector, 2048u);
    }

    void repair_answered_no_leaves_the_drive_alone_and_yes_writes_it()
    {
        partition_window_c page(nullptr);
        drive_item_s drive = drive_for("wiped.img");
        const QByteArray before = read_file(drive.path);
        page.start_search(&drive);
        // The repair works on the finished search's results, so the test waits for the thread to
        // end.
        QTRY_VERIFY_WITH_TIMEOUT(!page.search().isRunning(), 30000);

        // The question names the drive it would write.
        const QString question = QStringLiteral("Drive: %1 (%2)\n\nWrite?").arg(drive.path, format_size(drive.size));
        // query notes whether a box was seen and its text, and answers the next box with No.
        auto query = answer_next_box(box_answer_e::click_no);
        page.btn_repair->click();
        QVERIFY(query->seen);
        QCOMPARE(query->text, question);
        QCOMPARE(read_file(drive.path), before);

        // The next boxes are answered Yes and then Ok, and their texts collected in order.
        const auto texts = answer_boxes({QMessageBox::Yes, QMessageBox::Ok});
        page.btn_repair->click();  // the question, then the closing box
        const QByteArray after = read_file(drive.path);
        QVERIFY(after.left(512) != before.left(512));
        QCOMPARE(after.mid(512), before.mid(512));
        // The backup's name is "sector0-", the image's file name and a suffix, written in the
        // working directory set in initTestCase.
        const QStringList backups = QDir(dir.path()).entryList({QStringLiteral("sector0-wiped.img-*")});
        QCOMPARE(backups.size(), 1);
        QCOMPARE(read_file(dir.filePath(backups.first())), before.left(512));
        // The closing box says where the old sector 0 went.
        QCOMPARE(*texts, (QStringList{question, QStringLiteral("Old sector 0 in %1\n\nDone")
                                                     .arg(QDir(dir.filePath(backups.first())).absolutePath())}));
    }

    void refused_repair_says_why_then_closes()
    {
        partition_window_c page(nullptr);
        drive_item_s drive = drive_for("gpt.img");
        const QByteArray before = read_file(drive.path);
        page.start_search(&drive);
        QTRY_VERIFY_WITH_TIMEOUT(!page.search().isRunning(), 30000);
        // A repair that cannot be made is refused before the question, and no closing box
        // says the repair has ended.
        const auto texts = answer_boxes({QMessageBox::Ok, QMessageBox::Ok}, 2000);
        page.btn_repair->click();
        // Only the refusal box appears, so the second prepared Ok goes unused.
        QCOMPARE(texts->size(), 1);
        QVERIFY(texts->at(0).startsWith(QStringLiteral("Not written:")));
        QVERIFY(texts->at(0).contains(QStringLiteral("GUID partition table")));
        QCOMPARE(read_file(drive.path), before);
    }

    void the_list_has_column_titles()
    {
        partition_window_c page(nullptr);
        page.resize(700, 500);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QStringList titles;
        int last_x = -1;
        // Each title must be visible, sit wholly above the list, and lie right of the one before,
        // giving the left-to-right order compared below.
        for (const QLabel* title : page.column_titles) {
            QVERIFY(title->isVisible());
            QVERIFY(title->geometry().bottom() < page.lv_volumes->geometry().top());
            QVERIFY(title->x() > last_x);
            last_x = title->x();
            titles << title->text();
        }
        QCOMPARE(titles, (QStringList{QStringLiteral("No."), QStringLiteral("FS"), QStringLiteral("First"),
                                      QStringLiteral("Last"), QStringLiteral("Size"), QStringLiteral("Label"),
                                      QStringLiteral("Found from")}));
    }
};

// QTEST_MAIN creates the application and runs the slots; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(partition_page_test)
#include "partition_page_test.moc"
