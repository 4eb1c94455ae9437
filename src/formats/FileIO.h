#pragma once
// Files as the readers and writers use them.
//
// InputFile: a file opened for reading only, with positioned reads.
// OutputFile: the safe write. Bytes go to a temporary file in the target's folder, which
// replaces the target only when commit() is called; a writer that throws (or an object
// destroyed without commit) removes the temporary and leaves any previous file intact.
// A target that is a symbolic link stays one: the file it leads to is replaced. The new
// file keeps the mode, owner and group of the one it replaces (as far as allowed).
// While a save is in progress its temporary is listed in a fixed table, and SIGTERM,
// SIGHUP, SIGINT and SIGXFSZ (where their action is the default one, which ends the
// process) remove every listed temporary before the process ends as the signal says.
// Every failure is an Error whose message is the French text the user sees.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct iovec;

namespace vornelle {

// The reason given for a path that is neither a regular file nor a folder (a FIFO, a
// device, a socket): reading it could block or never end.
inline constexpr const char* kNotRegularText =
    "Le chemin d'accès ne désigne pas un fichier ordinaire.";

// Throws Error("Impossible d'ouvrir le fichier \"<path>\". <kNotRegularText>") when path
// names something that exists and is neither a regular file nor a folder; a missing file or
// a folder is left to the one who opens it.
void refuseSpecialFile(const std::string& path);

class InputFile {
  public:
    // Opens regular files only, without ever waiting on the open (a FIFO).
    // Throws Error("Impossible d'ouvrir le fichier \"<path>\". <reason>").
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    int64_t size() const { return size_; }
    const std::string& path() const { return path_; }
    int fd() const { return fd_; }
    // Reads up to n bytes at off; returns how many arrived (fewer at the end of the file).
    size_t readAt(int64_t off, void* buf, size_t n) const;
    // The whole file (throws OutOfMemoryError for absurd sizes).
    std::vector<uint8_t> readAll() const;

  private:
    std::string path_;
    int fd_ = -1;
    int64_t size_ = 0;
};

class OutputFile {
  public:
    // Throws Error("Impossible de créer le fichier \"<path>\". <reason>").
    explicit OutputFile(const std::string& path);
    ~OutputFile();  // removes the temporary unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Appends bytes; a short write (full disk) throws
    // Error("Erreur d'écriture dans le fichier \"<path>\". <reason>").
    // Pieces smaller than kBuffered are gathered first; larger ones go straight out.
    static constexpr size_t kBuffered = 256 * 1024;
    void write(const void* data, size_t n);
    void writeVector(const struct iovec* iov, int count);
    // Overwrites bytes already written, at an absolute position.
    void writeAt(int64_t pos, const void* data, size_t n);
    int64_t position() const { return pos_; }
    // Flushes, renames the temporary over the target. After this the object is done.
    void commit();
    const std::string& path() const { return path_; }

  private:
    void flushBuffer();
    void writeRaw(const void* data, size_t n);
    [[noreturn]] void fail(int err) const;

    std::string path_;
    std::string targetPath_;  // path_ with its symbolic links followed: what the rename replaces
    std::string tempPath_;
    int fd_ = -1;
    int slot_ = -1;  // the temporary's entry in the table the signal handler empties
    int64_t pos_ = 0;
    bool committed_ = false;
    std::vector<uint8_t> buffer_;
};

// The platform's reason text for an errno value, in French where we know it.
std::string systemReason(int err);

// The path with its symbolic links followed to the file they lead to (which may not exist
// yet), as opening it for writing would, and as OutputFile replaces it. Throws
// Error("Impossible de créer le fichier ...") for a loop of links or an unreadable link.
std::string followLinks(const std::string& path);

// The name of the temporary a save of `name` starts with: "." + name + ".vornelle-"
// followed by six random characters, with the part taken from name cut (at a character
// boundary) so that the whole fits in nameMax bytes.
std::string temporaryNameStem(const std::string& name, long nameMax);

}  // namespace vornelle
