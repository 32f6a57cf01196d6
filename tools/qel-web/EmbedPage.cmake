# Turns the page into a C++ source at build time, so that the binary serves
# it with nothing beside it: index.html with its style sheet and script put
# in the places that name them. Run as:
# cmake -DPAGE_DIR=... -DOUTPUT=... -P EmbedPage.cmake
file(READ "${PAGE_DIR}/index.html" page)
file(READ "${PAGE_DIR}/style.css" style)
file(READ "${PAGE_DIR}/panel.js" script)
foreach(tag "<link rel=\"stylesheet\" href=\"style.css\">" "<script src=\"panel.js\"></script>")
  string(FIND "${page}" "${tag}" at)
  if(at LESS 0)
    message(FATAL_ERROR "index.html lacks ${tag}")
  endif()
endforeach()
string(REPLACE "<link rel=\"stylesheet\" href=\"style.css\">" "<style>\n${style}</style>" page "${page}")
string(REPLACE "<script src=\"panel.js\"></script>" "<script>\n${script}</script>" page "${page}")
file(WRITE "${OUTPUT}.html" "${page}")
file(READ "${OUTPUT}.html" content HEX)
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
