// SPDX-License-Identifier: GPL-3.0-or-later
// The NTFS fixture images (tools/make_ntfs_fixtures.sh), their manifest of deleted files,
// and small helpers to damage a copy of an image in one place.
#pragma once

#include "formats/ntfs/ntfs_layout.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline const std::string ntfs_fixture_dir = PELLUCAN_FIXTURE_DIR "/ntfs_images/";

// One deleted file the scan must find and write back intact.
struct manifest_entry_s {
    uint64_t record = 0;
    int64_t size = 0;
    QByteArray sha256;  // hex
    int64_t mtime = 0;
    int64_t crtime = 0;
    QString path;       // as the scan shows it; "$OrphanFiles/<name>" for an orphan
    QString name() const { return path.section(QLatin1Char('/'), -1); }
};

inline QList<QStringList> read_tsv(const std::string& file)
{
    QList<QStringList> rows;
    QFile f(QString::fromStdString(ntfs_fixture_dir + file));
    if (!f.open(QIODevice::ReadOnly))
        return rows;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.isEmpty())
            rows.append(QString::fromUtf8(line).split(QLatin1Char('\t')));
    }
    return rows;
}

inline QList<manifest_entry_s> read_manifest()
{
    QList<manifest_entry_s> entries;
    for (const QStringList& row : read_tsv("manifest.tsv")) {
        if (row.size() != 6)
            continue;
        manifest_entry_s e;
        e.record = row[0].toULongLong();
        e.size = row[1].toLongLong();
        e.sha256 = row[2].toLatin1();
        e.mtime = row[3].toLongLong();
        e.crtime = row[4].toLongLong();
        e.path = row[5];
        entries.append(e);
    }
    return entries;
}

// Live files: record number and path.
inline QList<QPair<uint64_t, QString>> read_live()
{
    QList<QPair<uint64_t, QString>> live;
    for (const QStringList& row : read_tsv("live.tsv")) {
        if (row.size() == 2)
            live.append({row[0].toULongLong(), row[1]});
    }
    return live;
}

inline std::vector<uint8_t> read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

inline QByteArray sha256_of(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result().toHex();
}

// Byte offset of MFT record `record` in a volume image (records of the first $MFT
// fragment, which holds every record of the fixtures).
inline uint64_t record_offset(const std::vector<uint8_t>& image, uint64_t record)
{
    ntfs_boot_s boot;
    if (image.size() < 512 || parse_ntfs_boot(std::span<const uint8_t>(image.data(), 512), &boot) != 0)
        return 0;
    return boot.mft_lcn * boot.cluster_size + record * boot.mft_record_size;
}

// The record as parsed from the image (fixups applied to a copy).
inline ntfs_record_info_s record_info(const std::vector<uint8_t>& image, uint64_t record, uint32_t record_size = 1024)
{
    const uint64_t at = record_offset(image, record);
    std::vector<uint8_t> copy(image.begin() + long(at), image.begin() + long(at + record_size));
    ntfs_record_info_s info;
    if (apply_ntfs_fixups(copy) == 0)
        parse_ntfs_record(copy, &info);
    return info;
}
