// SPDX-License-Identifier: GPL-3.0-or-later
// The engine choice, the scan runner and serialised extraction.
#include "engines/session/engine_session.h"

#include <QMutexLocker>

#include <algorithm>
#include <utility>
#include <vector>

// Joins the folder names with '/' and appends the name, so dirs {"a","b"} and name "c" give
// "a/b/c"; with no folders the bare name is returned.
QString found_file_s::path() const
{
    if (dirs.isEmpty())
        return name;
    return dirs.join(QLatin1Char('/')) + QLatin1Char('/') + name;
}

// The list is built once, on the first call, and its order matters: choose_engine_kind returns the
// first kind that matches.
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

// A deep scan takes the first kind marked deep without asking it. A quick scan takes the first
// non-deep kind whose handles() accepts the volume, and kinds without handles are passed over. The
// pointer refers into the static list and stays valid; nullptr means no kind fits.
const engine_kind_s* choose_engine_kind(const volume_item_s& volume, bool deep)
{
    for (const engine_kind_s& kind : engine_kinds()) {
        if (deep ? kind.deep : (!kind.deep && kind.handles != nullptr && kind.handles(volume)))
            return &kind;
    }
    return nullptr;
}

// Exact, case-sensitive match on the kind's name; nullptr when none has it.
const engine_kind_s* engine_kind_named(const QString& name)
{
    for (const engine_kind_s& kind : engine_kinds()) {
        if (name == QLatin1String(kind.name))
            return &kind;
    }
    return nullptr;
}

// Gives each list a dense rank by content, and equal lists share a rank. For lists ["b"], ["a"],
// ["b"] the sorted order is 1, 0, 2 and the ranks are {1, 0, 1}.
std::vector<quint32> folder_list_ranks(const std::vector<const QStringList*>& lists)
{
    std::vector<quint32> order(lists.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = quint32(i);
    std::sort(order.begin(), order.end(), [&lists](quint32 a, quint32 b) { return *lists[a] < *lists[b]; });
    std::vector<quint32> rank(lists.size());
    quint32 next = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && *lists[order[i - 1]] < *lists[order[i]])
            ++next;
        rank[order[i]] = next;
    }
    return rank;
}

void sort_found_files(QList<found_file_s>* files)
{
    // Files are put in order by small keys: the rank of their folder among the distinct
    // folders (few: the files of one folder share one name list, handed out by the
    // engine's parent walk), the first eight UTF-16 units of the name, and only where those
    // tie the whole name and the key. No path is built. A list already in order (the
    // engine's own) is left as it is; otherwise the files are moved into place once.
    const qsizetype count = files->size();
    if (count < 2)
        return;
    using shared_t = std::pair<const QString*, qsizetype>;
    // Keyed by the list's data pointer and size, so files whose folder lists share storage fall in
    // one slot. Equal lists held in separate storage get separate slots, and folder_list_ranks
    // then gives them the same rank.
    QHash<shared_t, quint32> folder_of;
    std::vector<const QStringList*> folders;
    struct entry_s {
        quint32 folder;
        quint32 index;
        quint64 prefix;  // name units 0-3
        quint64 prefix2; // name units 4-7
    };
    std::vector<entry_s> entries(static_cast<size_t>(count));
    shared_t last{nullptr, -1};
    quint32 last_folder = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const found_file_s& file = files->at(i);
        const shared_t shared{file.dirs.constData(), file.dirs.size()};
        // Neighbouring files usually share one list, so the hash lookup is skipped while the list
        // stays the same.
        if (i == 0 || shared != last) {
            auto found = folder_of.constFind(shared);
            if (found == folder_of.constEnd()) {
                found = folder_of.insert(shared, quint32(folders.size()));
                folders.push_back(&file.dirs);
            }
            last = shared;
            last_folder = *found;
        }
        const char16_t* units = reinterpret_cast<const char16_t*>(file.name.constData());
        // Units 0-3 are packed into prefix[0] and units 4-7 into prefix[1], 16 bits each. Missing
        // units count as 0, so "ab" orders before "abc" because 0 is below every unit.
        quint64 prefix[2] = {0, 0};
        for (qsizetype k = 0; k < 8; ++k)
            prefix[k / 4] = prefix[k / 4] << 16 | (k < file.name.size() ? units[k] : 0);
        entries[size_t(i)] = {last_folder, quint32(i), prefix[0], prefix[1]};
    }
    const std::vector<quint32> rank = folder_list_ranks(folders);
    for (entry_s& e : entries)
        e.folder = rank[e.folder];
    // Orders by folder rank, then the two prefixes, then the whole name, and last by id. Files
    // that tie everywhere else therefore still get a fixed order.
    const auto before = [files](const entry_s& a, const entry_s& b) {
        if (a.folder != b.folder)
            return a.folder < b.folder;
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        if (a.prefix2 != b.prefix2)
            return a.prefix2 < b.prefix2;
        const found_file_s& fa = files->at(a.index);
        const found_file_s& fb = files->at(b.index);
        const int c = QtPrivate::compareStrings(QStringView(fa.name), QStringView(fb.name));
        return c != 0 ? c < 0 : fa.id < fb.id;
    };
    // A list already in order is returned before any file is moved.
    if (std::is_sorted(entries.begin(), entries.end(), before))
        return;
    std::sort(entries.begin(), entries.end(), before);
    QList<found_file_s> sorted;
    sorted.reserve(count);
    // The comparator reads files->at() only during sorting. Each file is moved out exactly once
    // and the emptied list is then swapped away.
    for (const entry_s& e : entries)
        sorted.append(std::move((*files)[e.index]));
    files->swap(sorted);
}

// A running thread is told to abandon and waited for before engine_ is destroyed with it.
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

// Choosing the same kind again keeps the engine and its results. Any other kind abandons a running
// thread and drops the engine and the files; prepare() creates the new engine later.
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

// pending_ marks that results are still to be read, so stop() and abandon() still count after the
// thread has ended but before finish(). The lock is held across reset and start so write() cannot
// extract meanwhile.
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
    // Pausing is cleared first so that a paused scan loop sees the new state and leaves.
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

// A negative ms waits without a limit. With no engine there is nothing to wait for, so the answer
// is true.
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

// The thread is waited for before its state is read. An abandoned scan is reset under the lock and
// yields nothing. Otherwise the files are collected, sorted and judged. The result is true only
// when the scan was stopped.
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

// Needs condition() even when the batch conditions() exists, and prefers the batch call. Nothing
// is judged while the thread runs.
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

// A name the engine cannot derive leaves the file unchanged. With date folders and a known year
// the folders become year and two-digit month, so month 3 gives "03", and dir_ids is cleared. The
// list is re-sorted because names and folders changed.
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

// set_partial records whether the scan was stopped, before the engine saves.
int engine_session_c::save(const QString& path)
{
    if (!engine_ || kind_ == nullptr || kind_->save == nullptr || engine_->isRunning())
        return -1;
    QMutexLocker lock(&extract_lock);
    if (kind_->set_partial != nullptr)
        kind_->set_partial(engine_.get(), stopped_);
    return kind_->save(engine_.get(), path);
}

// Returns the saved volume name, or an empty string when the kind cannot load, the file gives no
// name or find_volume finds no volume. In each failure after the lock is taken, the engine is
// reset. Verdicts come from condition() one file at a time, not from the batch call.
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

// The lock serialises extraction with start, judging, naming, saving, loading and clearing. A kind
// without its own write falls back to the engine's extract_to.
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
