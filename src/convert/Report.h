#pragma once
// What the converter prints: one "PATH: message" line per line of a message, each input's
// lines in input order whatever the number of jobs, the progress line on a terminal, and
// the final count.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "convert/Convert.h"

namespace vornelle::convert {

// A path as printed: control characters (a newline in a file name, say) written as \n,
// \r, \t or \xHH, so that every printed line is one line of the terminal.
std::string shownPath(const std::string& path);

// "PATH: line\n" for every line of `message`. Lines end at "\r", "\n" or "\r\n" (the TIFF
// reader's messages break lines with "\r", which on a terminal would write over the
// path); empty lines are left out.
std::string messageLines(const std::string& path, const std::string& message);

// "12 convertis, 1 échec": the final line, without its newline.
std::string summaryLine(size_t converted, size_t failed);

// Prints each input's lines as soon as every input before it is done, and keeps the
// progress line (a terminal only) below them. Thread-safe.
class Reporter {
  public:
    explicit Reporter(bool progress) : progress_(progress) {}

    // One more input is known (the progress line counts them).
    void inputKnown();
    // Input `index` (numbered from 0 in the order of the inputs) is done.
    void finished(size_t index, const std::string& input, Outcome outcome);
    // A line of the converter's own, about no input (ends with "\n").
    void note(const std::string& text);
    void clearProgress();

    size_t done() const;
    size_t failed() const;

  private:
    void clearProgressLocked();

    struct Slot {
        bool done = false;
        Outcome outcome;
    };
    const bool progress_;
    mutable std::mutex mutex_;
    std::deque<Slot> waiting_;  // inputs next_, next_ + 1, ...: done, or before one that is not
    size_t next_ = 0;
    size_t known_ = 0, done_ = 0, failed_ = 0;
    bool shown_ = false;
};

}  // namespace vornelle::convert
