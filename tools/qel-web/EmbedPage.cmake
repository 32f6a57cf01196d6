# Turns the page into a C++ source at build time, so that the binary serves
# it with nothing beside it: index.html with its style sheet and script put
# in the places that name them. Run as:
# cmake -DPAGE_DIR=... -DOUTPUT=... -P EmbedPage.cmake
# (another page: -DPAGE_HTML=... -DPAGE_STYLE=... -DPAGE_SCRIPT=... -DPAGE_CLASS=...)
foreach(part "PAGE_HTML;index.html" "PAGE_STYLE;style.css" "PAGE_SCRIPT;panel.js" "PAGE_CLASS;PanelPage")
  list(GET part 0 name)
  if(NOT DEFINED ${name})
    list(GET part 1 ${name})
  endif()
endforeach()
file(READ "${PAGE_DIR}/${PAGE_HTML}" page)
file(READ "${PAGE_DIR}/${PAGE_STYLE}" style)
file(READ "${PAGE_DIR}/${PAGE_SCRIPT}" script)
foreach(tag "<link rel=\"stylesheet\" href=\"${PAGE_STYLE}\">" "<script src=\"${PAGE_SCRIPT}\"></script>")
  string(FIND "${page}" "${tag}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${PAGE_HTML} lacks ${tag}")
  endif()
endforeach()
string(REPLACE "<link rel=\"stylesheet\" href=\"${PAGE_STYLE}\">" "<style>\n${style}</style>" page "${page}")
string(REPLACE "<script src=\"${PAGE_SCRIPT}\"></script>" "<script>\n${script}</script>" page "${page}")
file(WRITE "${OUTPUT}.html" "${page}")
file(READ "${OUTPUT}.html" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from the page source at build time.\n"
  "#include \"${PAGE_CLASS}.h\"\n\n"
  "namespace qel {\n\n"
  "namespace {\nconst unsigned char bytes[] = {\n${bytes}0x00};\n}  // namespace\n\n"
  "std::string_view ${PAGE_CLASS}::html() {\n"
  "    return {reinterpret_cast<const char*>(bytes), ${size}};\n"
  "}\n\n"
  "}  // namespace qel\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
