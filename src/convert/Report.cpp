/*
 * Formats everything the converter prints and keeps it in input order. shownPath escapes control
 * bytes and messageLines prefixes each line of a message with the path. Reporter holds finished
 * outcomes in a deque that starts at input next_, and prints an input's output only once every
 * earlier input is done. After each input it redraws a progress line on stderr, and erases that
 * line before any other text is printed. One mutex guards all of this state.
 */
#include "convert/Report.h"

#include <algorithm>
#include <cstdio>

namespace vornelle::convert {

std::string shownPath(const std::string& path) {
    std::string shown;
    shown.reserve(path.size());
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes of 0x80 and above, such as UTF-8, pass through unchanged. Only C0 control bytes
        // and DEL are escaped.
        if (u >= 0x20 && u != 0x7f) {
            shown += c;
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else {
            char hex[5];
            // Four characters plus the terminating NUL: 0x1b becomes "\x1b".
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            shown += hex;
        }
    }
    return shown;
}

std::string messageLines(const std::string& path, const std::string& message) {
    const std::string prefix = shownPath(path) + ": ";
    std::string lines;
    size_t start = 0;
    while (start < message.size()) {
        // For "a\r\nb" the pieces are "a", "" and "b". The empty piece between \r and \n is
        // dropped by the test below.
        const size_t end = std::min(message.find_first_of("\r\n", start), message.size());
        if (end > start) lines += prefix + message.substr(start, end - start) + "\n";
        // When no break is left, end equals the size, so start goes past it and the loop stops.
        start = end + 1;
    }
    return lines;
}

std::string summaryLine(size_t converted, size_t failed) {
    // French puts 0 and 1 in the singular.
    return std::to_string(converted) + (converted > 1 ? " convertis, " : " converti, ") +
           std::to_string(failed) + (failed > 1 ? " échecs" : " échec");
}

void Reporter::inputKnown() {
    std::lock_guard lock(mutex_);
    ++known_;
}

void Reporter::finished(size_t index, const std::string& input, Outcome outcome) {
    std::lock_guard lock(mutex_);
    // A report for an input that was already printed is ignored, as is a second report for a slot
    // that is already done.
    if (index < next_) return;  // reported already
    // An input's slot lies at index - next_. With next_ = 3 and index 5 the deque grows to three
    // slots, and slots 0 and 1 stay not done.
    if (waiting_.size() <= index - next_) waiting_.resize(index - next_ + 1);
    Slot& slot = waiting_[index - next_];
    if (slot.done) return;
    ++done_;
    if (!outcome.ok) ++failed_;
    slot.done = true;
    slot.outcome = std::move(outcome);
    // The progress line is erased first, so printed output never lands on the same line as it.
    clearProgressLocked();
    // Prints every done slot from the front and stops at the first input that is not done.
    while (!waiting_.empty() && waiting_.front().done) {
        std::fputs(waiting_.front().outcome.out.c_str(), stdout);
        std::fputs(waiting_.front().outcome.err.c_str(), stderr);
        waiting_.pop_front();
        ++next_;
    }
    std::fflush(stdout);
    if (progress_) {
        // The total is max(known_, done_), so the count never shows more done than known. The line
        // has no newline, so clearProgressLocked can erase it.
        std::fprintf(stderr, "[%zu/%zu] %s", done_, std::max(known_, done_),
                     shownPath(input).c_str());
        shown_ = true;
    }
    std::fflush(stderr);
}

void Reporter::note(const std::string& text) {
    std::lock_guard lock(mutex_);
    clearProgressLocked();
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

void Reporter::clearProgress() {
    std::lock_guard lock(mutex_);
    clearProgressLocked();
    std::fflush(stderr);
}

void Reporter::clearProgressLocked() {
    // A carriage return followed by the ANSI erase-to-end-of-line sequence.
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
}

size_t Reporter::done() const {
    std::lock_guard lock(mutex_);
    return done_;
}

size_t Reporter::failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

}  // namespace vornelle::convert
