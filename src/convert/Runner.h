#pragma once
// The job runner: takes the inputs one at a time, in input order, checks each one before
// it is converted, and runs the conversions on several threads.
//
// The checks, made in input order so that the result does not depend on the number of
// jobs:
// - an input must be a regular file (a FIFO would block its reader forever);
// - an output never replaces a file that is one of the inputs (only an input converted
//   onto itself replaces itself). An existing output that is no input seen so far may be
//   a later one: its input waits until the list is read to its end;
// - two inputs that write one output: the first one that succeeds writes it, the later
//   ones fail. An input that produced nothing does not keep the output from the next one.
// Files are compared by identity (device and inode; for an output that does not exist
// yet, its folder's identity and its name), not by how their names are spelt.
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "convert/Options.h"
#include "convert/Report.h"

namespace vornelle::convert {

class Runner {
  public:
    // Starts `jobs` threads. `loadMetafilePlayer` is called once, from add() and while no
    // conversion runs, before the first input named like a metafile is converted.
    Runner(const Options& options, Reporter& reporter, size_t jobs,
           std::function<void()> loadMetafilePlayer);
    ~Runner();  // finish() if not done
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // The next input. From one thread, the one that calls finish().
    void add(std::string input);
    // No more inputs: returns when every input is done and reported.
    void finish();

  private:
    struct FileId {
        dev_t dev = 0;
        ino_t ino = 0;
        bool operator==(const FileId&) const = default;
    };
    struct FileIdHash {
        size_t operator()(const FileId& id) const;
    };
    // An output file: its folder and its name in that folder.
    struct OutputKey {
        FileId folder;
        std::string name;
        bool operator==(const OutputKey&) const = default;
    };
    struct OutputKeyHash {
        size_t operator()(const OutputKey& key) const;
    };
    struct Task {
        size_t index = 0;
        std::string input;
        FileId inputId;
        std::string output;  // conversions only
        OutputKey key;
    };
    // The input that writes an output: pending until it is done; an input that fails
    // gives its claim up, unless the output is that input itself.
    struct Claim {
        size_t index = 0;
        bool done = false;
        bool ontoItself = false;
        std::string input;
    };

    OutputKey keyFor(const std::string& output);
    void loadMetafilesOnce();
    void work();
    // Under mutex_: fail, queue, put aside until the list ends, or wait for the input
    // that claimed the same output.
    void decideLocked(Task task);
    void failLocked(const Task& task, const std::string& message);
    void settleLocked(const Task& task, bool ok);

    const Options& options_;
    Reporter& reporter_;
    std::function<void()> loadMetafilePlayer_;
    bool metafilesLoaded_ = false;
    size_t added_ = 0;
    size_t maxQueued_;
    std::unordered_map<std::string, FileId> folders_;  // add() only

    std::mutex mutex_;
    std::condition_variable workReady_;  // workers: a task queued, or all done
    std::condition_variable roomReady_;  // add(): room in the queue, or no conversion runs
    std::deque<Task> queue_;
    std::vector<Task> deferred_;                             // until the list ends
    std::unordered_map<size_t, std::vector<Task>> waiting_;  // by the index they wait for
    std::unordered_map<OutputKey, Claim, OutputKeyHash> claims_;
    std::unordered_set<FileId, FileIdHash> inputIds_;
    size_t running_ = 0;
    bool complete_ = false;
    bool paused_ = false;
    bool waitingForRoom_ = false;
    bool finished_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace vornelle::convert
