#include "convert/Runner.h"

#include "formats/FormatTable.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>

#include "convert/Convert.h"
#include "formats/FileIO.h"
#include "graphics/Errors.h"

namespace vornelle::convert {

namespace fs = std::filesystem;

namespace {

// Whether the input is a metafile (EMF and WMF both load as one).
bool isMetafile(const std::string& path) {
    const FormatInfo* f = formatForExtension(fs::path(path).extension().string());
    return f && f->loadsAs == kFormatEmf;
}

std::string cannotOpen(const std::string& path, const std::string& reason) {
    return "Impossible d'ouvrir le fichier \"" + path + "\". " + reason;
}

}  // namespace

size_t Runner::FileIdHash::operator()(const FileId& id) const {
    return std::hash<unsigned long long>()(
        (static_cast<unsigned long long>(id.ino) * 0x9E3779B97F4A7C15ull) ^
        static_cast<unsigned long long>(id.dev));
}

size_t Runner::OutputKeyHash::operator()(const OutputKey& key) const {
    return FileIdHash()(key.folder) ^ (std::hash<std::string>()(key.name) * 31);
}

Runner::Runner(const Options& options, Reporter& reporter, size_t jobs,
               std::function<void()> loadMetafilePlayer)
    : options_(options),
      reporter_(reporter),
      loadMetafilePlayer_(std::move(loadMetafilePlayer)),
      // Enough read ahead to keep every job busy; a long list is not held in memory.
      maxQueued_(4 * std::max<size_t>(jobs, 1) + 256) {
    for (size_t t = 0; t < std::max<size_t>(jobs, 1); ++t)
        threads_.emplace_back([this] { work(); });
}

Runner::~Runner() {
    finish();
}

Runner::OutputKey Runner::keyFor(const std::string& output) {
    const size_t slash = output.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : output.substr(0, slash);
    auto it = folders_.find(folder);
    if (it == folders_.end()) {
        struct stat st;
        FileId id;
        if (::stat(folder.c_str(), &st) == 0) id = {st.st_dev, st.st_ino};
        it = folders_.emplace(folder, id).first;
    }
    // A folder that cannot be read fails the conversion anyway; its spelling stands in.
    if (it->second == FileId{}) return {{}, fs::absolute(output).lexically_normal().string()};
    return {it->second, output.substr(slash + 1)};
}

void Runner::loadMetafilesOnce() {
    metafilesLoaded_ = true;
    if (!loadMetafilePlayer_) return;
    // The player sets up Qt's GUI, environment included: nothing else runs meanwhile.
    std::unique_lock lock(mutex_);
    paused_ = true;
    roomReady_.wait(lock, [&] { return running_ == 0; });
    lock.unlock();
    loadMetafilePlayer_();
    lock.lock();
    paused_ = false;
    workReady_.notify_all();
}

void Runner::add(std::string input) {
    reporter_.inputKnown();
    Task task;
    task.index = added_++;
    task.input = std::move(input);

    // Opening anything but a regular file could block (a FIFO) or read a device.
    struct stat st;
    const bool exists = ::stat(task.input.c_str(), &st) == 0;
    std::string problem;
    if (!exists) {
        problem = cannotOpen(task.input, systemReason(errno));
    } else {
        task.inputId = {st.st_dev, st.st_ino};
        if (S_ISDIR(st.st_mode))
            problem = cannotOpen(task.input, systemReason(EISDIR));
        else if (!S_ISREG(st.st_mode))
            problem =
                cannotOpen(task.input, "Le chemin d'accès ne désigne pas un fichier ordinaire.");
    }
    if (problem.empty() && !options_.info) {
        task.output = outputPathFor(task.input, options_);
        // The file the save replaces, also through a link: two outputs that lead to one
        // file are one output.
        std::string replaced = task.output;
        try {
            replaced = followLinks(task.output);
        } catch (const Error&) {
            // The save fails with its own message.
        }
        task.key = keyFor(replaced);
    }
    if (problem.empty() && !metafilesLoaded_ && isMetafile(task.input)) loadMetafilesOnce();

    std::unique_lock lock(mutex_);
    if (exists) inputIds_.insert(task.inputId);
    if (!problem.empty()) {
        failLocked(task, problem);
        return;
    }
    decideLocked(std::move(task));
    if (queue_.size() >= maxQueued_) {
        waitingForRoom_ = true;
        roomReady_.wait(lock, [&] { return queue_.size() <= maxQueued_ / 2; });
        waitingForRoom_ = false;
    }
}

void Runner::decideLocked(Task task) {
    if (!options_.info) {
        const auto isAnInput = [&] {
            failLocked(task, "le fichier de sortie \"" + task.output +
                                 "\" est une des entrées : il n'est pas remplacé");
        };
        // What the rename at the end of the conversion would replace: through a symbolic
        // link, the file it leads to (a link that leads nowhere replaces nothing).
        struct stat st;
        const bool exists = ::stat(task.output.c_str(), &st) == 0;
        const FileId outputId{exists ? st.st_dev : 0, exists ? st.st_ino : 0};
        const bool other = exists && !(outputId == task.inputId);
        // The claim first: an input converted onto itself gets a new file, which is no
        // longer the input's identity once the conversion has ended.
        if (const auto it = claims_.find(task.key);
            it != claims_.end() && it->second.index != task.index) {
            if (it->second.ontoItself)
                isAnInput();
            else if (it->second.done)
                failLocked(task, "écrit le même fichier que " + it->second.input + " (" +
                                     task.output + ")");
            else
                waiting_[it->second.index].push_back(std::move(task));
            return;
        }
        if (other && inputIds_.count(outputId)) {
            isAnInput();
            return;
        }
        if (other && !complete_) {
            deferred_.push_back(std::move(task));
            return;
        }
        claims_.insert_or_assign(task.key, Claim{task.index, false, exists && !other, task.input});
    }
    queue_.push_back(std::move(task));
    workReady_.notify_one();
}

void Runner::failLocked(const Task& task, const std::string& message) {
    Outcome outcome;
    outcome.err = messageLines(task.input, message);
    reporter_.finished(task.index, task.input, std::move(outcome));
}

void Runner::settleLocked(const Task& task, bool ok) {
    if (!options_.info) {
        if (const auto it = claims_.find(task.key);
            it != claims_.end() && it->second.index == task.index) {
            // An input that failed onto itself is still there, and still an input.
            if (ok || it->second.ontoItself)
                it->second.done = true;
            else
                claims_.erase(it);
        }
    }
    if (const auto it = waiting_.find(task.index); it != waiting_.end()) {
        std::vector<Task> waiters = std::move(it->second);
        waiting_.erase(it);
        std::sort(waiters.begin(), waiters.end(),
                  [](const Task& a, const Task& b) { return a.index < b.index; });
        for (Task& waiter : waiters) decideLocked(std::move(waiter));
    }
}

void Runner::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        workReady_.wait(lock, [&] {
            return (!paused_ && !queue_.empty()) || (complete_ && queue_.empty() && running_ == 0);
        });
        if (queue_.empty()) break;
        Task task = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        // Waking the reader for every task would take a core from the jobs each time: it
        // reads again once the queue is half empty.
        if (waitingForRoom_ && queue_.size() <= maxQueued_ / 2) roomReady_.notify_one();
        lock.unlock();

        Outcome outcome =
            options_.info ? describeFile(task.input) : convertFile(task.input, options_);
        const bool ok = outcome.ok;
        reporter_.finished(task.index, task.input, std::move(outcome));

        lock.lock();
        --running_;
        settleLocked(task, ok);
        if (paused_ && running_ == 0) roomReady_.notify_one();
        if (complete_ && queue_.empty() && running_ == 0) workReady_.notify_all();
    }
}

void Runner::finish() {
    std::unique_lock lock(mutex_);
    if (finished_) return;
    finished_ = true;
    complete_ = true;
    // Every input is known now: an existing output that is none of them may be replaced.
    std::vector<Task> later = std::move(deferred_);
    deferred_.clear();
    std::sort(later.begin(), later.end(),
              [](const Task& a, const Task& b) { return a.index < b.index; });
    for (Task& task : later) decideLocked(std::move(task));
    workReady_.notify_all();
    lock.unlock();
    for (auto& t : threads_) t.join();
    threads_.clear();
}

}  // namespace vornelle::convert
