// SPDX-License-Identifier: GPL-3.0-or-later
// The NTFS engine in the engine list: volumes whose file system is "NTFS".
//
// A deleted file names its directory by record number and by the sequence number that
// record had. When that record has since been reused (its sequence number moved on, or it
// is no directory any more) or is gone, the chain up to the root is broken: the file is
// listed as an orphan under "$OrphanFiles/<name>", the convention of forensic tools,
// instead of below a directory that is not its own.
#include "engines/ntfs/ntfs_recovery.h"
#include "engines/session/engine_session.h"

namespace {

// Records 0-11 are the volume's own files ($MFT ... $Extend), never listed.
constexpr quint64 first_user_record = 12;

bool handles_ntfs(const volume_item_s& volume)
{
    return volume.file_system == QLatin1String("NTFS");
}

std::unique_ptr<recovery_base_c> create_ntfs()
{
    return std::make_unique<ntfs_recovery_c>();
}

// Whether `child` still lies in the directory its parent key names.
bool parent_matches(const QHash<quint64, ntfs_node>& store, const ntfs_node& child)
{
    const auto parent = store.constFind(child.parent);
    if (parent == store.constEnd() || !(parent->flags & ntfs_flag_directory))
        return false;
    const quint16 expected = child.parent_sequence;
    if (expected == 0 || parent->sequence == expected)
        return true;
    // Deleting a record moves its sequence number on by one (0 is skipped).
    const quint16 after_delete = quint16(expected + 1) == 0 ? 1 : quint16(expected + 1);
    return (parent->flags & ntfs_flag_deleted) && parent->sequence == after_delete;
}

int collect_ntfs(recovery_base_c* engine, QList<found_file_s>* files)
{
    const auto* ntfs = static_cast<ntfs_recovery_c*>(engine);
    const QHash<quint64, ntfs_node>& store = ntfs->result_store();
    // A directory whose own parent link is broken answers a parent no store holds, so
    // the walk stops there as incomplete.
    constexpr quint64 broken = ~quint64(0);
    parent_walk_c walk(ntfs_root_record, [&store](quint64 key, quint64* parent, QString* name) {
        const auto node = store.constFind(key);
        if (node == store.constEnd() || !(node->flags & ntfs_flag_directory))
            return false;
        *parent = parent_matches(store, *node) ? node->parent : broken;
        *name = node->name;
        return true;
    });
    // The files of one folder name it by the same record and sequence number: its chain
    // is looked up once and its name lists shared.
    struct folder_s {
        QStringList dirs;
        QList<quint64> ids;
        bool complete = false;
    };
    QHash<std::pair<quint64, quint16>, folder_s> folders;
    const QStringList orphans{QStringLiteral("$OrphanFiles")};
    files->clear();
    files->reserve(store.size());
    for (auto it = store.constBegin(); it != store.constEnd(); ++it) {
        const ntfs_node& node = it.value();
        if (it.key() < first_user_record || !(node.flags & ntfs_flag_file) || (node.flags & ntfs_flag_directory))
            continue;
        const folder_s* folder = nullptr;
        if (node.parent != it.key()) {
            const std::pair<quint64, quint16> link{node.parent, node.parent_sequence};
            auto found = folders.constFind(link);
            if (found == folders.constEnd()) {
                folder_s f;
                if (parent_matches(store, node))
                    f.dirs = walk.path(node.parent, &f.complete, &f.ids);
                found = folders.insert(link, f);
            }
            folder = &*found;
        }
        found_file_s& file = files->emplaceBack();
        file.id = it.key();
        const bool complete = folder != nullptr && folder->complete;
        if (complete) {
            file.dirs = folder->dirs;
            file.dir_ids = folder->ids;
        } else {
            file.dirs = orphans;
        }
        file.orphan = !complete;
        file.parent = node.parent;
        file.name = node.name;
        file.size = node.size;
        file.date1 = node.time_b;  // modification
        file.date2 = node.time_a;  // creation
        file.flags = node.flags;
        file.deleted = (node.flags & ntfs_flag_deleted) != 0;
        file.engine = QStringLiteral("ntfs");
    }
    return 0;
}

}  // namespace

engine_kind_s ntfs_engine_kind()
{
    engine_kind_s kind;
    kind.name = "ntfs";
    kind.handles = handles_ntfs;
    kind.create = create_ntfs;
    kind.collect = collect_ntfs;
    kind.unreadable = [](recovery_base_c* engine) { return static_cast<ntfs_recovery_c*>(engine)->startup_result() < 0; };
    kind.condition = [](recovery_base_c* engine, const found_file_s& file) {
        return static_cast<ntfs_recovery_c*>(engine)->condition_of(file.id);
    };
    kind.conditions = [](recovery_base_c* engine, QList<found_file_s>* files) {
        QList<quint64> ids;
        ids.reserve(files->size());
        for (const found_file_s& file : *files)
            ids.append(file.id);
        const QList<file_verdict_s> verdicts = static_cast<ntfs_recovery_c*>(engine)->conditions_of(ids);
        for (qsizetype i = 0; i < files->size() && i < verdicts.size(); ++i)
            (*files)[i].verdict = verdicts[i];
    };
    return kind;
}
