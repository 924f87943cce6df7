// SPDX-License-Identifier: GPL-3.0-or-later
// The exFAT engine in the engine list: volumes whose file system is "exFAT".
#include "engines/exfat/exfat_recovery.h"
#include "engines/session/engine_session.h"

namespace {

// The flag word of a listed file, in the FAT engine's terms: 0x10 directory, 0x40 deleted,
// the other attribute bits as stored.
constexpr quint32 flag_deleted = 0x40;

bool handles_exfat(const volume_item_s& volume)
{
    return volume.file_system.compare(QLatin1String("exFAT"), Qt::CaseInsensitive) == 0;
}

std::unique_ptr<recovery_base_c> create_exfat()
{
    return std::make_unique<exfat_recovery_c>();
}

int collect_exfat(recovery_base_c* engine, QList<found_file_s>* files)
{
    const auto* exfat = static_cast<exfat_recovery_c*>(engine);
    const QHash<quint64, exfat_node>& store = exfat->result_store();
    // The walk starts from key 0 as the root. A key the store lacks, or a node that is not a
    // directory, answers false, so the chain stops there and path() reports it incomplete.
    parent_walk_c walk(0, [&store](quint64 key, quint64* parent, QString* name) {
        const auto node = store.constFind(key);
        if (node == store.constEnd() || !(node->attributes & exfat_attr_directory))
            return false;
        *parent = node->parent;
        *name = node->name;
        return true;
    });
    files->clear();
    files->reserve(store.size());
    for (auto it = store.constBegin(); it != store.constEnd(); ++it) {
        const exfat_node& node = it.value();
        // Key 0 is the root, and directories appear only as path parts, so only files are listed.
        if (it.key() == 0 || (node.attributes & exfat_attr_directory))
            continue;
        found_file_s file;
        file.id = it.key();
        bool complete = true;
        file.dirs = walk.path(node.parent, &complete, &file.dir_ids);
        // An incomplete chain marks the file as an orphan, but its dirs stay as path() returned
        // them.
        file.orphan = !complete;
        file.parent = node.parent;
        file.name = node.name;
        file.size = static_cast<qint64>(node.size);
        file.date1 = node.mtime;
        file.date2 = node.ctime;
        // Masking with 0xBF clears the stored 0x40 bit, so only node.deleted sets the deleted
        // flag. For example, attributes 0x60 give 0x20 when live and 0x60 when deleted.
        file.flags = (node.attributes & 0xBF) | (node.deleted ? flag_deleted : 0);
        file.deleted = node.deleted;
        file.engine = QStringLiteral("exfat");
        files->append(file);
    }
    return 0;
}

}  // namespace

engine_kind_s exfat_engine_kind()
{
    engine_kind_s kind;
    kind.name = "exfat";
    kind.handles = handles_exfat;
    kind.create = create_exfat;
    kind.collect = collect_exfat;
    // Without a bound volume the engine counts as unreadable.
    kind.unreadable = [](recovery_base_c* engine) { return !static_cast<exfat_recovery_c*>(engine)->volume_bound(); };
    kind.condition = [](recovery_base_c* engine, const found_file_s& file) {
        return static_cast<exfat_recovery_c*>(engine)->condition_of(file.id);
    };
    return kind;
}
