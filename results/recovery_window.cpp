// SPDX-License-Identifier: GPL-3.0-or-later
// The recovery page: scan control, tree and table, preview, writing out, scan files.
#include "results/recovery_window.h"

#include "engines/carve/raw_recovery.h"

#include "app/app_state.h"
#include "app/language.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "app/settings.h"
#include "engines/extract/output_path.h"
#include "engines/extract/recovery_file.h"
#include "platform/volumes.h"
#include "storage/volume_list.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QMovie>
#include <QFontMetrics>
#include <QPainter>
#include <QTextOption>
#include <QUrl>

#include <sys/stat.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString scan_file_filter = QStringLiteral("Pellucan Scan files (*.sav);;All files (*.*)");
const QString scan_file_selected = QStringLiteral("Pellucan Scan files (*.sav)");

// Every place the volume is mounted, for the same-volume question.
QStringList mount_points_of(const volume_item_s& volume)
{
    platform::volume_s found;
    if (platform::find_volume(volume.device_path, found, true) == 0)
        return found.mount_points;
    if (!volume.root_path.isEmpty() && volume.root_path != volume.device_path)
        return {volume.root_path};
    return {};
}

}  // namespace

bool preview_is_image(const QString& name)
{
    static const QStringList image_ends = {
        QStringLiteral(".bmp"), QStringLiteral(".gif"), QStringLiteral(".jpg"), QStringLiteral("jpeg"),
        QStringLiteral(".png"), QStringLiteral(".pbm"), QStringLiteral(".pgm"), QStringLiteral(".ppm"),
        QStringLiteral("tiff"), QStringLiteral(".xbm"), QStringLiteral(".xpm"),
    };
    return image_ends.contains(name.right(4).toLower());
}

QString preview_text(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype size = bytes.size();
    QString text;
    if (size > 2 && data[0] == 0xFF && data[1] == 0xFE) {
        const qsizetype units = (size - 2) / 2;
        text.reserve(units);
        for (qsizetype i = 0; i < units; ++i) {
            const char16_t unit = char16_t(data[2 + 2 * i] | (data[3 + 2 * i] << 8));
            if (unit == 0)
                break;
            text.append(QChar(unit));
        }
        return text;
    }
    if (size > 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        const QByteArray body = bytes.mid(3);
        const qsizetype end = body.indexOf('\0');
        return QString::fromUtf8(end < 0 ? body : body.left(end));
    }
    const qsizetype end = bytes.indexOf('\0');
    return QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
}

recovery_window_c::recovery_window_c(main_window_c* main_window_in) : QWidget(nullptr), main_window(main_window_in)
{
    ask_directory = [](QWidget* parent, const QString& caption, const QString& dir) {
        return QFileDialog::getExistingDirectory(parent, caption, dir,
                                                 QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    };
    ask_save_file = [](QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
        QString selected = scan_file_selected;
        return QFileDialog::getSaveFileName(parent, caption, dir, filter, &selected);
    };
    ask_open_file = [](QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
        QString selected = scan_file_selected;
        return QFileDialog::getOpenFileName(parent, caption, dir, filter, &selected);
    };
    open_folder = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };

    for (const engine_kind_s& kind : engine_kinds()) {
        auto made = std::make_unique<engine_session_c>();
        made->use(&kind);
        made->prepare();
        connect(made->engine(), &QThread::finished, this, &recovery_window_c::on_thread_finished);
        sessions.push_back(std::move(made));
    }

    setupUi(this);

    animation = new QMovie(QStringLiteral(":/images/recovery/ani.gif"), QByteArray());
    lbl_anime->move(0, 0);
    lbl_anime->resize(130, 86);
    lbl_anime->setMovie(animation);

    table = new MyQTableView(this);
    table->setObjectName(QStringLiteral("tv_files"));
    table->setStyleSheet(QStringLiteral("QTableView{border-style: none;border: 1px solid #8bb8fe;}"));

    tree_model = new TreeModel;
    tv_dirtree->setModel(tree_model);
    tv_dirtree->header()->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    tv_dirtree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tv_dirtree->header()->setStretchLastSection(false);
    tv_dirtree->header()->hide();

    table_model = new recovery_model_c(&items);
    table->setModel(table_model);
    table->setItemDelegate(new recovery_delegate_c);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->hide();
    header = new MyHeaderView(Qt::Horizontal, this);
    header->resizeSection(0, 33);
    table->setHorizontalHeader(header);
    table->horizontalHeader()->resizeSection(0, 33);
    table->horizontalHeader()->resizeSection(1, 235);

    btn_back->resize(100, 30);
    btn_recovery->resize(100, 30);
    btn_stop->resize(80, 30);
    btn_pause->resize(80, 30);
    btn_filter->resize(80, 30);
    btn_back->setText(text_of("btn_back"));
    btn_stop->setText(text_of("btn_stop"));
    btn_pause->setText(text_of("btn_pause"));
    btn_filter->setText(text_of("btn_save_result"));
    btn_recovery->setText(text_of("btn_recovery"));
    // Nothing to save until a deep scan has been built.
    btn_filter->hide();

    connect(tv_dirtree, &QTreeView::clicked, this, &recovery_window_c::on_tree_clicked);
    connect(table, &QTableView::clicked, this, &recovery_window_c::on_list_clicked);
    connect(btn_recovery, &QPushButton::clicked, this, &recovery_window_c::on_recovery_clicked);
    connect(btn_pause, &QPushButton::clicked, this, &recovery_window_c::on_pause_clicked);
    connect(btn_stop, &QPushButton::clicked, this, &recovery_window_c::on_stop_clicked);
    connect(btn_filter, &QPushButton::clicked, this, &recovery_window_c::on_save_result_clicked);
    if (main_window != nullptr)
        connect(btn_back, &QPushButton::clicked, main_window, &main_window_c::on_click_recovery_back);
    connect(&timer, &QTimer::timeout, this, &recovery_window_c::on_timer);
    connect(header, &MyHeaderView::check_all, this, &recovery_window_c::on_check_all);
    connect(header, &MyHeaderView::sort_column, this, &recovery_window_c::on_sort_column);

    timer.start(200);
    progress_indicator.setup(QStringLiteral(":/images/partition_search/loding_on.png"), QColor(226, 240, 253));
}

recovery_window_c::~recovery_window_c()
{
    // The writer and the engines are waited for (the sessions abandon a running scan), so
    // that no thread outlives what it writes through.
    if (writer != nullptr)
        writer->wait();
    delete writer;
    for (auto& s : sessions)
        s->abandon();
    sessions.clear();
    delete tree_model;
    delete table_model;
    delete animation;
    delete table->itemDelegate();
    if (preview_fd >= 0)
        ::close(preview_fd);
    if (!preview_folder.isEmpty())
        QDir(preview_folder).removeRecursively();
}

engine_session_c* recovery_window_c::choose_session(bool deep) const
{
    const engine_kind_s* kind = choose_engine_kind(volume, deep);
    for (const auto& s : sessions) {
        if (s->kind() == kind)
            return s.get();
    }
    return nullptr;
}

void recovery_window_c::show_running_buttons()
{
    btn_pause->setText(text_of("btn_pause"));
    btn_pause->show();
    btn_stop->show();
}

void recovery_window_c::install_tree(TreeModel* model)
{
    tv_dirtree->setModel(model);
    delete tree_model;
    tree_model = model;
}

void recovery_window_c::new_table_model()
{
    auto* made = new recovery_model_c(&items);
    table->setModel(made);
    delete table_model;
    table_model = made;
}

void recovery_window_c::clear_table()
{
    items.clear();
    new_table_model();
}

void recovery_window_c::drop_preview()
{
    preview_ready = false;
}

int recovery_window_c::start_chosen(engine_session_c* chosen)
{
    if (chosen == nullptr)
        return -1;
    if (session != nullptr && session != chosen)
        session->clear();
    file_positions.clear();
    session = chosen;
    engine = chosen->engine();
    scan_running = true;
    chosen->start(volume);
    timer.start(200);
    animation->start();
    return 0;
}

int recovery_window_c::begin_scan(const volume_item_s& volume_in, bool deep)
{
    if (scan_running)
        return -1;
    show_running_buttons();
    install_tree(new TreeModel);
    clear_table();
    drop_preview();
    deep_scan = deep;
    btn_filter->hide();
    volume = volume_in;
    if (session != nullptr)
        session->clear();
    return start_chosen(choose_session(deep_scan));
}

int recovery_window_c::restart_scan()
{
    if (scan_running)
        return -1;
    if (session != nullptr)
        session->clear();
    engine_session_c* chosen = choose_session(deep_scan);
    if (chosen == nullptr)
        return -1;
    // The save button never reads a store the engine thread is filling.
    btn_filter->hide();
    const int started = start_chosen(chosen);
    show_running_buttons();
    return started;
}

void recovery_window_c::abandon_scan()
{
    if (scan_running && session != nullptr)
        session->abandon();
}

void recovery_window_c::reset_page()
{
    install_tree(new TreeModel);
    clear_table();
    drop_preview();
    file_positions.clear();
    if (!scan_running && session != nullptr)
        session->clear();
    progress_indicator.progress = 0;
    timer.stop();
}

void recovery_window_c::on_timer()
{
    progress_indicator.progress = engine->progress();
}

bool recovery_window_c::build_tree()
{
    file_positions.clear();
    const QList<found_file_s>& files = session->files();
    for (qsizetype i = 0; i < files.size(); ++i)
        file_positions.insert(files.at(i).id, i);
    auto* model = new TreeModel;
    if (model->build(files)) {
        install_tree(model);
        tv_dirtree->expandToDepth(0);
        return true;
    }
    delete model;
    install_tree(new TreeModel);
    return false;
}

void recovery_window_c::on_thread_finished()
{
    // Only the current engine's end concerns the page (an engine left behind by an
    // earlier scan has been handled already).
    if (session == nullptr || sender() != session->engine())
        return;
    btn_pause->setText(text_of("btn_start"));
    btn_stop->hide();
    const bool stopped = session->finish();
    const bool abandoned = session->abandoned();  // the results are dropped
    bool found = false;
    if (!abandoned) {
        found = build_tree();
        if (deep_scan && session->kind()->save != nullptr)
            btn_filter->show();
    }
    scan_running = false;
    animation->stop();

    engine_session_c* deep = choose_session(true);
    if (!abandoned && !found && !stopped && !deep_scan && deep != nullptr && isVisible()) {
        if (show_message(QStringLiteral("Pellucan"), "deep_scan_query", QMessageBox::Yes | QMessageBox::No, this) ==
            QMessageBox::Yes) {
            session->clear();
            deep_scan = true;
            restart_scan();
        }
    }
}

void recovery_window_c::on_tree_clicked(const QModelIndex& index)
{
    drop_preview();
    items.clear();
    const tree_item_s* item = index.isValid() ? tree_model->item_of(index) : nullptr;
    if (item != nullptr && session != nullptr && !scan_running) {
        const QList<found_file_s>& files = session->files();
        for (qsizetype position : item->files) {
            if (position < 0 || position >= files.size())
                continue;
            const found_file_s& f = files.at(position);
            recovery_item_s row;
            row.name = f.name;
            row.size = f.size;
            row.date1 = f.date1;
            row.date2 = f.date2;
            row.id = f.id;
            row.flags = f.flags;
            items.push_back(row);
        }
    }
    new_table_model();
    header->check_all_state = false;
    header->viewport()->update();
}

const found_file_s* recovery_window_c::file_of(const recovery_item_s& item) const
{
    if (session == nullptr)
        return nullptr;
    const auto it = file_positions.constFind(item.id);
    if (it == file_positions.constEnd() || *it >= session->files().size())
        return nullptr;
    return &session->files().at(*it);
}

int recovery_window_c::write_item(int folder_fd, const recovery_item_s& item, QString* written)
{
    const found_file_s* file = file_of(item);
    if (file == nullptr)
        return -1;
    const write_result_s result = write_found_file(session, folder_fd, *file, false);
    if (written != nullptr)
        *written = result.relative_path;
    return result.ok ? 0 : -1;
}

void recovery_window_c::on_list_clicked(const QModelIndex& index)
{
    drop_preview();
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= items.size())
        return;
    const size_t row = size_t(index.row());
    if (index.column() == 0)
        table_model->set_checked(index.row(), items[row].checked == 0);
    const recovery_item_s copy = items[row];
    if (quint64(copy.size) > quint64(PREVIEW_LIMIT))
        return;
    if (preview_fd < 0) {
        // A private folder: another user cannot plant links where the previews are written.
        QByteArray pattern = QDir::temp().filePath(QStringLiteral("pellucan-preview-XXXXXX")).toLocal8Bit();
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        preview_folder = QString::fromLocal8Bit(pattern);
        preview_fd = ::open(pattern.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (preview_fd < 0)
            return;
    }
    // One preview file at a time: the last one goes before the next is written.
    if (!preview_path.isEmpty()) {
        ::unlinkat(preview_fd, QFile::encodeName(QFileInfo(preview_path).fileName()).constData(), 0);
        preview_path.clear();
    }
    const found_file_s* file = file_of(copy);
    if (file == nullptr)
        return;
    // A file that could be read only in part still shows what was read.
    const write_result_s result = write_found_file(session, preview_fd, *file, false);
    if (!result.relative_path.isEmpty())
        preview_path = preview_folder + QLatin1Char('/') + result.relative_path;
    if (result.ok || result.bytes > 0) {
        preview_item = copy;
        preview_ready = true;
    }
}

void recovery_window_c::on_recovery_clicked()
{
    if (items.empty())
        return;
    QList<found_file_s> checked;
    for (const recovery_item_s& row : items) {
        if (row.checked == 0)
            continue;
        if (const found_file_s* file = file_of(row))
            checked.append(*file);
    }
    if (checked.isEmpty()) {
        show_message(QStringLiteral("Pellucan"), "recovery_check_warning", QMessageBox::Ok, this);
        return;
    }
    const QString answer = ask_directory(this, text_of("recovery_select"), QDir::homePath());
    if (answer.isEmpty())
        return;
    const QString target = QDir(answer).path();
    if (folder_on_volume(target, volume.device_path, mount_points_of(volume)) == 1 &&
        show_message(QStringLiteral("Pellucan"), "recovery_same_volume_warning", QMessageBox::Yes | QMessageBox::No,
                     this) == QMessageBox::No)
        return;
    if (writer == nullptr) {
        writer = new recovery_file_c;
        connect(writer, &QThread::finished, this, &recovery_window_c::on_writer_finished);
    }
    if (writer->isRunning())
        return;
    QString error;
    if (writer->setup(session, target, checked, &error) != 0) {
        show_message_text(QStringLiteral("Pellucan"),
                          text_of("recovery_write_failed").arg(checked.size()).arg(checked.size()).arg(target),
                          QMessageBox::Ok, this);
        return;
    }
    writer->start();
}

void recovery_window_c::on_writer_finished()
{
    if (writer == nullptr)
        return;
    if (writer->failed_count() > 0) {
        // Which files, and whether reading or writing failed; files read in part are kept
        // as "name.partial".
        QString text = text_of("recovery_write_failed")
                           .arg(writer->failed_count())
                           .arg(writer->total())
                           .arg(writer->folder());
        if (writer->stopped_full())
            text += QStringLiteral("\n\n") + text_of("recovery_disk_full");
        const QStringList problems = writer->problems();
        if (!problems.isEmpty())
            text += QStringLiteral("\n\n") + problems.join(QLatin1Char('\n'));
        show_message_text(QStringLiteral("Pellucan"), text, QMessageBox::Ok, this);
    }
    open_folder(writer->folder());
}

void recovery_window_c::on_stop_clicked()
{
    if (session != nullptr)
        session->stop();
    btn_stop->hide();
}

void recovery_window_c::on_pause_clicked()
{
    if (session != nullptr && session->running()) {
        if (engine->is_paused() != 0) {
            session->set_paused(false);
            btn_pause->setText(text_of("btn_pause"));
        } else {
            session->set_paused(true);
            btn_pause->setText(text_of("btn_resume"));
        }
        return;
    }
    install_tree(new TreeModel);
    clear_table();
    drop_preview();
    btn_pause->setText(text_of("btn_pause"));
    btn_stop->show();
    restart_scan();
}

void recovery_window_c::on_save_result_clicked()
{
    if (session == nullptr || scan_running)
        return;
    const QString path = ask_save_file(this, QStringLiteral("Save"), QDir::currentPath(), scan_file_filter);
    if (path.isEmpty())
        return;
    session->save(path);
}

int recovery_window_c::resume_from_file()
{
    install_tree(new TreeModel);
    clear_table();
    drop_preview();
    if (!scan_running && session != nullptr)
        session->clear();
    progress_indicator.progress = 0;
    timer.stop();
    if (scan_running)
        return -1;
    engine_session_c* deep = nullptr;
    for (const auto& s : sessions) {
        if (s->kind()->deep && s->kind()->load != nullptr)
            deep = s.get();
    }
    if (deep == nullptr)
        return -1;
    const QString path = ask_open_file(this, QStringLiteral("Save"), QDir::currentPath(), scan_file_filter);
    if (path.isEmpty())
        return -1;
    // A scan file comes from anywhere and names the source it reads: only a volume of this
    // machine's list is read, a block device as it is, an image file only once the user has
    // seen its path and agreed; a volume whose size differs from the saved one is not read.
    QString stored;
    qint64 saved_size = -1;
    if (read_scan_file_volume(path, &stored, &saved_size) != 0)
        return -1;
    volume_item_s chosen;
    bool listed = false;
    for (const volume_item_s& v : volume_list()) {
        if (!v.device_path.isEmpty() && (v.volume_name == stored || v.device_path == stored)) {
            chosen = v;
            listed = true;
            break;
        }
    }
    if (!listed)
        return -1;
    struct stat st {};
    const bool block = ::stat(QFile::encodeName(chosen.device_path).constData(), &st) == 0 && S_ISBLK(st.st_mode);
    if (!block && show_message_text(QStringLiteral("Pellucan"), text_of("resume_image_query").arg(chosen.device_path),
                                    QMessageBox::Yes | QMessageBox::No, this) != QMessageBox::Yes)
        return -1;
    if (saved_size >= 0 && quint64(saved_size) != chosen.total_size) {
        show_message_text(QStringLiteral("Pellucan"),
                          text_of("resume_size_mismatch").arg(chosen.device_path).arg(saved_size).arg(chosen.total_size),
                          QMessageBox::Ok, this);
        return -1;
    }
    const auto find_volume = [&chosen](const QString&, volume_item_s* out) {
        *out = chosen;
        return true;
    };
    if (deep->load(path, find_volume).isEmpty())
        return -1;
    volume = deep->volume();
    session = deep;
    engine = deep->engine();
    build_tree();
    btn_pause->hide();
    btn_filter->hide();
    btn_stop->hide();
    return 0;
}

void recovery_window_c::on_check_all(const bool& value)
{
    for (recovery_item_s& row : items)
        row.checked = value ? 1 : 0;
    new_table_model();
}

void recovery_window_c::on_sort_column(int column)
{
    table_model->sort_by_column(column);
}

void recovery_window_c::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    btn_back->move(200, h - 49);
    btn_recovery->move(w - 300, h - 49);
    btn_pause->move(360, 29);
    btn_stop->move(470, 29);
    btn_filter->move(w - 130, 29);
    table->setGeometry(212, int((h - 143) * 0.4) + 79 + 7, w - 222, int((h - 143) * 0.6));
    tv_dirtree->setGeometry(10, 79, 193, h - 137);
}

void recovery_window_c::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    if (!isVisible())
        return;
    QPainter painter(this);
    const int w = width();
    const int h = height();
    const int pane = int((h - 143) * 0.4);
    const QPixmap band(QStringLiteral(":/images/background/bai.png"));
    painter.fillRect(QRect(0, 0, w, band.height()), QBrush(band));
    painter.setPen(QColor(139, 184, 241));
    painter.drawRect(10, 13, w - 20, 60);
    painter.drawRect(212, 79, w - 222, pane);
    progress_indicator.paint(&painter, QRect(90, 38, 250, 12));

    painter.setPen(Qt::black);
    painter.setFont(QFont(QStringLiteral("Verdana"), 10));
    QString status;
    if (writer != nullptr && writer->isRunning())
        status = QStringLiteral("%1 %2 / %3").arg(text_of("recovery_writing")).arg(writer->done_count()).arg(writer->total());
    else if (deep_scan)
        status = QStringLiteral("%1 %2").arg(text_of("raw_progress"),
                                             format_size(quint64(engine->progress() * double(volume.total_size))));
    else
        status = text_of("recovery_reading") + QString::number(engine->scanned_count());
    painter.drawText(QPoint(90, 30), status);

    if (preview_ready)
        draw_preview(&painter);
    else
        painter.fillRect(QRect(213, 80, w - 223, pane - 1), Qt::white);

    const qint64 found = engine->found_count();
    if (found > 0) {
        painter.setPen(Qt::red);
        painter.drawText(QPoint(90, 65), QStringLiteral("%1 %2").arg(text_of("recovery_total_files")).arg(found));
    }
    // After a scan: how the volume was read, when there is something to say (a backup boot
    // sector stood in for a damaged one, or reading stopped before the end).
    const QStringList lines = notice_lines();
    if (!lines.isEmpty()) {
        const QFontMetrics metrics(painter.font());
        const int left = 360;
        const int room = std::max(0, w - 20 - left);
        painter.setPen(QColor(176, 0, 0));
        for (qsizetype i = 0; i < lines.size() && i < 2; ++i)
            painter.drawText(QPoint(left, 30 + int(i) * 35), metrics.elidedText(lines.at(i), Qt::ElideRight, room));
    }
}

QStringList recovery_window_c::notice_lines() const
{
    QStringList lines;
    if (session == nullptr || scan_running)
        return lines;
    const scan_notice_s& notice = session->notice();
    if (notice.incomplete)
        lines.append(text_of("recovery_incomplete") + QLatin1Char(' ') + incomplete_text(notice));
    lines.append(notice.notes);
    return lines;
}

void recovery_window_c::draw_preview(QPainter* painter)
{
    if (preview_path.isEmpty())
        return;
    if (preview_is_image(preview_item.name))
        draw_preview_image(painter, preview_path);
    else
        draw_preview_text(painter, preview_path);
}

void recovery_window_c::draw_preview_image(QPainter* painter, const QString& path)
{
    const QImage image(path);
    if (image.width() == 0 || image.height() == 0)
        return;
    const int h = int((height() - 143) * 0.4 - 10);
    const int w = int(qint64(h) * image.width() / image.height());
    const int x = (width() - 222 - w) / 2 + 212;
    painter->drawImage(QRect(x, 84, w, h), image);
}

void recovery_window_c::draw_preview_text(QPainter* painter, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.read(8192);
    if (bytes.isEmpty())
        return;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAnywhere);
    painter->drawText(QRectF(217, 84, width() - 232, int((height() - 143) * 0.4 - 10)), preview_text(bytes), option);
}
