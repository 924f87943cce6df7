// SPDX-License-Identifier: GPL-3.0-or-later
// The assembled boot code that the partition repair puts in bytes 0-439 of sector 0.
#pragma once

#include <array>
#include <cstdint>

// Assembled from formats/partition/boot/boot_loader.asm by tools/make_boot_loader_table.sh.
extern const std::array<uint8_t, 440> boot_loader_code;
