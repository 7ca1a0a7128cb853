// platform.h: the few things the module does differently on Windows and on
// POSIX systems, each behind one plain function.
#pragma once

#include <cstddef>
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

// The size of the system's memory pages, in bytes.
std::size_t systemPageSize();

// Hands the memory of `length` bytes at `begin` back to the system while it
// stays allocated: the next write to a page there gets a fresh zeroed page
// again. `begin` and `length` are whole pages, of memory that nothing will
// read before writing it again. Nothing is done where the system offers no
// such call; the memory then goes back when it is freed.
void discardPages(char* begin, std::size_t length);
