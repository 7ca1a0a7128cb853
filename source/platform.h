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

// Opens a file for binary writing by its native (on Windows, wide) path,
// creating or truncating it. Null on failure, with errno set.
std::FILE* openFileForWriting(const std::filesystem::path& path);

// Renames `from` to `to`, replacing `to` if it exists.
std::error_code replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);
