# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the signature list INPUT as a byte array into the C++ file OUTPUT.
file(READ ${INPUT} bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
  "// Generated from Pellucan.conf; do not edit.\n"
  "#include \"lib/sc/sc_config.h\"\n"
  "namespace { const unsigned char text[] = {${bytes} 0}; }\n"
  "std::string_view sc_default_config_text() { return std::string_view(reinterpret_cast<const char*>(text), sizeof text - 1); }\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
