// SPDX-License-Identifier: GPL-3.0-or-later
// The recovery page driven as a user drives it, over real scans of the fixture images
// attached as drives of an otherwise empty machine: scan, tree, table, check, preview,
// recover, stop and abandon, the deep-scan question, crafted names.
#include "app/app_state.h"
#include "app/language.h"
#include "engines/disk/sector_access.h"
#include "engines/extract/recovery_file.h"
#include "app/settings.h"
#include "platform/devices.h"
#include "platform/source_io.h"
#include "results/recovery_window.h"
#include "storage/volume_list.h"
#include "tests/app/box_answer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QHash>
#include <QThread>
#include <QHelpEvent>
#include <QToolTip>
#include <QLineEdit>
#include <QSemaphore>
#include <QSplitter>
#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <sys/stat.h>

namespace {

const QString fat_dir = QStringLiteral(PELLUCAN_FIXTURE_DIR "/fat_images/");
const QString results_dir = QStringLiteral(PELLUCAN_FIXTURE_DIR "/results_images/");
const QString folders_dir = QStringLiteral(PELLUCAN_FIXTURE_DIR "/folders_image/");
const QString large_dir = QStringLiteral(PELLUCAN_FIXTURE_DIR "/large_image/");
constexpr qint64 fixture_mtime = 1614834368;  // 2021-03-04 05:06:08 UTC

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList child_names(QAbstractItemModel* model, const QModelIndex& parent)
{
    QStringList names;
    for (int r = 0; r < model->rowCount(parent); ++r)
        names.append(model->data(model->index(r, 0, parent), Qt::DisplayRole).toString());
    return names;
}

// The fixture's name of a file the FAT engine lists with "#" for its lost first letter.
QString true_path(const QString& shown)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("#each.jpg"), QStringLiteral("beach.jpg")}, {QStringLiteral("#ier.jpg"), QStringLiteral("pier.jpg")},
        {QStringLiteral("#unset.png"), QStringLiteral("sunset.png")}, {QStringLiteral("#eport.txt"), QStringLiteral("report.txt")},
        {QStringLiteral("#lob.bin"), QStringLiteral("blob.bin")},
    };
    const QFileInfo info(shown);
    const QString dir = info.path() == QStringLiteral(".") ? QString() : info.path() + QLatin1Char('/');
    return dir + names.value(info.fileName(), info.fileName());
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

int row_named(const recovery_window_c& page, const QString& name)
{
    for (size_t i = 0; i < page.rows().size(); ++i)
        if (page.rows()[i].name == name)
            return int(i);
    return -1;
}

// Every file below `folder`, as paths relative to it.
QStringList files_below(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(folder).relativeFilePath(it.next()));
    found.sort();
    return found;
}

// A slow writer: the FAT engine whose every file waits (holding the engine, as a long file
// on a slow drive does) until the test lets it go.
QSemaphore writer_gate;
std::atomic<int> files_begun{0};
std::atomic<bool> in_file{false};

int slow_write(recovery_base_c* engine, const found_file_s& file, int fd)
{
    ++files_begun;
    in_file = true;
    writer_gate.tryAcquire(1, 20000);
    in_file = false;
    return engine->extract_to(file.id, fd);
}

const engine_kind_s* slow_fat_kind()
{
    static const engine_kind_s kind = [] {
        engine_kind_s k = fat_engine_kind();
        k.write = slow_write;
        return k;
    }();
    return &kind;
}

}  // namespace

class recovery_page_test : public QObject {
    Q_OBJECT
    QTemporaryDir machine;
    std::unique_ptr<recovery_window_c> page;
    QStringList opened;  // folders the page asked the desktop to show
    QString chosen_folder;

    // Attaches `image` as the only drive and answers its volume.
    volume_item_s attach(const QString& image)
    {
        platform::detach_images();
        const int disk = platform::attach_image(image);
        drive_table_reopen();
        enumerate_volumes();
        for (const volume_item_s& v : volume_list())
            if (v.disk_no == disk && !v.device_path.isEmpty())
                return v;
        return {};
    }

    void scan(const QString& image)
    {
        const volume_item_s volume = attach(image);
        QVERIFY(volume.file_system.startsWith(QStringLiteral("FAT")));
        QCOMPARE(page->begin_scan(volume, false), 0);
        QVERIFY(scan_running);
        QTRY_VERIFY_WITH_TIMEOUT(!scan_running, 30000);
    }

    QModelIndex tree_index(const QStringList& path)
    {
        QModelIndex at = page->tree()->index(0, 0);
        for (const QString& name : path) {
            const int row = int(child_names(page->tree(), at).indexOf(name));
            if (row < 0)
                return {};
            at = page->tree()->index(row, 0, at);
        }
        return at;
    }

    void click_tree(const QStringList& path)
    {
        const QModelIndex index = tree_index(path);
        QVERIFY(index.isValid());
        page->on_tree_clicked(index);
    }

    // Recovers the checked rows and answers the closing box with its "Open folder".
    std::shared_ptr<box_seen_s> recover_checked()
    {
        auto summary = answer_next_box(box_answer_e::click_action, 30000);
        page->on_recovery_clicked();
        [&] {
            QVERIFY(page->writer_thread() != nullptr);
            QTRY_VERIFY_WITH_TIMEOUT(!page->writer_thread()->isRunning() && summary->seen, 30000);
        }();
        return summary;
    }

private slots:
    void initTestCase()
    {
        qputenv("TZ", "UTC");
        tzset();
        register_engine_types();
        // The program's own texts, so that the boxes' texts mean something here.
        QCOMPARE(load_language_file(language_tables(), QStringLiteral(PELLUCAN_SOURCE_DIR "/resources/language.ini"),
                                    QStringLiteral("English"), false),
                 0);
        // The build unpacks these: without them every test here would prove nothing.
        QVERIFY2(QFileInfo::exists(fat_dir + QStringLiteral("fat16.img")) &&
                     QFileInfo::exists(results_dir + QStringLiteral("rootonly.img")) &&
                     QFileInfo::exists(folders_dir + QStringLiteral("folders.img")) &&
                     QFileInfo::exists(large_dir + QStringLiteral("large.img")),
                 "fixture images missing from the build folder");
        // An empty machine: the attached images are the only drives.
        QVERIFY(QDir(machine.path()).mkpath(QStringLiteral("sys/block")));
        QVERIFY(QDir(machine.path()).mkpath(QStringLiteral("dev")));
        QFile mountinfo(machine.filePath(QStringLiteral("mountinfo")));
        QVERIFY(mountinfo.open(QIODevice::WriteOnly));
        mountinfo.close();
        platform::roots_s roots;
        roots.sysfs = machine.filePath(QStringLiteral("sys"));
        roots.dev = machine.filePath(QStringLiteral("dev"));
        roots.mountinfo = mountinfo.fileName();
        platform::set_roots(roots);
        drive_table_init();
    }

    void init()
    {
        page = std::make_unique<recovery_window_c>(nullptr);
        page->resize(800, 560);
        page->ask_directory = [this](QWidget*, const QString&, const QString&) { return chosen_folder; };
        page->open_folder = [this](const QString& folder) { opened.append(folder); };
        page->has_folder_launcher = [] { return true; };
        opened.clear();
        page->show();
    }

    void cleanup()
    {
        page.reset();
        platform::detach_images();
        drive_table_reopen();
    }

    void scan_browse_check_and_recover()
    {
        scan(fat_dir + QStringLiteral("fat16.img"));
        // "/" with the directories that lead to deleted files, expanded one level.
        QCOMPARE(child_names(page->tree(), {}), QStringList{QStringLiteral("/")});
        const QModelIndex top = page->tree()->index(0, 0);
        QCOMPARE(child_names(page->tree(), top),
                 (QStringList{QStringLiteral("#LDDIR"), QStringLiteral("#ONEDIR"), QStringLiteral("DIR1"),
                              QStringLiteral("My Documents")}));
        QVERIFY(page->tv_dirtree->isExpanded(top));
        // A deeper level shows below its directory, which stays folded.
        const QModelIndex gone = tree_index({QStringLiteral("#ONEDIR")});
        QCOMPARE(child_names(page->tree(), gone), QStringList{QStringLiteral("SUBDIR")});
        QVERIFY(!page->tv_dirtree->isExpanded(gone));
        QCOMPARE(page->btn_pause->text(), text_of("btn_start"));
        QVERIFY(page->btn_stop->isHidden());
        // "Files found" counts the files listed, not the folders the engine kept for them.
        QVERIFY(page->current_engine()->found_count() > page->current_session()->files().size());
        QCOMPARE(page->found_shown(), qint64(page->current_session()->files().size()));

        // "/" lists the files of the root itself.
        click_tree({});
        QVERIFY(row_named(*page, QStringLiteral("#EADME.TXT")) >= 0);

        click_tree({QStringLiteral("DIR1")});
        QCOMPARE(page->rows().size(), size_t(1));
        const recovery_item_s notes = page->rows()[0];
        QCOMPARE(notes.name, QStringLiteral("#OTES.TXT"));
        QCOMPARE(notes.size, qint64(5000));
        QCOMPARE(notes.date1, fixture_mtime);

        // A click in column 0 checks the row and writes its preview privately.
        page->on_list_clicked(page->table_rows_model()->index(0, 0));
        QCOMPARE(page->rows()[0].checked, quint8(1));
        QVERIFY(page->has_preview());
        QCOMPARE(read_all(page->preview_file()), read_all(fat_dir + QStringLiteral("expected/NOTES.TXT")));
        QVERIFY(page->preview_file().startsWith(QDir::tempPath()));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(page->preview_folder_path()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
        // A click in another column leaves the check as it is.
        page->on_list_clicked(page->table_rows_model()->index(0, 1));
        QCOMPARE(page->rows()[0].checked, quint8(1));

        // Recover writes the checked row byte for byte, with its original time.
        QTemporaryDir out;
        chosen_folder = out.path();
        recover_checked();
        QCOMPARE(opened, QStringList{out.path()});
        QCOMPARE(files_below(out.path()), QStringList{QStringLiteral("#OTES.TXT")});
        const QString written = out.filePath(QStringLiteral("#OTES.TXT"));
        QCOMPARE(read_all(written), read_all(fat_dir + QStringLiteral("expected/NOTES.TXT")));
        QCOMPARE(QFileInfo(written).lastModified().toSecsSinceEpoch(), fixture_mtime);

        // A folder's check box in a directory of two equal names: both written, neither
        // lost; the files of one folder go flat into the chosen folder.
        page->select_all(false);
        click_tree({QStringLiteral("#LDDIR")});
        QCOMPARE(page->rows().size(), size_t(2));
        QVERIFY(!page->table_header()->check_all_state);
        QVERIFY(page->tree()->setData(tree_index({QStringLiteral("#LDDIR")}), Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(page->rows()[0].checked + page->rows()[1].checked, 2);
        QCOMPARE(page->tree()->checked_count(), qint64(2));
        QTemporaryDir out2;
        chosen_folder = out2.path();
        opened.clear();
        recover_checked();
        QCOMPARE(files_below(out2.path()), (QStringList{QStringLiteral("# (2).TXT"), QStringLiteral("#.TXT")}));
        QByteArrayList contents{read_all(out2.filePath(QStringLiteral("#.TXT"))),
                                read_all(out2.filePath(QStringLiteral("# (2).TXT")))};
        std::sort(contents.begin(), contents.end());
        QByteArrayList wanted{read_all(fat_dir + QStringLiteral("expected/A.TXT")),
                              read_all(fat_dir + QStringLiteral("expected/B.TXT"))};
        std::sort(wanted.begin(), wanted.end());
        QCOMPARE(contents, wanted);

        // A tree click drops the preview; the checks stay.
        page->on_list_clicked(page->table_rows_model()->index(0, 1));
        QVERIFY(page->has_preview());
        click_tree({QStringLiteral("DIR1")});
        QCOMPARE(page->rows()[0].checked, quint8(0));
        QVERIFY(!page->has_preview());
        click_tree({QStringLiteral("#LDDIR")});
        QCOMPARE(page->rows()[0].checked + page->rows()[1].checked, 2);
    }

    void recover_asks_before_it_writes()
    {
        scan(fat_dir + QStringLiteral("fat16.img"));
        click_tree({QStringLiteral("DIR1")});
        // Nothing checked: a warning, no folder asked for.
        bool asked = false;
        page->ask_directory = [&asked](QWidget*, const QString&, const QString&) {
            asked = true;
            return QString();
        };
        auto seen = answer_next_box(box_answer_e::click_ok);
        page->on_recovery_clicked();
        QVERIFY(seen->seen);
        QCOMPARE(seen->text, text_of("recovery_check_warning"));
        QVERIFY(!asked);
        // Checked, folder dialog cancelled: nothing starts.
        page->on_list_clicked(page->table_rows_model()->index(0, 0));
        page->on_recovery_clicked();
        QVERIFY(asked);
        QCOMPARE(page->writer_thread(), nullptr);
    }

    void root_only_results_show_a_tree_and_preview_as_picture_and_text()
    {
        scan(results_dir + QStringLiteral("rootonly.img"));
        const QModelIndex top = page->tree()->index(0, 0);
        QVERIFY(top.isValid());
        QCOMPARE(page->tree()->rowCount(top), 0);
        click_tree({});
        QCOMPARE(page->rows().size(), size_t(2));
        const int photo = row_named(*page, QStringLiteral("#HOTO.JPG"));
        const int note = row_named(*page, QStringLiteral("#OTE.TXT"));
        QVERIFY(photo >= 0 && note >= 0);
        page->on_list_clicked(page->table_rows_model()->index(photo, 1));
        QVERIFY(page->has_preview());
        QCOMPARE(page->rows()[size_t(photo)].checked, quint8(0));
        QCOMPARE(QImage(page->preview_file()).size(), QSize(64, 48));
        page->repaint();  // draws the picture
        page->on_list_clicked(page->table_rows_model()->index(note, 1));
        QVERIFY(page->has_preview());
        QCOMPARE(preview_text(read_all(page->preview_file())).left(5), QStringLiteral("Grüße"));
        page->repaint();
        // One preview file at a time.
        QCOMPARE(files_below(page->preview_folder_path()).size(), 1);
    }

    void nothing_found_offers_the_deep_scan()
    {
        auto seen = answer_next_box(box_answer_e::click_no, 5000);
        scan(results_dir + QStringLiteral("nothing.img"));
        QTRY_VERIFY(seen->seen);
        QCOMPARE(page->tree()->rowCount(), 0);
        QCOMPARE(page->btn_pause->text(), text_of("btn_start"));
        // Yes starts the signature engine on the same volume at once.
        page.reset();
        init();
        seen = answer_next_box(box_answer_e::click_yes);
        scan(results_dir + QStringLiteral("nothing.img"));
        QTRY_VERIFY(seen->seen);
        QVERIFY(page->is_deep_scan());
        QVERIFY(page->current_session()->kind()->deep);
        QTRY_VERIFY_WITH_TIMEOUT(!scan_running, 60000);
    }

    void deep_scan_whose_reading_stopped_says_where()
    {
        // The device goes away at the deep scan's first read: the bar ends full, but the
        // figure beside it says how far the scan read, and the red line says why it stopped.
        const QString image = results_dir + QStringLiteral("rootonly.img");
        const volume_item_s volume = attach(image);
        platform::fault_plan_s plan;
        plan.vanish_after_reads = 0;
        platform::install_fault_plan(QFile::encodeName(image).toStdString(), plan);
        QCOMPARE(page->begin_scan(volume, true), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!scan_running, 60000);
        platform::remove_fault_plans();
        const scan_notice_s& notice = page->current_session()->notice();
        QVERIFY(notice.incomplete);
        QVERIFY(quint64(notice.unread_from) < volume.total_size);
        QCOMPARE(page->scanned_bytes(), quint64(notice.unread_from));
        const QStringList lines = page->notice_lines();
        QVERIFY(!lines.isEmpty());
        QVERIFY(lines.first().startsWith(text_of("recovery_incomplete")));
        page->repaint();

        // The band shows the line cut to its width; hovering it shows the whole text.
        page->resize(800, 600);
        const QPoint at(page->width() - 30, 28);
        QVERIFY(page->childAt(at) == nullptr);
        QHelpEvent tip(QEvent::ToolTip, at, page->mapToGlobal(at));
        QApplication::sendEvent(page.get(), &tip);
        QTRY_COMPARE(QToolTip::text(), lines.join(QLatin1Char('\n')));
        QToolTip::hideText();
    }

    void deep_scan_saves_and_resumes_the_same_tree()
    {
        const volume_item_s volume = attach(results_dir + QStringLiteral("rootonly.img"));
        QVERIFY(page->btn_filter->isHidden());
        QCOMPARE(page->begin_scan(volume, true), 0);
        QVERIFY(page->btn_filter->isHidden());  // nothing to save while the engine fills its store
        QTRY_VERIFY_WITH_TIMEOUT(!scan_running, 60000);
        QVERIFY(!page->btn_filter->isHidden());
        const QModelIndex top = page->tree()->index(0, 0);
        const QStringList types = child_names(page->tree(), top);
        QVERIFY(types.contains(QStringLiteral("jpg")));
        click_tree({});
        QVERIFY(page->rows().empty());  // "/" of a deep scan lists nothing
        click_tree({QStringLiteral("jpg")});
        QVERIFY(!page->rows().empty());
        const QString carved = page->rows()[0].name;

        QTemporaryDir work;
        const QString saved = work.filePath(QStringLiteral("scan.sav"));
        page->ask_save_file = [&saved](QWidget*, const QString&, const QString&, const QString&) { return saved; };
        auto confirmed = answer_next_box(box_answer_e::click_ok);
        page->on_save_result_clicked();
        QVERIFY(confirmed->seen);
        QCOMPARE(confirmed->text, text_of("recovery_saved").arg(saved));
        QVERIFY(QFileInfo(saved).size() > 0);

        // A new page (as after a restart) resumes it from the home page's button.
        page.reset();
        init();
        page->ask_open_file = [&saved](QWidget*, const QString&, const QString&, const QString&) { return saved; };
        // The scan file reads an image file: the page names it and reads only when the user agrees.
        auto refused = answer_next_box(box_answer_e::click_no);
        QCOMPARE(page->resume_from_file(), -1);
        QVERIFY(refused->seen);
        QCOMPARE(page->tree()->rowCount(page->tree()->index(0, 0)), 0);
        auto agreed = answer_next_box(box_answer_e::click_yes);
        QCOMPARE(page->resume_from_file(), 0);
        QVERIFY(agreed->seen);
        QCOMPARE(child_names(page->tree(), page->tree()->index(0, 0)), types);
        QVERIFY(page->btn_pause->isHidden());
        QVERIFY(page->btn_filter->isHidden());
        click_tree({QStringLiteral("jpg")});
        QCOMPARE(page->rows()[0].name, carved);
        QVERIFY(page->tree()->setData(tree_index({QStringLiteral("jpg")}), Qt::Checked, Qt::CheckStateRole));
        QTemporaryDir out;
        chosen_folder = out.path();
        recover_checked();
        QCOMPARE(read_all(out.filePath(carved)), read_all(results_dir + QStringLiteral("expected/PHOTO.JPG")));
    }

    void stop_keeps_results_abandon_drops_them()
    {
        const volume_item_s volume = attach(fat_dir + QStringLiteral("fat16.img"));
        // Abandoned (the user left the page): nothing is kept, nothing is asked.
        QCOMPARE(page->begin_scan(volume, false), 0);
        QCOMPARE(page->begin_scan(volume, false), -1);  // one scan at a time
        page->abandon_scan();
        QTRY_VERIFY_WITH_TIMEOUT(!scan_running, 30000);
        QCOMPARE(page->tree()->rowCount(), 0);
        QVERIFY(page->current_session()->files().isEmpty());

        // Paused, resumed, stopped: what was found is shown, no deep-scan question. The
        // volume answers slowly, so that the scan is still running when Pause is clicked.
        auto seen = answer_next_box(box_answer_e::click_no, 300);
        platform::fault_plan_s slow;
        slow.slow = {{0, UINT64_MAX}};
        platform::install_fault_plan(QFile::encodeName(fat_dir + QStringLiteral("fat16.img")).toStdString(), slow);
        QCOMPARE(page->begin_scan(volume, false), 0);
        page->on_pause_clicked();
        QCOMPARE(page->btn_pause->text(), text_of("btn_resume"));
        page->on_pause_clicked();
        QCOMPARE(page->btn_pause->text(), text_of("btn_pause"));
        page->on_stop_clicked();
        QVERIFY(page->btn_stop->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(!scan_running, 30000);
        platform::remove_fault_plans();
        QTest::qWait(400);
        QVERIFY(!seen->seen);
        QCOMPARE(page->current_session()->files().isEmpty(), page->tree()->rowCount() == 0);

        // Start (the pause button once the scan has ended) scans again.
        QCOMPARE(page->btn_pause->text(), text_of("btn_start"));
        page->on_pause_clicked();
        QTRY_VERIFY_WITH_TIMEOUT(!scan_running, 30000);
        QCOMPARE(page->tree()->rowCount(), 1);
    }

    void pause_clicked_as_the_scan_ends_leaves_a_finished_page()
    {
        // The engine has ended, and its end has not reached the page yet (no events run):
        // the click starts no second scan, and the page then shows the finished result.
        const volume_item_s volume = attach(fat_dir + QStringLiteral("fat16.img"));
        QCOMPARE(page->begin_scan(volume, false), 0);
        QElapsedTimer waited;
        waited.start();
        while (page->current_session()->running() && waited.elapsed() < 30000)
            QThread::msleep(5);
        QVERIFY(scan_running);
        page->on_pause_clicked();
        QTRY_VERIFY_WITH_TIMEOUT(!scan_running, 30000);
        QTest::qWait(200);
        QVERIFY(!scan_running);
        QCOMPARE(page->btn_pause->text(), text_of("btn_start"));
        QVERIFY(page->btn_stop->isHidden());
        QCOMPARE(page->tree()->rowCount(), 1);
    }

    void refused_volumes_and_empty_loads()
    {
        volume_item_s ext4;
        ext4.device_path = QStringLiteral("/dev/fake1");
        ext4.file_system = QStringLiteral("EXT4");
        QCOMPARE(page->begin_scan(ext4, false), -1);
        QVERIFY(!scan_running);
        // No scan file chosen (or none readable in this build): nothing loaded.
        page->ask_open_file = [](QWidget*, const QString&, const QString&, const QString&) { return QString(); };
        QCOMPARE(page->resume_from_file(), -1);
    }

    void files_that_cannot_be_written_in_full_are_counted_in_a_box()
    {
        // The deleted README claims 2032 MiB, more than the volume holds: its read comes back short.
        QByteArray image = read_all(fat_dir + QStringLiteral("fat16.img"));
        const qsizetype at = image.indexOf(QByteArray("\xE5" "EADME  TXT"));
        QVERIFY(at >= 0);
        // The whole data area (16223 sectors): more than follows the file's first cluster.
        // (A size past the data area would not be listed at all.)
        image[at + 28] = 0;
        image[at + 29] = char(0xBE);
        image[at + 30] = 0x7E;
        image[at + 31] = 0;
        QTemporaryDir work;
        const QString damaged = work.filePath(QStringLiteral("damaged.img"));
        QFile f(damaged);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(image) == image.size());
        f.close();
        scan(damaged);
        click_tree({});
        const int readme = row_named(*page, QStringLiteral("#EADME.TXT"));
        const int lower = row_named(*page, QStringLiteral("#ower.txt"));
        QVERIFY(readme >= 0 && lower >= 0);
        page->table_rows_model()->set_checked(readme, true);
        page->table_rows_model()->set_checked(lower, true);
        const QString out = work.filePath(QStringLiteral("out"));
        chosen_folder = out;
        const auto seen = recover_checked();
        QVERIFY(seen->seen);
        // What was written, what failed and why, and where: reading failed, and what was
        // read is kept as .partial; the good file is whole under its name.
        QVERIFY(seen->text.startsWith(text_of("recovery_done").arg(1).arg(2).arg(out)));
        QVERIFY(seen->text.contains(text_of("recovery_write_failed").arg(1).arg(2).arg(out)));
        QVERIFY2(seen->text.contains(QStringLiteral("#EADME.TXT.partial: reading from the volume failed")),
                 qPrintable(seen->text));
        QCOMPARE(page->writer_thread()->done_count(), 2);
        QCOMPARE(files_below(out), (QStringList{QStringLiteral("#EADME.TXT.partial"), QStringLiteral("#ower.txt")}));
        QCOMPARE(read_all(out + QStringLiteral("/#ower.txt")), read_all(fat_dir + QStringLiteral("expected/lower.txt")));
    }

    void crafted_names_stay_inside_the_folder()
    {
        // Short names of deleted entries rewritten to hold "/", ".." and a control character.
        QByteArray image = read_all(fat_dir + QStringLiteral("fat16.img"));
        const struct {
            QByteArray from;
            QByteArray to;
        } patches[] = {
            {QByteArray("\xE5" "EADME  TXT"), QByteArray("\xE5" "/../X  TXT")},
            {QByteArray("\xE5" "OWER   TXT"), QByteArray("\xE5" "A/B\x01   TXT")},
        };
        for (const auto& p : patches) {
            const qsizetype at = image.indexOf(p.from);
            QVERIFY(at >= 0);
            image.replace(at, p.to.size(), p.to);
        }
        QTemporaryDir work;
        const QString crafted = work.filePath(QStringLiteral("crafted.img"));
        QFile f(crafted);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(image) == image.size());
        f.close();
        scan(crafted);
        click_tree({});
        for (int r = 0; r < int(page->rows().size()); ++r)
            page->on_list_clicked(page->table_rows_model()->index(r, 0));
        const QString out = work.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out));
        chosen_folder = out;
        recover_checked();
        // Every written file is a direct entry of the folder; nothing escaped it.
        const QStringList written = files_below(out);
        QCOMPARE(written.size(), int(page->rows().size()));
        for (const QString& name : written) {
            QVERIFY2(!name.contains(QLatin1Char('/')), qPrintable(name));
            for (const QChar c : name)
                QVERIFY(c.unicode() >= 0x20);
        }
        // The whole result, written with its folders: every path stays below the folder.
        page->on_check_all(true);
        const QString out2 = work.filePath(QStringLiteral("out2"));
        chosen_folder = out2;
        recover_checked();
        const QStringList all = files_below(out2);
        QCOMPARE(all.size(), int(page->current_session()->files().size()));
        for (const QString& path : all) {
            QVERIFY2(!path.split(QLatin1Char('/')).contains(QStringLiteral("..")), qPrintable(path));
            QVERIFY(QFileInfo(out2 + QLatin1Char('/') + path).canonicalFilePath().startsWith(out2 + QLatin1Char('/')));
        }
        QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("crafted.img"), QStringLiteral("out"), QStringLiteral("out2")}));
    }

    // Back (the main window's stop_work: abandon, then reset) and a new scan while a
    // recovery writes a long file: both return while the file is still being written, the
    // writer stops after it, keeps it, and no box or folder shows up afterwards.
    void back_and_a_new_scan_during_a_recovery_return_at_once()
    {
        page = std::make_unique<recovery_window_c>(nullptr, QList<const engine_kind_s*>{slow_fat_kind()});
        page->resize(800, 560);
        page->ask_directory = [this](QWidget*, const QString&, const QString&) { return chosen_folder; };
        page->open_folder = [this](const QString& folder) { opened.append(folder); };
        page->show();
        const volume_item_s volume = attach(fat_dir + QStringLiteral("fat16.img"));
        QCOMPARE(page->begin_scan(volume, false), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!scan_running, 30000);
        click_tree({});
        QVERIFY(page->rows().size() >= 2);
        page->on_check_all(true);
        QTemporaryDir out;
        chosen_folder = out.path();
        files_begun = 0;
        while (writer_gate.tryAcquire()) {
        }
        auto box = answer_next_box(box_answer_e::click_ok, 1500);
        page->on_recovery_clicked();
        QTRY_COMPARE(files_begun.load(), 1);
        QVERIFY(page->writing());

        // A preview asked for meanwhile would wait for the engine: it is skipped.
        page->on_list_clicked(page->table_rows_model()->index(0, 1));
        QVERIFY(!page->has_preview());
        QVERIFY(in_file);

        page->abandon_scan();
        page->reset_page();
        QVERIFY2(in_file, "Back waited for the file being written");
        QVERIFY(page->rows().empty());
        QCOMPARE(page->begin_scan(volume, false), 0);
        QVERIFY2(in_file, "a new scan waited for the file being written");
        QVERIFY(scan_running);

        writer_gate.release(1000);
        QTRY_VERIFY_WITH_TIMEOUT(!page->writing(), 30000);
        QCOMPARE(page->writer_thread()->done_count(), 1);
        QCOMPARE(files_below(out.path()).size(), 1);  // the file begun is kept
        // The new scan starts once the writer has stopped and runs to its end.
        QTRY_VERIFY_WITH_TIMEOUT(!scan_running, 30000);
        QVERIFY(page->tree()->rowCount() > 0);
        QTest::qWait(1600);  // past the answerer's limit: it ends here, unused
        QVERIFY(!box->seen);
        QVERIFY(opened.isEmpty());
    }

    // The end of a recovery says what was written and where; "Open folder" only when the
    // desktop has a program for it, else the path is there to be copied.
    void a_recovery_ends_with_a_summary()
    {
        scan(fat_dir + QStringLiteral("fat16.img"));
        click_tree({QStringLiteral("DIR1")});
        page->on_list_clicked(page->table_rows_model()->index(0, 0));
        QTemporaryDir out;
        chosen_folder = out.path();
        page->has_folder_launcher = [] { return false; };
        auto box = answer_next_box(box_answer_e::click_action, 30000);
        page->on_recovery_clicked();
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, 30000);
        QCOMPARE(box->text, text_of("recovery_done").arg(1).arg(1).arg(out.path()));
        QCOMPARE(box->button_texts.size(), 1);  // OK alone
        QVERIFY(opened.isEmpty());

        page->has_folder_launcher = [] { return true; };
        QTemporaryDir out2;
        chosen_folder = out2.path();
        const auto seen = recover_checked();
        QVERIFY(seen->button_texts.contains(text_of("btn_open_folder")));
        QCOMPARE(opened, QStringList{out2.path()});
    }

    // Stop: the bar stays where the scan was, the page says "Stopped", and a scan file saved
    // from it (".sav" added to a bare name, with a confirmation) says so when loaded again.
    void a_stopped_scan_says_so_and_its_scan_file_too()
    {
        QTemporaryDir work;
        const QString big = work.filePath(QStringLiteral("card.img"));
        {
            QFile f(big);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.write(read_all(results_dir + QStringLiteral("rootonly.img"))) > 0);
            QVERIFY(f.resize(qint64(1) << 30));  // 1 GiB, mostly a hole
        }
        const volume_item_s volume = attach(big);
        QVERIFY(!volume.device_path.isEmpty());
        QCOMPARE(page->begin_scan(volume, true), 0);
        QTRY_VERIFY_WITH_TIMEOUT(page->current_engine()->progress() > 0.0, 30000);
        page->on_stop_clicked();
        QTRY_VERIFY_WITH_TIMEOUT(!scan_running, 30000);
        QVERIFY(page->is_stopped());
        page->on_timer();
        QVERIFY2(page->current_engine()->progress() < 1.0, "a stopped scan shows where it stopped");
        page->repaint();

        const QString bare = work.filePath(QStringLiteral("partial"));
        QString asked_in;
        page->ask_save_file = [&](QWidget*, const QString&, const QString& dir, const QString&) {
            asked_in = dir;
            return bare;
        };
        auto saved_box = answer_next_box(box_answer_e::click_ok);
        page->on_save_result_clicked();
        QVERIFY(saved_box->seen);
        QCOMPARE(saved_box->text, text_of("recovery_saved").arg(bare + QStringLiteral(".sav")));
        QVERIFY(QFileInfo(bare + QStringLiteral(".sav")).size() > 0);
        QCOMPARE(asked_in, QDir::homePath());  // never the program's own folder

        page.reset();
        init();
        page->ask_open_file = [&](QWidget*, const QString&, const QString&, const QString&) {
            return bare + QStringLiteral(".sav");
        };
        // The image file it reads is named and agreed to, then the page says the scan was cut short.
        const auto texts = answer_boxes({QMessageBox::Yes, QMessageBox::Ok}, 10000);
        QCOMPARE(page->resume_from_file(), 0);
        QCOMPARE(texts->size(), 2);
        QCOMPARE(texts->at(0), text_of("resume_image_query").arg(volume.device_path));
        QCOMPARE(texts->at(1), text_of("recovery_loaded_partial"));
        QVERIFY(page->is_stopped());
    }

    // Up and Down in the tree move the folder whose files the table shows, as a click does.
    // Checks across folders: a folder's box checks what lies below it, checks stay while the
    // user moves, and a selection that spans folders is written with its folders.
    void folder_checks_span_folders_and_keep_paths()
    {
        scan(folders_dir + QStringLiteral("folders.img"));
        const QModelIndex top = page->tree()->index(0, 0);
        QCOMPARE(child_names(page->tree(), top),
                 (QStringList{QStringLiteral("Data"), QStringLiteral("Docs"), QStringLiteral("Music"),
                              QStringLiteral("Old"), QStringLiteral("Photos")}));
        // One file is "1 file", in the words of the language file.
        page->tree()->set_checked(0, true);
        QCOMPARE(page->selection_text(),
                 text_of("recovery_selected_one").arg(format_size(quint64(page->current_session()->files().at(0).size))));
        QVERIFY(page->selection_text().startsWith(QStringLiteral("Selected: 1 file (")));
        page->tree()->set_checked(0, false);
        QCOMPARE(page->selection_text(), QStringLiteral("Selected: 0 files (0B)"));
        const QModelIndex photos = tree_index({QStringLiteral("Photos")});
        QVERIFY(page->tree()->flags(photos) & Qt::ItemIsUserCheckable);
        QVERIFY(page->tree()->setData(photos, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(page->tree()->data(photos, Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(page->tree()->data(top, Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
        QCOMPARE(page->tree()->checked_count(), qint64(3));
        QVERIFY(page->selection_text().contains(QStringLiteral("3")));
        // Another folder: the photos stay checked; one more file from here.
        click_tree({QStringLiteral("Docs")});
        const int report = row_named(*page, QStringLiteral("#eport.txt"));
        QVERIFY(report >= 0);
        page->on_list_clicked(page->table_rows_model()->index(report, 0));
        click_tree({QStringLiteral("Photos"), QStringLiteral("Holiday")});
        QCOMPARE(page->rows()[0].checked + page->rows()[1].checked, 2);
        QCOMPARE(page->tree()->data(tree_index({QStringLiteral("Docs")}), Qt::CheckStateRole).toInt(),
                 int(Qt::PartiallyChecked));
        QCOMPARE(page->tree()->checked_count(), qint64(4));
        QCOMPARE(page->tree()->checked_bytes(),
                 QFileInfo(folders_dir + QStringLiteral("expected/Photos/beach.jpg")).size() +
                     QFileInfo(folders_dir + QStringLiteral("expected/Photos/Holiday/sunset.png")).size() +
                     QFileInfo(folders_dir + QStringLiteral("expected/Photos/Holiday/pier.jpg")).size() + 6000);

        QStringList wanted{QStringLiteral("Docs/#eport.txt"), QStringLiteral("Photos/Holiday/#ier.jpg"),
                           QStringLiteral("Photos/Holiday/#unset.png"), QStringLiteral("Photos/#each.jpg")};
        wanted.sort();
        QTemporaryDir out;
        chosen_folder = out.path();
        recover_checked();
        QCOMPARE(files_below(out.path()), wanted);
        for (const QString& path : wanted) {
            QCOMPARE(read_all(out.filePath(path)), read_all(folders_dir + QStringLiteral("expected/") + true_path(path)));
        }

        // The setting forces either layout.
        page->set_layout(recovery_window_c::LAYOUT_FLAT);
        QTemporaryDir flat;
        chosen_folder = flat.path();
        recover_checked();
        QCOMPARE(files_below(flat.path()), sorted(QStringList{QStringLiteral("#each.jpg"), QStringLiteral("#ier.jpg"),
                                                        QStringLiteral("#eport.txt"), QStringLiteral("#unset.png")}));
        page->set_layout(recovery_window_c::LAYOUT_FOLDERS);
        page->select_all(false);
        click_tree({QStringLiteral("Music")});
        page->on_list_clicked(page->table_rows_model()->index(0, 0));
        QTemporaryDir kept;
        chosen_folder = kept.path();
        recover_checked();
        QCOMPARE(files_below(kept.path()), QStringList{QStringLiteral("Music/#ong.mp3")});
        page->set_layout(recovery_window_c::LAYOUT_AUTOMATIC);

        // The header's box and "select all" take the whole result, in every folder.
        page->on_check_all(true);
        QCOMPARE(page->tree()->checked_count(), qint64(page->current_session()->files().size()));
        QVERIFY(page->table_header()->check_all_state);
        QCOMPARE(page->tree()->data(top, Qt::CheckStateRole).toInt(), int(Qt::Checked));
        page->select_all(false);
        QCOMPARE(page->tree()->checked_count(), qint64(0));
        QVERIFY(!page->table_header()->check_all_state);
    }

    // The filter narrows the tree to the folders that hold matches and the table to the matches.
    void the_filter_narrows_tree_and_table()
    {
        scan(folders_dir + QStringLiteral("folders.img"));
        QVERIFY(!page->filter_bar_shown());
        page->show_filter_bar(true);
        QVERIFY(page->filter_bar_shown());
        page->filter_subfolders_box()->setChecked(true);  // a flat view of everything below
        page->filter_name_edit()->setText(QStringLiteral("*.jpg"));
        page->apply_filter_now();
        const QModelIndex top = page->tree()->index(0, 0);
        QCOMPARE(child_names(page->tree(), top), (QStringList{QStringLiteral("Old"), QStringLiteral("Photos")}));
        QCOMPARE(child_names(page->tree(), tree_index({QStringLiteral("Photos")})), QStringList{QStringLiteral("Holiday")});
        auto names = [&] {
            QStringList n;
            for (const recovery_item_s& r : page->rows())
                n << r.name;
            n.sort();
            return n;
        };
        QCOMPARE(names(), sorted({QStringLiteral("#each.jpg"), QStringLiteral("#hoto.jpg"), QStringLiteral("#ier.jpg")}));
        // Substring, any case.
        page->filter_name_edit()->setText(QStringLiteral("OTES"));
        page->apply_filter_now();
        QCOMPARE(names(), QStringList{QStringLiteral("#otes.txt")});
        QCOMPARE(child_names(page->tree(), top), QStringList{QStringLiteral("Docs")});
        // Type and size.
        page->filter_name_edit()->clear();
        page->filter_type_box()->setCurrentIndex(2);  // documents
        page->apply_filter_now();
        QCOMPARE(names(), sorted({QStringLiteral("#etter.txt"), QStringLiteral("#otes.txt"), QStringLiteral("#eport.txt")}));
        QCOMPARE(child_names(page->tree(), top), (QStringList{QStringLiteral("Docs"), QStringLiteral("Old")}));
        page->filter_min_size_edit()->setText(QStringLiteral("1K"));
        page->apply_filter_now();
        QCOMPARE(names(), sorted({QStringLiteral("#otes.txt"), QStringLiteral("#eport.txt")}));
        QCOMPARE(child_names(page->tree(), top), QStringList{QStringLiteral("Docs")});
        page->filter_max_size_edit()->setText(QStringLiteral("2000"));
        page->apply_filter_now();
        QCOMPARE(names(), QStringList{QStringLiteral("#otes.txt")});
        // Dates: only report.txt is from 2022.
        page->filter_type_box()->setCurrentIndex(0);
        page->filter_min_size_edit()->clear();
        page->filter_max_size_edit()->clear();
        page->filter_since_edit()->setText(QStringLiteral("2022-01-01"));
        page->apply_filter_now();
        QCOMPARE(names(), QStringList{QStringLiteral("#eport.txt")});
        page->filter_since_edit()->clear();
        page->filter_until_edit()->setText(QStringLiteral("2021-03-04"));
        page->apply_filter_now();
        QCOMPARE(names().size(), page->current_session()->files().size() - 1);
        page->filter_until_edit()->clear();
        // A size that does not read keeps the last filter and marks the field.
        page->filter_type_box()->setCurrentIndex(1);  // pictures
        page->apply_filter_now();
        const QStringList pictures = names();
        QCOMPARE(pictures.size(), 4);
        page->filter_min_size_edit()->setText(QStringLiteral("lots"));
        page->apply_filter_now();
        QCOMPARE(names(), pictures);
        QVERIFY(!page->filter_min_size_edit()->styleSheet().isEmpty());
        page->filter_min_size_edit()->clear();
        // Select all takes what the filter shows.
        page->select_all(true);
        QCOMPARE(page->tree()->checked_count(), qint64(4));
        // Closing the bar drops the filter; the checks stay.
        page->show_filter_bar(false);
        QCOMPARE(child_names(page->tree(), top).size(), 5);
        QCOMPARE(page->tree()->checked_count(), qint64(4));
        // Ctrl+F opens it again.
        page->activateWindow();
        QTest::keyClick(page.get(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(page->filter_bar_shown());
    }

    // Each file's condition and its reason: the overwritten one says whose its clusters are.
    void conditions_say_why()
    {
        scan(folders_dir + QStringLiteral("folders.img"));
        const QList<found_file_s>& files = page->current_session()->files();
        auto find = [&](const QString& name) -> const found_file_s* {
            for (const found_file_s& f : files)
                if (f.name == name)
                    return &f;
            return nullptr;
        };
        const found_file_s* gone = find(QStringLiteral("#one.dat"));
        QVERIFY(gone != nullptr);
        QCOMPARE(gone->verdict.condition, quint8(CONDITION_OVERWRITTEN));
        QCOMPARE(gone->verdict.reason, quint8(REASON_FIRST_USED));
        QCOMPARE(gone->verdict.a, gone->id);  // the FAT engine's key is the first cluster
        const found_file_s* blob = find(QStringLiteral("#lob.bin"));
        QVERIFY(blob != nullptr);
        QCOMPARE(blob->verdict.condition, quint8(CONDITION_GOOD));
        QCOMPARE(blob->verdict.reason, quint8(REASON_CLUSTERS_FREE));
        QCOMPARE(blob->verdict.b - blob->verdict.a + 1, quint64(3));  // 3000 bytes in 1 KiB clusters

        // The table shows it with its reason, and the filter finds it by its condition.
        click_tree({QStringLiteral("Data")});
        const int row = row_named(*page, QStringLiteral("#one.dat"));
        QVERIFY(row >= 0);
        QCOMPARE(page->rows()[size_t(row)].verdict.condition, quint8(CONDITION_OVERWRITTEN));
        const QString tip = page->table_rows_model()->data(page->table_rows_model()->index(row, COLUMN_CONDITION),
                                                           Qt::ToolTipRole).toString();
        QCOMPARE(tip, QStringLiteral("overwritten: its first cluster %1 is in use by another file").arg(gone->id));
        page->show_filter_bar(true);
        page->filter_subfolders_box()->setChecked(true);
        page->filter_condition_box()->setCurrentIndex(3);  // overwritten
        page->apply_filter_now();
        QCOMPARE(page->rows().size(), size_t(1));
        QCOMPARE(page->rows()[0].name, QStringLiteral("#one.dat"));
        QCOMPARE(child_names(page->tree(), page->tree()->index(0, 0)), QStringList{QStringLiteral("Data")});

        // A deleted file fragmented around a live one is partial: its run reads another's clusters.
        page.reset();
        init();
        scan(fat_dir + QStringLiteral("fat16.img"));
        for (const found_file_s& f : page->current_session()->files()) {
            if (f.name == QStringLiteral("#RAG.BIN")) {
                QCOMPARE(f.verdict.condition, quint8(CONDITION_PARTIAL));
                QCOMPARE(f.verdict.reason, quint8(REASON_CLUSTERS_USED));
            } else if (f.name == QStringLiteral("LIVEIN.TXT")) {
                // Live inside a folder whose own entry only was deleted: its chain is whole.
                QCOMPARE(f.verdict.condition, quint8(CONDITION_GOOD));
                QCOMPARE(f.verdict.reason, quint8(REASON_CHAIN_ALLOCATED));
            }
        }
    }

    // Files that are neither pictures nor text show as hex and text; any file on request.
    void the_hex_view_shows_a_binary_file()
    {
        scan(folders_dir + QStringLiteral("folders.img"));
        click_tree({QStringLiteral("Data")});
        const int blob = row_named(*page, QStringLiteral("#lob.bin"));
        QVERIFY(blob >= 0);
        page->on_list_clicked(page->table_rows_model()->index(blob, 1));
        QVERIFY(page->has_preview());
        QVERIFY(page->preview_shows_hex());
        const QByteArray bytes = read_all(folders_dir + QStringLiteral("expected/Data/blob.bin"));
        QCOMPARE(page->hex_text(), hex_dump(bytes));
        QVERIFY(page->hex_text().startsWith(QStringLiteral("00000000  00 0c 13 1a 01 00 ")));
        QCOMPARE(page->hex_text().count(QLatin1Char('\n')), (bytes.size() + 15) / 16);
        page->repaint();
        // Text stays text, until hex is asked for.
        click_tree({QStringLiteral("Docs")});
        page->on_list_clicked(page->table_rows_model()->index(row_named(*page, QStringLiteral("#otes.txt")), 1));
        QVERIFY(page->has_preview());
        QVERIFY(!page->preview_shows_hex());
        page->set_hex_requested(true);
        QVERIFY(page->preview_shows_hex());
        QVERIFY(page->hex_text().contains(QStringLiteral("|lorem")));
        page->set_hex_requested(false);
        QVERIFY(!page->preview_shows_hex());
    }

    // A file larger than a preview copies is still shown as hex: its first 64 KiB, and no
    // more than that is written out.
    void the_hex_view_shows_the_start_of_a_large_file()
    {
        scan(large_dir + QStringLiteral("large.img"));
        page->on_tree_clicked(page->tree()->index(0, 0));
        const int big = row_named(*page, QStringLiteral("#IG.BIN"));
        QVERIFY(big >= 0);
        QVERIFY(page->rows()[size_t(big)].size > recovery_window_c::PREVIEW_LIMIT);
        page->on_list_clicked(page->table_rows_model()->index(big, 1));
        QVERIFY(page->has_preview());
        QVERIFY(page->preview_shows_hex());
        const QByteArray head = read_all(large_dir + QStringLiteral("expected/BIG.head"));
        QCOMPARE(head.size(), qsizetype(recovery_window_c::HEX_LIMIT));
        QCOMPARE(page->hex_text(), hex_dump(head));
        QCOMPARE(QFileInfo(page->preview_file()).size(), recovery_window_c::HEX_LIMIT);
        page->repaint();
        // The next click reads the whole file again (and then every byte of it).
        QTemporaryDir out;
        chosen_folder = out.path();
        page->on_list_clicked(page->table_rows_model()->index(big, 0));
        recover_checked();
        QCOMPARE(QFileInfo(out.filePath(QStringLiteral("#IG.BIN"))).size(), page->rows()[size_t(big)].size);
        QCOMPARE(read_all(out.filePath(QStringLiteral("#IG.BIN"))).left(recovery_window_c::HEX_LIMIT), head);
    }

    void the_keyboard_moves_through_the_tree()
    {
        scan(fat_dir + QStringLiteral("fat16.img"));
        page->tv_dirtree->setFocus();
        page->tv_dirtree->setCurrentIndex(page->tree()->index(0, 0));
        QVERIFY(row_named(*page, QStringLiteral("#EADME.TXT")) >= 0);
        QTest::keyClick(page->tv_dirtree, Qt::Key_Down);  // "/" is expanded: its first folder
        QCOMPARE(page->tv_dirtree->currentIndex(), tree_index({QStringLiteral("#LDDIR")}));
        QCOMPARE(page->rows().size(), size_t(2));
        QVERIFY(row_named(*page, QStringLiteral("#EADME.TXT")) < 0);
        QTest::keyClick(page->tv_dirtree, Qt::Key_Up);
        QVERIFY(row_named(*page, QStringLiteral("#EADME.TXT")) >= 0);
    }

    // Columns that do not fit the table's width are reached by a horizontal scroll bar,
    // which lies inside the page.
    void a_narrow_table_scrolls_sideways()
    {
        scan(fat_dir + QStringLiteral("fat16.img"));
        click_tree({});
        page->resize(800, 560);
        page->tree_splitter()->setSizes({520, 260});
        emit page->tree_splitter()->splitterMoved(520, 1);
        QApplication::processEvents();
        MyQTableView* table = page->file_table();
        int columns = 0;
        for (int c = 0; c < table->model()->columnCount(); ++c)
            columns += table->horizontalHeader()->sectionSize(c);
        QVERIFY2(columns > table->viewport()->width(), "the columns fit: nothing to show");
        QTRY_VERIFY(table->horizontalScrollBar()->isVisible());
        QVERIFY(table->horizontalScrollBar()->maximum() > 0);
        const QRect bar(table->mapTo(page.get(), table->horizontalScrollBar()->geometry().topLeft()),
                        table->horizontalScrollBar()->size());
        QVERIFY(page->rect().contains(bar));
        // Scrolled to its end, the last column shown is in view.
        table->horizontalScrollBar()->setValue(table->horizontalScrollBar()->maximum());
        QHeaderView* header = table->horizontalHeader();
        int last = -1;
        for (int visual = header->count() - 1; visual >= 0 && last < 0; --visual) {
            if (!header->isSectionHidden(header->logicalIndex(visual)))
                last = header->logicalIndex(visual);
        }
        QVERIFY(last >= 0);
        QVERIFY(header->sectionViewportPosition(last) < table->viewport()->width());
    }

    void small_things_of_the_page()
    {
        // The header's check box starts unticked after a new scan.
        scan(fat_dir + QStringLiteral("fat16.img"));
        click_tree({QStringLiteral("#LDDIR")});
        page->table_header()->check_all_state = true;
        page->on_check_all(true);
        scan(fat_dir + QStringLiteral("fat16.img"));
        QVERIFY(!page->table_header()->check_all_state);

        // The tree and the table share the width through a splitter; the last column
        // takes what is left.
        page->resize(1200, 700);
        QVERIFY(page->table_header()->stretchLastSection());
        // The table never lies over the tree, once the splitter has laid its sides out.
        const auto tree_right = [&] { return page->tree_splitter()->x() + page->tv_dirtree->geometry().right(); };
        QTRY_VERIFY(page->file_table()->x() > tree_right());
        const int before = page->file_table()->x();
        page->tree_splitter()->setSizes({450, 700});
        emit page->tree_splitter()->splitterMoved(450, 1);
        QTRY_VERIFY(page->file_table()->x() > before);
        QTRY_VERIFY(page->file_table()->x() > tree_right());

        // The folder dialog opens in the home folder first, then where the last files went.
        QStringList asked;
        page->ask_directory = [&](QWidget*, const QString&, const QString& dir) {
            asked << dir;
            return chosen_folder;
        };
        set_recovery_folder(QString());
        click_tree({QStringLiteral("DIR1")});
        page->on_list_clicked(page->table_rows_model()->index(0, 0));
        QTemporaryDir out;
        chosen_folder = out.path();
        recover_checked();
        recover_checked();
        QCOMPARE(asked, (QStringList{QDir::homePath(), out.path()}));

        // A picture that cannot be decoded says so in the preview.
        QVERIFY(!page->preview_shows_failure());
        QByteArray image = read_all(fat_dir + QStringLiteral("fat16.img"));
        const qsizetype at = image.indexOf(QByteArray("\xE5" "EADME  TXT"));
        QVERIFY(at >= 0);
        image.replace(at, 11, QByteArray("\xE5" "EADME  JPG"));
        QTemporaryDir work;
        const QString renamed = work.filePath(QStringLiteral("renamed.img"));
        QFile f(renamed);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(image) == image.size());
        f.close();
        scan(renamed);
        click_tree({});
        const int picture = row_named(*page, QStringLiteral("#EADME.JPG"));
        QVERIFY(picture >= 0);
        page->on_list_clicked(page->table_rows_model()->index(picture, 1));
        QVERIFY(page->has_preview());
        page->repaint();
        QVERIFY(page->preview_shows_failure());
    }
};

QTEST_MAIN(recovery_page_test)
#include "recovery_page_test.moc"
