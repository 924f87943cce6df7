// SPDX-License-Identifier: GPL-3.0-or-later
// One found file through the safe output layer, and the writer thread.
#include "engines/extract/recovery_file.h"

#include "engines/extract/output_path.h"
#include "platform/exact_io.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

write_result_s write_found_file(engine_session_c* session, int root_fd, const found_file_s& file, bool with_dirs)
{
    write_result_s result;
    output_target_s target;
    if (begin_output_file(root_fd, with_dirs ? file.dirs : QStringList(), file.name, &target, &result.reason) != 0) {
        result.write_error = errno ? errno : EIO;
        return result;
    }
    errno = 0;
    platform::clear_write_error();
    // The engine writes through the descriptor of the file just created: the name is never
    // looked up again.
    const int rc = session->write(file, target.file_fd);
    const int error = errno;
    const int write_error = platform::last_write_error();
    keep_modification_time(target.file_fd, file.date1);
    struct stat st {};
    if (::fstat(target.file_fd, &st) == 0)
        result.bytes = st.st_size;
    result.ok = rc == 0 && result.bytes == file.size;
    if (!result.ok) {
        // Every engine writes through the one write loop, which remembers why a write
        // failed; anything else failed while reading the volume.
        if (write_error != 0) {
            result.write_error = write_error;
            result.reason = QStringLiteral("writing failed: %1").arg(QString::fromLocal8Bit(std::strerror(write_error)));
        } else {
            // The system's reason where the read gave one; a device or image that simply
            // ends before the file does gives none.
            const bool read_error = error == EIO || error == ENODEV || error == ENXIO || error == ENOMEDIUM;
            result.reason = read_error ? QStringLiteral("reading from the volume failed: %1")
                                             .arg(QString::fromLocal8Bit(std::strerror(error)))
                                       : QStringLiteral("reading from the volume failed");
        }
        result.reason += QStringLiteral(" (%1 of %2 bytes)").arg(result.bytes).arg(file.size);
    }
    // A complete file gets its name; part of one is kept as "name.partial" so that the
    // bytes that were read are not lost; nothing at all leaves nothing behind.
    result.partial = !result.ok && result.bytes > 0;
    const output_end_e end = result.ok ? OUTPUT_COMPLETE : result.partial ? OUTPUT_PARTIAL : OUTPUT_DISCARD;
    QString naming;
    if (end_output_file(&target, end, &naming) != 0) {
        result.ok = false;
        result.partial = false;
        result.reason = naming;
        result.write_error = errno ? errno : EIO;
    }
    result.relative_path = target.relative_path;
    close_output_target(&target);
    return result;
}

bool output_full(const write_result_s& result)
{
    return result.write_error == ENOSPC || result.write_error == EDQUOT;
}

recovery_file_c::recovery_file_c(QObject* parent) : QThread(parent) {}

QStringList recovery_file_c::problems() const
{
    QMutexLocker lock(&problems_lock);
    return problems_;
}

recovery_file_c::~recovery_file_c()
{
    wait();
    if (root_fd >= 0)
        ::close(root_fd);
}

int recovery_file_c::setup(engine_session_c* session_in, const QString& folder, const QList<found_file_s>& files_in,
                           QString* error, bool with_dirs)
{
    if (isRunning())
        return -1;
    if (root_fd >= 0) {
        ::close(root_fd);
        root_fd = -1;
    }
    if (open_output_root(folder, &root_fd, error) != 0)
        return -1;
    session = session_in;
    target = folder;
    files = files_in;
    dirs = with_dirs;
    done = 0;
    failed = 0;
    cancelled = false;
    return 0;
}

void recovery_file_c::run()
{
    full = false;
    {
        QMutexLocker lock(&problems_lock);
        problems_.clear();
    }
    for (const found_file_s& file : std::as_const(files)) {
        if (cancelled)
            break;
        const write_result_s result = write_found_file(session, root_fd, file, dirs);
        if (!result.ok) {
            ++failed;
            QMutexLocker lock(&problems_lock);
            if (problems_.size() < max_problems)
                problems_.append(QStringLiteral("%1: %2").arg(
                    result.partial ? result.relative_path : file.name, result.reason));
        }
        ++done;
        // A full output disk fails every file after this one too: stop here.
        if (output_full(result)) {
            full = true;
            break;
        }
    }
}
