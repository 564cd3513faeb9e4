#pragma once
// Reading and writing whole files. Files that must never be seen half-written go through
// writeFileAtomic: written as name + ".teil", then renamed into place.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/error.hpp"

namespace tessaro {

// Wrapped by readFile when the file does not exist (isError(err, errNotExist)).
extern const Error errNotExist;

Result<std::string> readFile(const std::filesystem::path& path);

// Why a file operation failed ("gibt es nicht", "Zugriff verweigert"); the system's own text
// follows in brackets only where no word fits.
Phrase failureReason(const std::error_code& ec);
Phrase failureReason(int errnum);
// What was tried with a file, said in its sentence: öffnen, lesen, schreiben, anlegen, als Ordner
// anlegen, löschen.
enum class FileAction { open, read, write, create, createFolder, remove };
// "<path> lässt sich nicht <action>: <reason>", or "<path> gibt es nicht" (wrapping errNotExist).
Error fileError(FileAction action, const std::filesystem::path& path, const std::error_code& ec);
Error fileError(FileAction action, const std::filesystem::path& path, int errnum);

// Writes bytes to path + ".teil" (rw-r--r--) and renames it to path, replacing the old
// file. When the rename fails the temporary file is removed. Creates no directories.
Status writeFileAtomic(const std::filesystem::path& path, std::string_view bytes);

// Creates a directory with all missing parents (rwxr-xr-x).
Status makeDirs(const std::filesystem::path& dir);

// Removes a file; a file that does not exist is no error.
Status removeFile(const std::filesystem::path& path);

// The path as UTF-8 text, for messages.
std::string pathText(const std::filesystem::path& path);
// The path that UTF-8 text names (file names from the command line, settings and knowledge).
std::filesystem::path pathFromText(std::string_view utf8);

}  // namespace tessaro
