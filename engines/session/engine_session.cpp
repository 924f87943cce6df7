// SPDX-License-Identifier: GPL-3.0-or-later
// The engine choice, the scan runner and serialised extraction.
#include "engines/session/engine_session.h"

#include <QMutexLocker>

#include <algorithm>
#include <utility>
#include <vector>

QString found_file_s::path() const
{
    if (dirs.isEmpty())
        return name;
    return dirs.join(QLatin1Char('/')) + QLatin1Char('/') + name;
}

const QList<engine_kind_s>& engine_kinds()
{
    static const QList<engine_kind_s> kinds = {
        fat_engine_kind(),
        ntfs_engine_kind(),
        exfat_engine_kind(),
        carve_engine_kind(),
    };
    return kinds;
}

const engine_kind_s* choose_engine_kind(const volume_item_s& volume, bool deep)
{
    for (const engine_kind_s& kind : engine_kinds()) {
        if (deep ? kind.deep : (!kind.deep && kind.handles != nullptr && kind.handles(volume)))
            return &kind;
    }
    return nullptr;
}

const engine_kind_s* engine_kind_named(const QString& name)
{
    for (const engine_kind_s& kind : engine_kinds()) {
        if (name == QLatin1String(kind.name))
            return &kind;
    }
    return nullptr;
}

void sort_found_files(QList<found_file_s>* files)
{
    // Every path is built once, the files of one folder sharing its joined names (their
    // name lists share one copy, handed out by the engine's parent walk); then the files
    // are put in order by index and moved into place once.
    const qsizetype count = files->size();
    std::vector<QString> keys(static_cast<size_t>(count));
    QHash<std::pair<const QString*, qsizetype>, QString> folders;
    for (qsizetype i = 0; i < count; ++i) {
        const found_file_s& file = files->at(i);
        if (file.dirs.isEmpty()) {
            keys[size_t(i)] = file.name;
            continue;
        }
        const std::pair<const QString*, qsizetype> shared{file.dirs.constData(), file.dirs.size()};
        auto folder = folders.find(shared);
        if (folder == folders.end())
            folder = folders.insert(shared, file.dirs.join(QLatin1Char('/')) + QLatin1Char('/'));
        keys[size_t(i)] = *folder + file.name;
    }
    std::vector<qsizetype> order(static_cast<size_t>(count));
    for (qsizetype i = 0; i < count; ++i)
        order[size_t(i)] = i;
    const auto before = [&](qsizetype a, qsizetype b) {
        const int c = keys[size_t(a)].compare(keys[size_t(b)]);
        return c != 0 ? c < 0 : files->at(a).id < files->at(b).id;
    };
    if (std::is_sorted(order.begin(), order.end(), before))
        return;
    std::sort(order.begin(), order.end(), before);
    QList<found_file_s> sorted;
    sorted.reserve(count);
    for (const qsizetype i : order)
        sorted.append(std::move((*files)[i]));
    files->swap(sorted);
}

engine_session_c::~engine_session_c()
{
    if (engine_ && engine_->isRunning()) {
        engine_->set_state(STATE_ABANDONED);
        engine_->wait();
    }
}

bool engine_session_c::choose(const volume_item_s& volume, bool deep)
{
    const engine_kind_s* kind = choose_engine_kind(volume, deep);
    if (kind == nullptr)
        return false;
    use(kind);
    return true;
}

void engine_session_c::use(const engine_kind_s* kind)
{
    if (kind == kind_)
        return;
    if (engine_ && engine_->isRunning()) {
        engine_->set_state(STATE_ABANDONED);
        engine_->wait();
    }
    kind_ = kind;
    engine_.reset();
    files_.clear();
}

void engine_session_c::prepare()
{
    if (!engine_ && kind_ != nullptr)
        engine_ = kind_->create();
}

void engine_session_c::start(const volume_item_s& volume)
{
    prepare();
    if (!engine_)
        return;
    volume_ = volume;
    files_.clear();
    stopped_ = false;
    stop_sent_ = false;
    abandon_sent_ = false;
    abandoned_ = false;
    pending_ = true;
    QMutexLocker lock(&extract_lock);
    engine_->reset();
    engine_->set_volume(volume);
    if (kind_->set_free_only != nullptr)
        kind_->set_free_only(engine_.get(), free_only_);
    engine_->start();
}

void engine_session_c::set_paused(bool paused)
{
    if (engine_)
        engine_->set_paused(paused ? 1 : 0);
}

void engine_session_c::stop()
{
    if (engine_ && (engine_->isRunning() || pending_)) {
        engine_->set_paused(0);
        engine_->set_state(STATE_STOPPED);
        stop_sent_ = true;
    }
}

void engine_session_c::abandon()
{
    // Also when the thread has just ended but its results have not been read yet: the
    // user left, so finish() drops them.
    if (engine_ && (engine_->isRunning() || pending_)) {
        engine_->set_paused(0);
        engine_->set_state(STATE_ABANDONED);
        abandon_sent_ = true;
    }
}

bool engine_session_c::wait(int ms)
{
    if (!engine_)
        return true;
    return engine_->wait(ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(ms));
}

bool engine_session_c::running() const
{
    return engine_ && engine_->isRunning();
}

bool engine_session_c::finish()
{
    files_.clear();
    unreadable_ = false;
    notice_ = scan_notice_s();
    if (!engine_)
        return false;
    engine_->wait();  // finished() can arrive while the thread is still winding down
    pending_ = false;
    const int state = engine_->state();
    // A request sent before the thread got going can be wiped by the engine's own reset
    // at its start: what the user asked for counts.
    abandoned_ = state == STATE_ABANDONED || abandon_sent_;
    if (abandoned_) {
        QMutexLocker lock(&extract_lock);
        engine_->reset();
        stopped_ = false;
        return false;
    }
    stopped_ = state == STATE_STOPPED || stop_sent_;
    // A stopped scan keeps its figure: it read only that much of the volume.
    if (!stopped_)
        engine_->set_progress(1.0);
    kind_->collect(engine_.get(), &files_);
    sort_found_files(&files_);
    unreadable_ = kind_->unreadable != nullptr && kind_->unreadable(engine_.get());
    notice_ = engine_->notice();
    judge_files();
    return stopped_;
}

void engine_session_c::judge_files()
{
    if (!engine_ || kind_ == nullptr || kind_->condition == nullptr || engine_->isRunning())
        return;
    QMutexLocker lock(&extract_lock);
    if (kind_->conditions != nullptr) {
        kind_->conditions(engine_.get(), &files_);
        return;
    }
    for (found_file_s& file : files_)
        file.verdict = kind_->condition(engine_.get(), file);
}

void engine_session_c::name_from_contents(bool date_folders)
{
    if (!engine_ || kind_ == nullptr || kind_->content_name == nullptr || engine_->isRunning())
        return;
    QMutexLocker lock(&extract_lock);
    for (found_file_s& file : files_) {
        int year = 0, month = 0;
        const QString name = kind_->content_name(engine_.get(), file, &year, &month);
        if (name.isEmpty())
            continue;
        file.name = name;
        if (date_folders && year != 0) {
            file.dirs = {QString::number(year), QStringLiteral("%1").arg(month, 2, 10, QLatin1Char('0'))};
            file.dir_ids.clear();
        }
    }
    sort_found_files(&files_);
}

int engine_session_c::save(const QString& path)
{
    if (!engine_ || kind_ == nullptr || kind_->save == nullptr || engine_->isRunning())
        return -1;
    QMutexLocker lock(&extract_lock);
    if (kind_->set_partial != nullptr)
        kind_->set_partial(engine_.get(), stopped_);
    return kind_->save(engine_.get(), path);
}

QString engine_session_c::load(const QString& path, const volume_finder_f& find_volume)
{
    prepare();
    files_.clear();
    stopped_ = false;
    if (!engine_ || kind_->load == nullptr || engine_->isRunning())
        return {};
    QMutexLocker lock(&extract_lock);
    engine_->reset();
    const QString saved = kind_->load(engine_.get(), path);
    volume_item_s volume;
    if (saved.isEmpty() || !find_volume(saved, &volume)) {
        engine_->reset();
        return {};
    }
    volume_ = volume;
    engine_->set_volume(volume);
    stopped_ = kind_->partial != nullptr && kind_->partial(engine_.get());
    kind_->collect(engine_.get(), &files_);
    sort_found_files(&files_);
    if (kind_->condition != nullptr) {
        for (found_file_s& file : files_)
            file.verdict = kind_->condition(engine_.get(), file);
    }
    return saved;
}

void engine_session_c::clear()
{
    files_.clear();
    stopped_ = false;
    if (!engine_ || engine_->isRunning())
        return;
    QMutexLocker lock(&extract_lock);
    engine_->reset();
}

int engine_session_c::write(const found_file_s& file, int fd)
{
    if (!engine_ || kind_ == nullptr)
        return -1;
    // Checked under the lock: start() starts the thread while holding it.
    QMutexLocker lock(&extract_lock);
    if (engine_->isRunning())
        return -1;
    return kind_->write != nullptr ? kind_->write(engine_.get(), file, fd) : engine_->extract_to(file.id, fd);
}
