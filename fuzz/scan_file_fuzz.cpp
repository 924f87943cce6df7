// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the scan result file loader over arbitrary bytes, and saving what it took.
#include "engines/carve/raw_recovery.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

QString scratch(const char* name)
{
    return QDir::temp().filePath(QStringLiteral("pellucan-fuzz-%1-%2").arg(::getpid()).arg(QLatin1String(name)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString input = scratch("in.sav");
    static const QString output = scratch("out.sav");
    {
        QFile file(input);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    raw_recovery_c engine;
    const QString path = engine.load_records(input);
    if (!path.isEmpty()) {
        // What was taken saves back to the same bytes, unless the path had to change.
        if (engine.save_records(output) != 0)
            std::abort();
        QFile saved(output);
        if (!saved.open(QIODevice::ReadOnly))
            std::abort();
        const QByteArray bytes = saved.readAll();
        if (bytes.mid(256) != QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).mid(256))
            std::abort();
        for (const auto& [type, indices] : engine.carve_types().asKeyValueRange()) {
            for (quint64 i : indices) {
                if (i >= engine.records().size() || raw_recovery_c::type_of(engine.records()[i]) != type)
                    std::abort();
            }
        }
    }
    QFile::remove(input);
    QFile::remove(output);
    return 0;
}
