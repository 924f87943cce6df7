// SPDX-License-Identifier: GPL-3.0-or-later
// A build without the structure checks: no name is known, so every signature ends its
// files by footer or maximum size.
#include "lib/sc/sc_check.h"

sc_check_fn sc_find_check(const char*)
{
    return nullptr;
}
