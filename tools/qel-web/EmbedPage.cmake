# Turns the page into a C++ source at build time, so that the binary serves
# it with nothing beside it. Run as: cmake -DINPUT=... -DOUTPUT=... -P EmbedPage.cmake
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from the page source at build time.\n"
  "#include \"PanelPage.h\"\n\n"
  "namespace qel {\n\n"
  "namespace {\nconst unsigned char bytes[] = {\n${bytes}0x00};\n}  // namespace\n\n"
  "std::string_view PanelPage::html() {\n"
  "    return {reinterpret_cast<const char*>(bytes), ${size}};\n"
  "}\n\n"
  "}  // namespace qel\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
