// platform.h: the few things the module does differently on Windows and on
// POSIX systems, each behind one plain function.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

// A path as narrow text for a console line. On Windows it goes through the
// process's active code page; a character the code page lacks is shown as
// the conversion's default character. Elsewhere paths are narrow already.
std::string narrowPathText(const std::filesystem::path& path);

// Creates a new file for binary writing by its native (on Windows, wide) path.
// Never opens a name that exists already, whatever it is, and so never writes
// through a link planted there. Null on failure, with `error` set; a taken
// name gives std::errc::file_exists on every platform.
std::FILE* createFileExclusively(const std::filesystem::path& path, std::error_code& error);

// Renames `from` to `to`, replacing `to` if it exists.
std::error_code replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);
