#!/usr/bin/env bash
# Installs the Debian 12 packages Pellucan needs to build, run and test.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-base-dev-tools libqt6svg6-dev
  libblkid-dev
  libewf-dev
  # mkntfs, only to regenerate the NTFS fixtures (tools/)
  ntfs-3g
  libgtest-dev
  zlib1g-dev
  fonts-liberation fonts-dejavu fonts-noto-cjk
  dosfstools mtools fdisk xz-utils gzip python3
  # sgdisk -v checks the repaired GPT disks in the tests; mkfs.ext4 and mkfs.exfat only
  # regenerate the partition fixtures (tools/make_partition_fixtures_more.sh)
  gdisk e2fsprogs exfatprogs
  pkexec
  libxcb1-dev
  nasm qemu-system-x86
  xvfb xdotool imagemagick
  # E01 fixtures made at test time, and the imaging map checked against the reference tool
  ewf-tools gddrescue
  # only to regenerate the carving fixtures (tools/make_carve_fixtures.sh)
  p7zip-full msitools img2pdf qpdf
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
