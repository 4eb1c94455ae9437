#include "formats/FileIO.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "graphics/Errors.h"
#include "graphics/Limits.h"

namespace vornelle {

namespace {
constexpr size_t kBufferSize = 256 * 1024;
}

std::string systemReason(int err) {
    switch (err) {
        case ENOENT:
            return "Le fichier spécifié est introuvable.";
        case EACCES:
        case EPERM:
            return "Accès refusé.";
        case EROFS:
            return "Le support est protégé en écriture.";
        case ENOSPC:
            return "Il n'y a pas assez d'espace sur le disque.";
        case EISDIR:
            return "Le chemin d'accès désigne un dossier.";
        case ENOTDIR:
            return "Le chemin d'accès spécifié est introuvable.";
        case ENAMETOOLONG:
            return "Le nom de fichier est trop long.";
        case EMFILE:
        case ENFILE:
            return "Trop de fichiers ouverts.";
        case EDQUOT:
            return "Le quota de disque est dépassé.";
        case EIO:
            return "Erreur d'entrée/sortie.";
        default:
            return std::strerror(err);
    }
}

// --- InputFile ---------------------------------------------------------------------------

InputFile::InputFile(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        throw Error("Impossible d'ouvrir le fichier \"" + path + "\". " + systemReason(errno));
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd_);
        fd_ = -1;
        throw Error("Impossible d'ouvrir le fichier \"" + path + "\". " + systemReason(err));
    }
    size_ = st.st_size;
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

size_t InputFile::readAt(int64_t off, void* buf, size_t n) const {
    if (off < 0) return 0;
    size_t done = 0;
    auto* p = static_cast<uint8_t*>(buf);
    while (done < n) {
        ssize_t r = ::pread(fd_, p + done, n - done, off + int64_t(done));
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (r == 0) break;
        done += size_t(r);
    }
    return done;
}

std::vector<uint8_t> InputFile::readAll() const {
    if (size_ < 0 || size_ > limits::kMaxFileInMemory) throw OutOfMemoryError();
    limits::checkBuffer(uint64_t(size_));
    std::vector<uint8_t> bytes(static_cast<size_t>(size_));
    bytes.resize(readAt(0, bytes.data(), bytes.size()));
    return bytes;
}

// --- OutputFile --------------------------------------------------------------------------

OutputFile::OutputFile(const std::string& path) : path_(path) {
    namespace fs = std::filesystem;
    fs::path target(path);
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    std::string name = target.filename().string();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        throw Error("Impossible de créer le fichier \"" + path + "\". " + systemReason(EISDIR));
    }
    std::string templ = (dir / ("." + name + ".vornelle-XXXXXX")).string();
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    fd_ = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd_ < 0) {
        throw Error("Impossible de créer le fichier \"" + path + "\". " + systemReason(errno));
    }
    tempPath_ = buf.data();
    // The new file gets the mode of the one it replaces, else the usual one.
    mode_t mode;
    if (::stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd_, mode);
    buffer_.reserve(kBufferSize);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
}

void OutputFile::fail(int err) const {
    throw Error("Erreur d'écriture dans le fichier \"" + path_ + "\". " + systemReason(err));
}

void OutputFile::writeRaw(const void* data, size_t n) {
    auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        ssize_t w = ::write(fd_, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (w == 0) fail(ENOSPC);
        p += w;
        n -= size_t(w);
    }
}

void OutputFile::flushBuffer() {
    if (!buffer_.empty()) {
        writeRaw(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
}

void OutputFile::write(const void* data, size_t n) {
    if (n == 0) return;
    if (buffer_.size() + n <= kBufferSize) {
        auto* p = static_cast<const uint8_t*>(data);
        buffer_.insert(buffer_.end(), p, p + n);
    } else {
        flushBuffer();
        if (n < kBufferSize) {
            auto* p = static_cast<const uint8_t*>(data);
            buffer_.insert(buffer_.end(), p, p + n);
        } else {
            writeRaw(data, n);
        }
    }
    pos_ += int64_t(n);
}

void OutputFile::writeVector(const struct iovec* iov, int count) {
    flushBuffer();
    while (count > 0) {
        int batch = count < IOV_MAX ? count : IOV_MAX;
        size_t want = 0;
        for (int i = 0; i < batch; ++i) want += iov[i].iov_len;
        ssize_t w = ::writev(fd_, iov, batch);
        if (w < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (size_t(w) != want) {
            // Finish a partial vector write piece by piece.
            size_t done = size_t(w);
            for (int i = 0; i < batch; ++i) {
                if (done >= iov[i].iov_len) {
                    done -= iov[i].iov_len;
                    continue;
                }
                writeRaw(static_cast<const uint8_t*>(iov[i].iov_base) + done,
                         iov[i].iov_len - done);
                done = 0;
            }
        }
        pos_ += int64_t(want);
        iov += batch;
        count -= batch;
    }
}

void OutputFile::writeAt(int64_t pos, const void* data, size_t n) {
    flushBuffer();
    auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::pwrite(fd_, p + done, n - done, pos + int64_t(done));
        if (w < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (w == 0) fail(ENOSPC);
        done += size_t(w);
    }
}

void OutputFile::commit() {
    flushBuffer();
    // Replacing a file, rename keeps the folder locked while the file system starts writing
    // the new bytes out and, as it drops the old file, frees its blocks (and may wait for
    // the disk to discard them): other writers in the folder wait meanwhile. So start the
    // write-out before, and hold the old file open until after the rename, so that it is
    // freed by our close, with the folder unlocked.
    const int old = ::open(path_.c_str(), O_PATH | O_CLOEXEC);
    if (old >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (::close(fd_) != 0) {
        fd_ = -1;
        if (old >= 0) ::close(old);
        fail(errno);
    }
    fd_ = -1;
    const int renamed = ::rename(tempPath_.c_str(), path_.c_str());
    const int err = errno;
    if (old >= 0) ::close(old);
    if (renamed != 0) {
        throw Error("Impossible de créer le fichier \"" + path_ + "\". " + systemReason(err));
    }
    committed_ = true;
}

}  // namespace vornelle
