#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package pellucan_<version>_<arch>.deb (programs, data files, desktop
# entry, icons, man page, AppStream file, polkit policy) into DIR (default: dist/).
# Needs what tools/setup-deps.sh installs (dpkg-shlibdeps comes with build-essential).
#   tools/make-deb.sh [DIR]
#   sudo apt-get install ./dist/pellucan_*.deb      # installs it with its dependencies
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$(mkdir -p "${1:-$root/dist}" && cd "${1:-$root/dist}" && pwd)"
build="${PELLUCAN_DEB_BUILD:-$root/build-deb}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLUCAN_TESTS=OFF \
  -DPELLUCAN_SANITIZE=OFF -DCMAKE_INSTALL_PREFIX=/usr
cmake --build "$build" -j"$(nproc)"
(cd "$build" && cpack -G DEB -B "$out/_cpack")
mv "$out"/_cpack/pellucan_*.deb "$out"/
rm -rf "$out/_cpack"
ls -l "$out"/pellucan_*.deb
