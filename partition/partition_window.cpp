// SPDX-License-Identifier: GPL-3.0-or-later
// The partition page: runs the lost-partition search, lists what it finds, repairs.
#include "partition/partition_window.h"

#include "app/language.h"
#include "app/message_box.h"
#include "partition/partition_delegate.h"
#include "partition/partition_model.h"
// The main window's header builds on its designer form.
#include "ui_MainForm.h"
#include "app/main_window.h"

#include <QItemSelectionModel>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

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
    // Ended by itself: the fixed text; ended by Stop or Back: the language's text.
    btn_stop->setText(search_thread.was_stopped() ? text_of("btn_start") : QStringLiteral("Start"));
}

void partition_window_c::on_timer()
{
    progress_bar.progress = search_thread.progress();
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
}

void partition_window_c::on_repair_clicked()
{
    if (search_thread.isRunning())
        return;
    if (show_message(QStringLiteral("Pellucan"), "partition_query", QMessageBox::Yes | QMessageBox::No, this) !=
        QMessageBox::Yes)
        return;
    repair_report_s report;
    if (search_thread.write_partition_table(&report) != 0) {
        // Why nothing was written (GPT drive, nothing found, an entry beyond 32 bits, the
        // drive or the backup file not writable), in the message-box recipe's look.
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Pellucan"),
                        text_of("partition_not_written") + QLatin1Char('\n') + report.message, QMessageBox::Ok, this,
                        Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        box.setIconPixmap(QPixmap(QStringLiteral(":/images/top.ico")));
        box.exec();
    }
    show_message(QStringLiteral("Pellucan"), "partition_finished", QMessageBox::Ok, this);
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
}

void partition_window_c::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    btn_back->move(200, h - 54);
    btn_repair->move(w - 300, h - 54);
    btn_stop->move(w - 168, 42);
    lv_volumes->setGeometry(25, 120, w - 50, h - 180);
}
