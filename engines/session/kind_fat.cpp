// SPDX-License-Identifier: GPL-3.0-or-later
// The FAT engine in the engine list: volumes whose file system begins with "FAT".
#include "engines/fat/fat_recovery.h"
#include "engines/session/engine_session.h"

namespace {

constexpr quint8 fat_attr_directory = 0x10;
constexpr quint8 fat_attr_deleted = 0x40;

bool handles_fat(const volume_item_s& volume)
{
    return volume.file_system.startsWith(QLatin1String("FAT"));
}

std::unique_ptr<recovery_base_c> create_fat()
{
    return std::make_unique<fat_recovery_c>();
}

int collect_fat(recovery_base_c* engine, QList<found_file_s>* files)
{
    const auto* fat = static_cast<fat_recovery_c*>(engine);
    const QHash<quint32, fat_node>& store = fat->result_store();
    // The root is key 0; a directory's parent is the start cluster it was found in.
    parent_walk_c walk(0, [&store](quint64 key, quint64* parent, QString* name) {
        const auto node = store.constFind(quint32(key));
        if (node == store.constEnd())
            return false;
        *parent = node->parent;
        *name = node->name;
        return true;
    });
    files->clear();
    files->reserve(store.size());
    for (auto it = store.constBegin(); it != store.constEnd(); ++it) {
        const fat_node& node = it.value();
        if (it.key() == 0 || (node.attr & fat_attr_directory) != 0)
            continue;
        found_file_s file;
        file.id = it.key();
        bool complete = true;
        // A file that names itself as its directory is damage: list it at the top.
        if (node.parent != it.key())
            file.dirs = walk.path(node.parent, &complete, &file.dir_ids);
        // A chain that does not reach the root (a parent the store lost, a loop) is listed
        // under the engine's "$OrphanFiles", never at the top as if it were a root path.
        if (!complete) {
            file.dirs = QStringList{QStringLiteral("$OrphanFiles")};
            file.dir_ids = QList<quint64>{fat_recovery_c::orphan_key};
        }
        file.orphan = !complete;
        file.parent = node.parent;
        file.name = node.name;
        file.size = static_cast<qint64>(node.size);
        file.date1 = node.mtime;
        file.date2 = node.ctime;
        file.flags = node.attr;
        file.deleted = (node.attr & fat_attr_deleted) != 0;
        file.engine = QStringLiteral("fat");
        files->append(file);
    }
    return 0;
}

}  // namespace

engine_kind_s fat_engine_kind()
{
    engine_kind_s kind;
    kind.name = "fat";
    kind.handles = handles_fat;
    kind.create = create_fat;
    kind.collect = collect_fat;
    kind.unreadable = [](recovery_base_c* engine) { return !static_cast<fat_recovery_c*>(engine)->volume_bound(); };
    kind.condition = [](recovery_base_c* engine, const found_file_s& file) {
        return static_cast<fat_recovery_c*>(engine)->condition_of(file.id);
    };
    return kind;
}
