// SPDX-License-Identifier: GPL-3.0-or-later
// One found file through the safe output layer, and the writer thread.
#include "engines/extract/recovery_file.h"

#include "engines/extract/output_path.h"

#include <sys/stat.h>
#include <unistd.h>

write_result_s write_found_file(engine_session_c* session, int root_fd, const found_file_s& file, bool with_dirs)
{
    write_result_s result;
    output_target_s target;
    if (prepare_output_file(root_fd, with_dirs ? file.dirs : QStringList(), file.name, &target, &result.reason) != 0)
        return result;
    result.relative_path = target.relative_path;
    // The engine writes through the descriptor of the file just created: the name is never
    // looked up again.
    const int rc = session->write(file, target.file_fd);
    keep_modification_time(target.file_fd, file.date1);
    struct stat st {};
    if (::fstat(target.file_fd, &st) == 0)
        result.bytes = st.st_size;
    if (result.bytes != file.size)
        result.reason = QStringLiteral("only %1 of %2 bytes could be read").arg(result.bytes).arg(file.size);
    else if (rc != 0)
        result.reason = QStringLiteral("the file could not be read from the volume");
    else
        result.ok = true;
    close_output_target(&target);
    return result;
}

recovery_file_c::recovery_file_c(QObject* parent) : QThread(parent) {}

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
    failures.clear();
    return 0;
}

void recovery_file_c::run()
{
    for (const found_file_s& file : std::as_const(files)) {
        if (cancelled)
            break;
        const write_result_s result = write_found_file(session, root_fd, file, dirs);
        if (!result.ok) {
            if (failures.size() < failures_kept)
                failures.append(QStringLiteral("%1: %2").arg(file.name, result.reason));
            ++failed;
        }
        ++done;
    }
}
