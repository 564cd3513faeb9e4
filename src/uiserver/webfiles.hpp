#pragma once
// The web page's files, compiled into the program from the web folder.

#include <span>
#include <string_view>

namespace tessaro::uiserver {

struct WebFile {
  std::string_view path;  // relative to the web folder, "/" between parts
  std::string_view data;
};

std::span<const WebFile> webFiles();
// Nothing when no embedded file has that path.
const WebFile* findWebFile(std::string_view path);
// The Content-Type for a file name, by its extension.
std::string_view contentType(std::string_view path);

}  // namespace tessaro::uiserver
