# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the fixture scripts that mount an image (they run as root): a scratch folder
# $work holding the mount point $mnt; on exit the mount is undone, the loop device named in
# $loop (when a script attaches one) is detached, and the folder is removed.
work="$(mktemp -d)"
mnt="$work/mnt"
loop=""
cleanup() {
    if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt"; fi
    if [ -n "$loop" ]; then losetup -d "$loop" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$mnt"
