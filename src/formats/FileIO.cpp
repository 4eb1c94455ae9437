#include "formats/FileIO.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "graphics/Errors.h"
#include "graphics/Limits.h"

namespace vornelle {

namespace {

constexpr size_t kBufferSize = OutputFile::kBuffered;

// --- temporaries removed on the signals that end the process -----------------------------
//
// The handler may run on any thread at any moment, so the table is fixed (no allocation)
// and each entry is claimed through its state: free, being filled or emptied, or listed.
// The handler claims a listed entry before it reads the path, so the path cannot change
// under it; a save that finds its entry claimed leaves it (the process is ending).

constexpr int kFree = 0, kBusy = 1, kListed = 2;
constexpr int kTemporarySlots = 256;  // saves at once; beyond this a save is not listed
constexpr int kCleanupSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGXFSZ};

struct TemporarySlot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX]{};
};
// Zero-filled at load (kFree is 0): nothing runs at start-up, and only the entries used
// are ever touched, not the table's megabyte.
constinit TemporarySlot gTemporaries[kTemporarySlots];

static_assert(std::atomic<int>::is_always_lock_free);

void removeTemporariesAndEnd(int sig) {
    for (TemporarySlot& slot : gTemporaries) {
        int listed = kListed;
        if (slot.state.compare_exchange_strong(listed, kBusy, std::memory_order_acquire))
            ::unlink(slot.path);
    }
    // The default action again, and the signal once more: it is delivered as this handler
    // returns, and ends the process as it would have without us.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
    ::raise(sig);
}

// Installs the handler for the signals whose action is the default one (which ends the
// process); a signal ignored or handled by someone else (Qt, the converter's SIG_IGN of
// SIGXFSZ, nohup's SIGHUP) is left as it is. Checked at each save: cheap next to creating
// a file, and a program may set an action back to the default.
void installCleanupHandlers() {
    for (const int sig : kCleanupSignals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0) continue;
        if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = removeTemporariesAndEnd;
        sigemptyset(&action.sa_mask);
        for (const int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
        ::sigaction(sig, &action, nullptr);
    }
}

int listTemporary(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kTemporarySlots; ++i) {
        int expected = kFree;
        if (gTemporaries[i].state.compare_exchange_strong(expected, kBusy,
                                                          std::memory_order_acquire)) {
            std::memcpy(gTemporaries[i].path, path.c_str(), path.size() + 1);
            gTemporaries[i].state.store(kListed, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void unlistTemporary(int slot) {
    if (slot < 0) return;
    int listed = kListed;
    gTemporaries[slot].state.compare_exchange_strong(listed, kFree, std::memory_order_release);
}

[[noreturn]] void cannotCreate(const std::string& path, int err) {
    throw Error("Impossible de créer le fichier \"" + path + "\". " + systemReason(err));
}

}  // namespace

std::string followLinks(const std::string& path) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(at.c_str(), target, sizeof target);
        if (n < 0) cannotCreate(path, errno);
        if (size_t(n) >= sizeof target) cannotCreate(path, ENAMETOOLONG);
        const std::string next(target, size_t(n));
        const size_t slash = at.rfind('/');
        if (next.starts_with('/') || slash == std::string::npos)
            at = next;
        else
            at = at.substr(0, slash + 1) + next;
    }
    cannotCreate(path, ELOOP);
}

std::string temporaryNameStem(const std::string& name, long nameMax) {
    static constexpr std::string_view kSuffix = ".vornelle-";
    const size_t fixed = 1 + kSuffix.size() + 6;  // ".", the suffix, six random characters
    size_t keep = name.size();
    if (nameMax > 0 && fixed + keep > size_t(nameMax)) {
        keep = size_t(nameMax) > fixed ? size_t(nameMax) - fixed : 0;
        // Not in the middle of a UTF-8 character.
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    }
    std::string stem;
    stem.reserve(1 + keep + kSuffix.size());
    stem += '.';
    stem.append(name, 0, keep);
    stem.append(kSuffix);
    return stem;
}

void refuseSpecialFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        throw Error("Impossible d'ouvrir le fichier \"" + path + "\". " + kNotRegularText);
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
        case EFBIG:
            return "Le fichier dépasse la taille maximale autorisée.";
        default:
            return std::strerror(err);
    }
}

// --- InputFile ---------------------------------------------------------------------------

InputFile::InputFile(const std::string& path) : path_(path) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer, forever. What was opened is
    // then checked, not the name, so nothing can be swapped in between.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0) {
        throw Error("Impossible d'ouvrir le fichier \"" + path + "\". " + systemReason(errno));
    }
    struct stat st {};
    std::string reason;
    if (::fstat(fd_, &st) != 0)
        reason = systemReason(errno);
    else if (S_ISDIR(st.st_mode))
        reason = systemReason(EISDIR);
    else if (!S_ISREG(st.st_mode))
        reason = kNotRegularText;
    else if (const int flags = ::fcntl(fd_, F_GETFL);
             flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0)
        reason = systemReason(errno);
    if (!reason.empty()) {
        ::close(fd_);
        fd_ = -1;
        throw Error("Impossible d'ouvrir le fichier \"" + path + "\". " + reason);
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
    // A link stays a link: the file it leads to is replaced, by a temporary in its folder.
    targetPath_ = followLinks(path);
    const size_t slash = targetPath_.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : targetPath_.substr(0, slash + 1);
    const std::string name =
        slash == std::string::npos ? targetPath_ : targetPath_.substr(slash + 1);
    struct stat st {};
    const bool replaces = ::stat(targetPath_.c_str(), &st) == 0;
    if (replaces && S_ISDIR(st.st_mode)) cannotCreate(path, EISDIR);
    if (name.empty()) cannotCreate(path, EISDIR);
    // The temporary's name must fit where the target's does.
    const long nameMax = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    std::string templ = (slash == std::string::npos ? std::string() : dir) +
                        temporaryNameStem(name, nameMax > 0 ? nameMax : NAME_MAX) + "XXXXXX";
    installCleanupHandlers();
    fd_ = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd_ < 0) cannotCreate(path, errno);
    tempPath_ = templ;
    slot_ = listTemporary(tempPath_);
    // The new file gets the owner, group and mode of the one it replaces (the owner only
    // for root, the group where we are a member), else the usual mode. The owner first:
    // changing it clears the set-user-ID bit.
    mode_t mode;
    if (replaces) {
        if (::fchown(fd_, st.st_uid, st.st_gid) != 0) {
            [[maybe_unused]] const int ignored = ::fchown(fd_, uid_t(-1), st.st_gid);
        }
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
    unlistTemporary(slot_);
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
    const int old = ::open(targetPath_.c_str(), O_PATH | O_CLOEXEC);
    if (old >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (::close(fd_) != 0) {
        fd_ = -1;
        if (old >= 0) ::close(old);
        fail(errno);
    }
    fd_ = -1;
    const int renamed = ::rename(tempPath_.c_str(), targetPath_.c_str());
    const int err = errno;
    if (old >= 0) ::close(old);
    if (renamed != 0) cannotCreate(path_, err);
    committed_ = true;
    // Listed until now: a signal between the rename and here finds no file to remove.
    unlistTemporary(slot_);
    slot_ = -1;
}

}  // namespace vornelle
