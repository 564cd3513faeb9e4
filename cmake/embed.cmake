# Turns the files of a folder into a C++ source that holds them, so that the program carries
# its web page inside and reads nothing from disk.
# cmake -DSOURCE_DIR=<folder> -DOUTPUT=<file.cpp> -P embed.cmake
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
list(SORT files)
set(arrays "")
set(table "")
set(i 0)
foreach(name ${files})
  file(READ ${SOURCE_DIR}/${name} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Line breaks every 32 bytes keep the generated file readable by editors.
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
  # One byte more than the file so that an empty file still makes a valid array.
  string(APPEND arrays "const unsigned char file${i}[] = {\n${bytes}0};\n")
  string(APPEND table "    {\"${name}\", std::string_view(reinterpret_cast<const char*>(file${i}), ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
set(text "// Made by cmake/embed.cmake from the web folder; changes belong there.
#include \"uiserver/webfiles.hpp\"

namespace tessaro::uiserver {
namespace {
${arrays}
const WebFile files[] = {
${table}};
}  // namespace

std::span<const WebFile> webFiles() { return files; }

}  // namespace tessaro::uiserver
")
file(WRITE ${OUTPUT} "${text}")
