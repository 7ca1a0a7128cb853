// logFile.cpp: see logFile.h.
#include "logFile.h"

#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <span>
#include <system_error>

namespace {

std::string errnoReason(int error) { return std::generic_category().message(error); }

// Writes the recording's pieces, in order, each as it is: one write() per
// block of the recording text. Returns 0 or an errno value.
int writePieces(std::FILE* file, std::span<const std::string_view> recording) {
    for (std::string_view piece : recording) {
        if (!piece.empty() && std::fwrite(piece.data(), 1, piece.size(), file) != piece.size()) {
            return errno ? errno : EIO;
        }
    }
    return 0;
}

} // namespace

std::string writeInputLogFile(const std::filesystem::path& path, std::span<const std::string_view> recording) {
    // The folder may have been removed since the plugin was loaded, or
    // something else put in its place: then the system would only say
    // "File exists", of a name the player never chose.
    const std::filesystem::path folder = path.parent_path();
    std::error_code folderError;
    std::filesystem::create_directory(folder, folderError);
    if (folderError == std::errc::file_exists) return narrowPathText(folder.filename()) + " is not a folder";
    if (folderError) return folderError.message();

    std::filesystem::path temporary = path;
    temporary += ".part";
    std::error_code createError;
    std::FILE* file = createFileExclusively(temporary, createError);
    if (file == nullptr) {
        // Not ours (a crash's leftover, or a link planted there): it stays
        // as it is, and the line says why nothing was saved.
        if (createError == std::errc::file_exists) {
            return "the temporary file " + narrowPathText(temporary) + " already exists";
        }
        return createError.message();
    }
    // The pieces are large already; stdio's own buffer would only add a copy.
    std::setvbuf(file, nullptr, _IONBF, 0);

    errno = 0;
    int error = writePieces(file, recording);
    errno = 0;
    if (std::fclose(file) != 0 && error == 0) error = errno ? errno : EIO;
    std::string reason;
    if (error == 0) {
        if (std::error_code renameError = replaceFile(temporary, path)) reason = renameError.message();
    } else {
        reason = errnoReason(error);
    }
    if (!reason.empty()) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
    }
    return reason;
}
