// SPDX-License-Identifier: GPL-3.0-or-later
// The partition page: runs the lost-partition search, lists what it finds, repairs.
#include "partition/partition_window.h"

#include "app/language.h"
#include "app/message_box.h"
#include "app/settings.h"
#include "partition/partition_delegate.h"
#include "partition/partition_model.h"
// The main window's header builds on its designer form.
#include "ui_MainForm.h"
#include "app/main_window.h"

#include <QDir>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

#include <algorithm>

namespace {

const char* const button_style =
    "QPushButton{ border-image: url(:/images/partition_search/btn_wai_1.png); }\n"
    "QPushButton:hover{ border-image: url(:/images/partition_search/btn_wai_2.png);}\n"
    "QPushButton:pressed{  border-image: url(:/images/partition_search/btn_wai_3.png);}";

QPushButton* make_button(QWidget* parent, const char* name, int x, int y)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(x, y, 75, 23);
    button->setStyleSheet(QLatin1String(button_style));
    QFont font(QStringLiteral("Arial"), 11);
    font.setBold(true);
    button->setFont(font);
    QPalette palette = button->palette();
    palette.setColor(QPalette::Active, QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Inactive, QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(127, 127, 127));
    button->setPalette(palette);
    return button;
}

}  // namespace

partition_window_c::partition_window_c(main_window_c* main_window_in) : QWidget(nullptr), main_window(main_window_in)
{
    // The skinned window composes only children that carry an object name.
    setObjectName(QStringLiteral("PartitionForm"));
    resize(583, 438);
    QPalette light = palette();
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::Base, Qt::white);
    setPalette(light);
    btn_repair = make_button(this, "btn_repair", 420, 380);
    btn_back = make_button(this, "btn_back", 70, 380);
    btn_stop = make_button(this, "btn_stop", 460, 50);
    lv_volumes = new QListView(this);
    lv_volumes->setObjectName(QStringLiteral("lv_volumes"));
    lv_volumes->setGeometry(40, 110, 511, 231);
    lv_volumes->setStyleSheet(QStringLiteral("QListView  {\n    border-style: none;\n    border: 1px solid #8bb8fe;\n }\n"));
    setWindowTitle(QStringLiteral("Form"));

    // Titles over the columns the row delegate draws (partition_column_x places both).
    for (const char* key : {"partition_number", "partition_fs", "partition_ss", "partition_es", "partition_size",
                            "partition_label", "partition_found_from"}) {
        auto* title = new QLabel(text_of(key), this);
        title->setObjectName(QStringLiteral("lbl_") + QLatin1String(key));
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        column_titles.append(title);
    }
    model = new partition_model_c({}, this);
    lv_volumes->setModel(model);
    lv_volumes->setItemDelegate(new partition_delegate_c(this));
    lv_volumes->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);

    btn_back->resize(100, 30);
    btn_stop->resize(100, 30);
    btn_repair->resize(100, 30);
    btn_back->setText(text_of("btn_back"));
    btn_stop->setText(text_of("btn_stop"));
    btn_repair->setText(text_of("btn_repair"));

    // partition_found() and finished() come from the search thread: queued to this thread.
    connect(&search_thread, &partition_repair_c::partition_found, this, &partition_window_c::on_partition_found);
    connect(&search_thread, &QThread::finished, this, &partition_window_c::on_thread_finished);
    connect(btn_stop, &QPushButton::clicked, this, &partition_window_c::on_stop_clicked);
    connect(&timer, &QTimer::timeout, this, &partition_window_c::on_timer);
    if (main_window)
        connect(btn_back, &QPushButton::clicked, main_window, &main_window_c::on_click_partition_back);
    connect(btn_repair, &QPushButton::clicked, this, &partition_window_c::on_repair_clicked);

    timer.start(400);
    progress_bar.setup(QStringLiteral(":/images/partition_search/loding_on.png"), QColor(226, 240, 253));
}

partition_window_c::~partition_window_c()
{
    // The thread object is a member: end the search before it is destroyed.
    search_thread.stop_search();
}

void partition_window_c::start_search(drive_item_s* chosen)
{
    if (!chosen)
        return;
    search_thread.start_search(*chosen);
    show_partitions();
    progress_bar.progress = 0.0;
    btn_stop->setText(text_of("btn_stop"));
    update();
}

void partition_window_c::stop_search()
{
    if (search_thread.isRunning()) {
        search_thread.stop_search();
        btn_stop->setText(text_of("btn_start"));
    }
}

void partition_window_c::show_partitions()
{
    // A model is never reset in place: the view gets a new one, then the old one goes.
    partition_model_c* old_model = model;
    QItemSelectionModel* old_selection = lv_volumes->selectionModel();
    model = new partition_model_c(search_thread.partitions(), this);
    lv_volumes->setModel(model);
    delete old_selection;
    delete old_model;
}

void partition_window_c::on_partition_found()
{
    show_partitions();
}

void partition_window_c::on_thread_finished()
{
    show_partitions();
    progress_bar.progress = search_thread.progress();
    update();  // the bar's last figure, and the "searching" line goes
    // Ended by itself: the fixed text; ended by Stop or Back: the language's text.
    btn_stop->setText(search_thread.was_stopped() ? text_of("btn_start") : QStringLiteral("Start"));
}

void partition_window_c::on_timer()
{
    // The bar and the "searching" line are painted by the page itself: without a repaint
    // the window would show the figure of its last paint however far the search got.
    const double now = search_thread.progress();
    if (now != progress_bar.progress) {
        progress_bar.progress = now;
        update();
    }
}

void partition_window_c::on_stop_clicked()
{
    if (search_thread.isRunning()) {
        search_thread.stop_search();
        btn_stop->setText(text_of("btn_start"));
        return;
    }
    const drive_item_s drive = search_thread.drive();
    if (drive.path.isEmpty())
        return;
    btn_stop->setText(text_of("btn_stop"));
    search_thread.start_search(drive);
    show_partitions();
    progress_bar.progress = 0.0;
    update();
}

void partition_window_c::show_not_written(const QString& reason)
{
    // Why nothing was written (an intact GPT, nothing found, an entry beyond 32 bits, the
    // drive or the backup file not writable).
    show_message_text(QStringLiteral("Pellucan"), text_of("partition_not_written") + QLatin1Char('\n') + reason,
                      QMessageBox::Ok, this);
}

void partition_window_c::on_repair_clicked()
{
    if (search_thread.isRunning())
        return;
    // What the drive needs decides the question: a new sector 0, the primary GPT from its
    // backup, or a new GPT. A repair that cannot be made is refused before the question.
    repair_report_s plan;
    if (search_thread.plan_partition_table(&plan) != 0) {
        show_not_written(plan.message);
        return;
    }
    const char* query = plan.kind == REPAIR_GPT_RESTORE ? "partition_query_gpt_restore"
                        : plan.kind == REPAIR_GPT_NEW   ? "partition_query_gpt_new"
                                                        : "partition_query";
    // The question names the drive that would be written.
    const drive_item_s target = search_thread.drive();
    const QString drive_line = text_of("partition_drive").arg(
        QStringLiteral("%1 (%2)").arg(target.path, format_size(target.size)));
    if (show_message_text(QStringLiteral("Pellucan"), drive_line + QStringLiteral("\n\n") + text_of(query),
                          QMessageBox::Yes | QMessageBox::No, this) != QMessageBox::Yes)
        return;
    repair_report_s report;
    if (search_thread.write_partition_table(&report, QString(), plan.kind) != 0) {
        // Why nothing was written, and nothing more: no closing box that would read as if
        // the repair had been done.
        show_not_written(report.message);
        return;
    }
    // Written: where the replaced sectors went, then how to make the system see the table.
    show_message_text(QStringLiteral("Pellucan"),
                      text_of(plan.kind == REPAIR_MBR ? "partition_backup_saved" : "partition_backup_saved_gpt")
                              .arg(QDir(report.backup_path).absolutePath()) +
                          QStringLiteral("\n\n") + text_of("partition_finished"),
                      QMessageBox::Ok, this);
    update();
}

QString partition_window_c::table_text() const
{
    switch (search_thread.table()) {
    case TABLE_MBR:
        return text_of("partition_table_mbr");
    case TABLE_GPT:
        return text_of("partition_table_gpt");
    case TABLE_GPT_BACKUP_ONLY:
        return text_of("partition_table_gpt_backup");
    case TABLE_GPT_DAMAGED:
        return text_of("partition_table_gpt_damaged");
    default:
        return text_of("partition_table_none");
    }
}

void partition_window_c::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    const QPixmap band(QStringLiteral(":/images/background/bai.png"));
    painter.fillRect(QRect(0, 0, width(), band.height()), QBrush(band));
    painter.drawPixmap(45, 30, QPixmap(QStringLiteral(":/images/partition_search/icon_found1.png")));
    painter.setPen(QColor(139, 184, 241));
    painter.drawRect(25, 12, width() - 50, 92);
    progress_bar.paint(&painter, QRect(120, 50, 450, 12));
    painter.setPen(Qt::black);
    painter.setFont(QFont(QStringLiteral("Verdana"), 10));
    if (search_thread.isRunning())
        painter.drawText(QPoint(120, 40), text_of("partition_text1"));
    // The table the drive holds, once the search has looked at it.
    if (!search_thread.drive().path.isEmpty()) {
        painter.setFont(QFont(QStringLiteral("Verdana"), 9));
        painter.drawText(QPoint(120, 88), text_of("partition_table") + QLatin1Char(' ') + table_text());
    }
}

void partition_window_c::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    btn_back->move(200, h - 54);
    btn_repair->move(w - 300, h - 54);
    btn_stop->move(w - 168, 42);
    lv_volumes->setGeometry(25, 132, w - 50, h - 192);
    // Over the list's columns, as the row delegate places them.
    const int list_w = w - 50;
    for (int i = 0; i < int(column_titles.size()); ++i) {
        const int x = partition_column_x(i, list_w);
        column_titles[i]->setGeometry(25 + x, 110, std::max(0, partition_column_x(i + 1, list_w) - x - 6), 20);
    }
}
