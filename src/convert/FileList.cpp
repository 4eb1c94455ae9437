/*
 * Reads the names of a --files-from list one by one, either from a file opened here or from
 * standard input. It reuses one buffer that getdelim grows as needed, and turns open and read
 * failures into FileListError with a French message naming the list.
 */
#include "convert/FileList.h"

#include <cerrno>
#include <cstdlib>

#include "formats/FileIO.h"

namespace vornelle::convert {

namespace {

std::string listName(const std::string& path) {
    return path == "-" ? std::string("l'entrée standard") : "\"" + path + "\"";
}

}  // namespace

FileList::FileList(const std::string& path, char separator) : path_(path), separator_(separator) {
    if (path == "-") {
        file_ = stdin;
        return;
    }
    // The "e" in the mode is the glibc close-on-exec flag.
    file_ = std::fopen(path.c_str(), "rbe");
    if (!file_) {
        throw FileListError("impossible d'ouvrir la liste " + listName(path) + ". " +
                            systemReason(errno));
    }
    // Only a file opened here is closed by the destructor, so standard input stays open.
    ownsFile_ = true;
}

FileList::~FileList() {
    if (ownsFile_) std::fclose(file_);
    std::free(buffer_);
}

std::optional<std::string> FileList::next() {
    for (;;) {
        // errno is cleared first, so a stream error that leaves it at 0 is reported as EIO.
        errno = 0;
        const ssize_t n = ::getdelim(&buffer_, &capacity_, separator_, file_);
        if (n < 0) {
            if (std::ferror(file_)) {
                const int err = errno ? errno : EIO;
                throw FileListError("erreur de lecture de la liste " + listName(path_) + ". " +
                                    systemReason(err));
            }
            return std::nullopt;
        }
        size_t size = size_t(n);
        if (size > 0 && buffer_[size - 1] == separator_) --size;
        // A separator right after another gives an empty name, which the loop skips.
        if (size > 0) return std::string(buffer_, size);
    }
}

}  // namespace vornelle::convert
