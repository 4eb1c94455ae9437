#pragma once
// --files-from: the names of the inputs read from a file or from standard input, one at a
// time, so that conversions start before a long list is read to its end.
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

namespace vornelle::convert {

// The list cannot be opened or read; the message is the French text the user sees.
class FileListError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class FileList {
  public:
    // `path` "-" is standard input. Names end with `separator`: '\n', or '\0' for the
    // lists that find -print0 writes. Throws FileListError when the file cannot be opened.
    FileList(const std::string& path, char separator);
    ~FileList();
    FileList(const FileList&) = delete;
    FileList& operator=(const FileList&) = delete;

    // The next name, exactly as written (empty names skipped; the last one may lack its
    // separator), or nothing at the end. Throws FileListError on a read error.
    std::optional<std::string> next();

  private:
    std::string path_;
    char separator_;
    std::FILE* file_ = nullptr;
    bool ownsFile_ = false;
    char* buffer_ = nullptr;
    size_t capacity_ = 0;
};

}  // namespace vornelle::convert
