// SPDX-License-Identifier: GPL-3.0-or-later
// The image dialog of the drive and volume pages (see imaging_dialog.h).
#include "storage/imaging_dialog.h"

#include "app/language.h"
#include "app/message_box.h"
#include "engines/imaging/imaging.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The three colours, indexed by the classes columns() returns (0 read, 1 not tried, 2 failed),
// both in the legends and in paintEvent's colour table.
const QColor read_colour(0x3c, 0xa5, 0x5c);
const QColor untried_colour(0xc8, 0xc8, 0xc8);
const QColor failed_colour(0xd9, 0x3f, 0x3f);

QString size_text(quint64 bytes)
{
    return QLocale().formattedDataSize(qint64(bytes), 1, QLocale::DataSizeTraditionalFormat);
}

QLabel* legend(const QColor& colour, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // The square is coloured through rich text, so the caption is escaped to keep its characters
    // from being read as markup.
    label->setText(QStringLiteral("<span style=\"color:%1\">\u25A0</span> %2").arg(colour.name(), text.toHtmlEscaped()));
    return label;
}

}  // namespace

rescue_map_bar_c::rescue_map_bar_c(QWidget* parent) : QWidget(parent)
{
    setMinimumHeight(22);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void rescue_map_bar_c::set_map(const formats::rescue_map_c& map)
{
    map_ = map;
    update();
}

std::vector<uint8_t> rescue_map_bar_c::columns(const formats::rescue_map_c& map, int width)
{
    // Starts all grey (not tried): with no width or an empty map nothing is known, so the whole
    // bar shows as not tried.
    std::vector<uint8_t> out(size_t(std::max(width, 0)), 1);
    if (width <= 0 || map.size() == 0)
        return out;
    // Otherwise every column starts as read and only unfinished areas raise it. Offsets map to
    // columns by width / size: width 100, size 1000, an area at 250 of 10 bytes gives first 25 and
    // last int(259 × 0.1) = 25, so an area narrower than a column still marks one.
    std::fill(out.begin(), out.end(), 0);
    const long double scale = (long double)width / (long double)map.size();
    for (const formats::map_area_s& a : map.areas()) {
        if (a.status == formats::area_status_e::finished)
            continue;
        // Any status other than non_tried is class 2; with std::max below, a column holding both
        // failed and untried bytes stays red.
        const uint8_t cls = a.status == formats::area_status_e::non_tried ? 1 : 2;
        const int first = std::clamp(int((long double)a.pos * scale), 0, width - 1);
        const int last = std::clamp(int((long double)(a.pos + a.size - 1) * scale), 0, width - 1);
        for (int x = first; x <= last; ++x)
            out[size_t(x)] = std::max(out[size_t(x)], cls);
    }
    return out;
}

void rescue_map_bar_c::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    // The outline takes the frame's edge pixels and the columns fill the inside: a widget 200 wide
    // gives a frame 199 wide and 198 one-pixel columns from frame.left() + 1.
    const int width = frame.width() - 1;
    const std::vector<uint8_t> cls = columns(map_, width);
    const QColor colours[] = {read_colour, untried_colour, failed_colour};
    for (int x = 0; x < width; ++x)
        painter.fillRect(QRect(frame.left() + 1 + x, frame.top() + 1, 1, frame.height() - 1), colours[cls[size_t(x)]]);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(frame);
}

// Scan and Close stay disabled until poll sees the run end, so meanwhile Stop is the only live
// button.
imaging_dialog_c::imaging_dialog_c(const QString& source, const QString& what, const QString& out, const QString& map,
                                   QWidget* parent)
    : QDialog(parent), source_(source), out_(out), map_path_(map)
{
    setWindowTitle(text_of("image_title"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(this);
    heading->setText(text_of("image_heading").arg(what, QDir::toNativeSeparators(out)));
    heading->setWordWrap(true);
    layout->addWidget(heading);
    bar_ = new rescue_map_bar_c(this);
    layout->addWidget(bar_);
    auto* legends = new QHBoxLayout;
    legends->addWidget(legend(read_colour, text_of("image_read"), this));
    legends->addWidget(legend(untried_colour, text_of("image_untried"), this));
    legends->addWidget(legend(failed_colour, text_of("image_failed"), this));
    legends->addStretch(1);
    layout->addLayout(legends);
    figures_ = new QLabel(this);
    figures_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(figures_);
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    layout->addWidget(status_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    stop_button_ = new QPushButton(text_of("btn_stop"), this);
    scan_ = new QPushButton(text_of("image_scan"), this);
    scan_->setEnabled(false);
    close_ = new QPushButton(text_of("image_close"), this);
    close_->setEnabled(false);
    buttons->addWidget(stop_button_);
    buttons->addWidget(scan_);
    buttons->addWidget(close_);
    layout->addLayout(buttons);
    resize(620, sizeHint().height());

    // Only raises the flag the worker's run reads; poll reports the end, so nothing is joined here
    // and the window stays responsive.
    connect(stop_button_, &QPushButton::clicked, this, [this] {
        stop_.store(true);
        stop_button_->setEnabled(false);
        status_->setText(text_of("image_stopping"));
    });
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    // The dialog is accepted before on_scan gets the image path.
    connect(scan_, &QPushButton::clicked, this, [this] {
        accept();
        if (on_scan)
            on_scan(out_);
    });
    // Started only by start() once the worker exists.
    timer_ = new QTimer(this);
    timer_->setInterval(250);
    connect(timer_, &QTimer::timeout, this, &imaging_dialog_c::poll);
}

// A std::thread still joinable at destruction ends the program, and the worker uses this dialog's
// members, so the run is stopped and joined first.
imaging_dialog_c::~imaging_dialog_c()
{
    stop();
}

bool imaging_dialog_c::start()
{
    imaging_request_s request;
    request.source = source_;
    request.out = out_;
    request.map = map_path_;
    request.retries = 1;
    request.command_line = QStringLiteral("pellucan-cli image %1 %2 --map %3").arg(source_, out_, map_path_);
    run_ = std::make_unique<imaging_run_c>();
    QString error;
    // On failure the timer never starts, so poll never runs; the reason stays shown and only Close
    // is usable.
    if (run_->prepare(request, &error) != 0) {
        run_.reset();
        status_->setText(error);
        stop_button_->setEnabled(false);
        close_->setEnabled(true);
        return false;
    }
    status_->setText(run_->resumed() ? text_of("image_continuing") : text_of("image_running"));
    bar_->set_map(run_->map_snapshot());
    done_.store(false);
    worker_ = std::thread([this] {
        // The result is stored before done_ is set, so once poll sees done_ it reads this run's
        // result.
        result_.store(int(run_->run(stop_, {})));
        done_.store(true);
    });
    timer_->start();
    return true;
}

bool imaging_dialog_c::running() const
{
    return worker_.joinable() && !done_.load();
}

void imaging_dialog_c::stop()
{
    // Join blocks the calling thread until run returns after seeing the flag.
    stop_.store(true);
    if (worker_.joinable())
        worker_.join();
}

void imaging_dialog_c::reject()
{
    // Closing the window while the run goes on stops it first; the map keeps its place.
    if (running()) {
        stop_.store(true);
        status_->setText(text_of("image_stopping"));
        return;
    }
    QDialog::reject();
}

void imaging_dialog_c::poll()
{
    if (!run_)
        return;
    const formats::rescue_map_c map = run_->map_snapshot();
    bar_->set_map(map);
    const uint64_t read = map.bytes_with(formats::area_status_e::finished);
    const uint64_t untried = map.bytes_with(formats::area_status_e::non_tried);
    // Everything neither finished nor untried counts as failed: size 1000, read 700, untried 200
    // give 100 failed.
    const uint64_t failed = map.size() - read - untried;
    const imaging_progress_s p = run_->progress_snapshot();
    figures_->setText(text_of("image_figures")
                          .arg(size_text(read), size_text(map.size()))
                          .arg(map.size() > 0 ? 100.0 * double(read) / double(map.size()) : 100.0, 0, 'f', 1)
                          .arg(size_text(failed))
                          .arg(size_text(quint64(p.rate)))
                          .arg(p.since_good_ms / 1000));
    // Until the worker has finished only the bar and figures change.
    if (!done_.load())
        return;
    timer_->stop();
    if (worker_.joinable())
        worker_.join();
    stop_button_->setEnabled(false);
    close_->setEnabled(true);
    switch (imaging_result_e(result_.load())) {
    case IMAGING_COMPLETE: status_->setText(text_of("image_complete")); break;
    case IMAGING_INCOMPLETE: status_->setText(text_of("image_incomplete")); break;
    case IMAGING_INTERRUPTED: status_->setText(text_of("image_stopped").arg(QDir::toNativeSeparators(map_path_))); break;
    case IMAGING_FAILED: status_->setText(run_->failure()); break;
    }
    // Scan is offered when some bytes were read and the run did not fail, so an interrupted or
    // incomplete image can be scanned too; as default button it answers Enter.
    scan_->setEnabled(read > 0 && imaging_result_e(result_.load()) != IMAGING_FAILED);
    scan_->setDefault(scan_->isEnabled());
}

void save_image_of(QWidget* parent, const QString& source, const QString& what, const QString& suggested_name,
                   const std::function<void(const QString& image)>& on_scan)
{
    // An existing image is continued with its map; asking to replace it makes no sense here.
    const QString out = QFileDialog::getSaveFileName(parent, text_of("image_choose"),
                                                     QDir::home().filePath(suggested_name),
                                                     text_of("image_filter"), nullptr,
                                                     QFileDialog::DontConfirmOverwrite);
    if (out.isEmpty())
        return;
    // The map sits beside the image: "disk.img" gets "disk.img.map".
    imaging_dialog_c dialog(source, what, out, out + QStringLiteral(".map"), parent);
    dialog.on_scan = on_scan;
    // A run that cannot start still shows the dialog with its reason and Close enabled; the
    // dialog's destructor stops any worker after exec returns.
    dialog.start();
    dialog.exec();
}
