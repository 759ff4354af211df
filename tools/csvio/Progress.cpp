/*
 * Keeps one status line on standard error current while input is read. The function from
 * callback() hands the reader's counts to update, which stores them and, in Auto mode, holds the
 * line back until the work looks long; draw then formats the stored counts through progressLine
 * and writes over the line before. finish or finishWhole draws the last state and ends the line,
 * and the destructor ends a shown line that neither of them did.
 */
#include "Progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "System.h"

namespace csvio::cli {

namespace {

constexpr std::size_t barWidth = 11;
constexpr double secondsBeforeJudging = 0.5;
constexpr double longWorkSeconds = 2.0;
constexpr double gigabyte = 1e9;
constexpr double megabyte = 1e6;
constexpr double kilobyte = 1e3;
constexpr int secondsPerMinute = 60;

std::string clock(double seconds) {
    // Minutes are not carried into hours: 3725 seconds print as 62:05.
    const long whole = std::lround(std::max(0.0, seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%02ld:%02ld", whole / secondsPerMinute,
                  whole % secondsPerMinute);
    return text;
}

std::string bar(double fraction) {
    const auto full = static_cast<std::size_t>(std::lround(fraction * barWidth));
    // From about 95.5% on there is no place left for the head, and barWidth - full - 1 would wrap
    // around below zero. Otherwise 0.43 gives 4.73, rounded to 5: five '=', the '>' and five
    // spaces.
    if (full >= barWidth) {
        return std::string(barWidth, '=');
    }
    return std::string(full, '=') + '>' + std::string(barWidth - full - 1, ' ');
}

/// done/total in the unit of the total: "1.2/2.8 GB", "35.0/80.1 MB".
std::string amounts(std::uint64_t done, std::uint64_t total) {
    const auto bytes = static_cast<double>(total);
    const double scale = bytes >= gigabyte ? gigabyte : bytes >= megabyte ? megabyte : kilobyte;
    const char* unit = scale == gigabyte ? "GB" : scale == megabyte ? "MB" : "kB";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f/%.1f %s", static_cast<double>(done) / scale,
                  static_cast<double>(total) / scale, unit);
    return text;
}

}  // namespace

std::string progressLine(double elapsedSeconds, std::uint64_t done, std::uint64_t total) {
    const double rate = elapsedSeconds > 0 ? static_cast<double>(done) / elapsedSeconds : 0;
    char speed[32];
    std::snprintf(speed, sizeof speed, "%.0f MB/s", rate / megabyte);
    std::string line = "[" + clock(elapsedSeconds) + "] ";
    if (total == 0) {
        char amount[32];
        std::snprintf(amount, sizeof amount, "%.1f MB", static_cast<double>(done) / megabyte);
        return line + amount + " " + speed;
    }
    const double fraction = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
    // min keeps the unsigned difference from wrapping when `done` runs past `total`. For 50 of 200
    // MB in 2 s the rate is 25 MB/s and the rest takes 150 / 25 = 6 s.
    const double remaining =
        rate > 0 ? static_cast<double>(total - std::min(done, total)) / rate : 0;
    char percent[8];
    std::snprintf(percent, sizeof percent, "%.0f%%", fraction * 100);
    return line + "[" + bar(fraction) + "] " + percent + " " + amounts(done, total) + " " + speed +
           " ETA " + clock(remaining);
}

ProgressBar::ProgressBar(ProgressMode mode)
    : mode_(mode == ProgressMode::Auto && !standardErrorIsTerminal() ? ProgressMode::Never : mode),
      start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() {
    if (shown_ && !finished_) {
        std::fputc('\n', stderr);  // an error line then starts on its own line
    }
}

std::function<void(std::uint64_t, std::uint64_t)> ProgressBar::callback() {
    if (mode_ == ProgressMode::Never) {
        return {};
    }
    // The function holds `this`, so the bar must outlive the reading it is passed to.
    return [this](std::uint64_t done, std::uint64_t total) { update(done, total); };
}

double ProgressBar::elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ProgressBar::update(std::uint64_t done, std::uint64_t total) {
    done_ = done;
    total_ = total;
    if (mode_ == ProgressMode::Never) {
        return;
    }
    if (!shown_ && mode_ == ProgressMode::Auto) {
        // Shown once the work, judged from its first half second, looks long.
        const double seconds = elapsed();
        if (seconds < secondsBeforeJudging || done == 0) {
            return;
        }
        // Half a second for a tenth of the input predicts 5 s and shows the bar; for half of the
        // input it predicts 1 s, and the bar stays hidden until a later call judges again.
        const double expected =
            total != 0 ? seconds * static_cast<double>(total) / static_cast<double>(done) : seconds;
        if (expected < longWorkSeconds && total != 0) {
            return;
        }
        if (total == 0 && seconds < longWorkSeconds) {
            return;
        }
    }
    draw();
}

void ProgressBar::draw() {
    const std::string line = progressLine(elapsed(), done_, total_);
    // Spaces over what a longer line before left behind.
    const std::size_t padding = lastWidth_ > line.size() ? lastWidth_ - line.size() : 0;
    std::fprintf(stderr, "\r%s%s", line.c_str(), std::string(padding, ' ').c_str());
    std::fflush(stderr);
    lastWidth_ = line.size();
    drawnDone_ = done_;
    shown_ = true;
}

void ProgressBar::finishWhole() {
    done_ = std::max(done_, total_);
    finish();
}

void ProgressBar::finish() {
    if (finished_ || mode_ == ProgressMode::Never) {
        return;
    }
    if (shown_ || mode_ == ProgressMode::Always) {
        // In Always mode a line is drawn even if no update came; a line that already shows the
        // last count is not drawn twice.
        if (!shown_ || drawnDone_ != done_) {
            draw();
        }
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    finished_ = true;
}

}  // namespace csvio::cli
