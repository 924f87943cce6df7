// SPDX-License-Identifier: GPL-3.0-or-later
// The signature engine in the engine list: the deep scan of any volume, device or image.
// Its files are listed in one folder per type and named by their record number.
#include "engines/carve/raw_recovery.h"
#include "engines/session/engine_session.h"

#include <mutex>

namespace {

std::unique_ptr<recovery_base_c> create_carve()
{
    // The signature list is read once per process, as the recovery page does at its start.
    static std::once_flag loaded;
    std::call_once(loaded, [] { raw_recovery_c::load_config(); });
    return std::make_unique<raw_recovery_c>();
}

int collect_carve(recovery_base_c* engine, QList<found_file_s>* files)
{
    const auto* carve = static_cast<raw_recovery_c*>(engine);
    files->clear();
    files->reserve(qsizetype(carve->records().size()));
    for (const carve_record& record : carve->records()) {
        found_file_s file;
        file.id = record.index;
        file.type = raw_recovery_c::type_of(record);
        file.dirs = {file.type};
        file.name = raw_recovery_c::display_name(record);
        file.size = static_cast<qint64>(record.size);
        file.engine = QStringLiteral("carve");
        file.offset = static_cast<qint64>(record.offset);
        file.fragments = carve->fragment_count(record.index);
        files->append(file);
    }
    return 0;
}

QString content_name_carve(recovery_base_c* engine, const found_file_s& file, int* year, int* month)
{
    return static_cast<raw_recovery_c*>(engine)->content_name(file.id, year, month);
}

void set_free_only_carve(recovery_base_c* engine, bool on)
{
    static_cast<raw_recovery_c*>(engine)->set_free_only(on);
}

int save_carve(recovery_base_c* engine, const QString& path)
{
    return static_cast<raw_recovery_c*>(engine)->save_records(path);
}

QString load_carve(recovery_base_c* engine, const QString& path)
{
    return static_cast<raw_recovery_c*>(engine)->load_records(path);
}

void set_partial_carve(recovery_base_c* engine, bool partial)
{
    static_cast<raw_recovery_c*>(engine)->set_partial(partial);
}

bool partial_carve(recovery_base_c* engine)
{
    return static_cast<raw_recovery_c*>(engine)->partial();
}

}  // namespace

engine_kind_s carve_engine_kind()
{
    engine_kind_s kind;
    kind.name = "carve";
    kind.deep = true;
    kind.create = create_carve;
    kind.collect = collect_carve;
    kind.save = save_carve;
    kind.load = load_carve;
    kind.set_partial = set_partial_carve;
    kind.partial = partial_carve;
    kind.content_name = content_name_carve;
    kind.set_free_only = set_free_only_carve;
    kind.progress_in_bytes = true;
    kind.condition = [](recovery_base_c* engine, const found_file_s& file) {
        return static_cast<raw_recovery_c*>(engine)->condition_of(file.id);
    };
    return kind;
}
