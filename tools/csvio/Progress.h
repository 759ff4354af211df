#pragma once
// The progress bar on standard error, measured in input bytes:
//   [00:12] [=====>     ] 43% 1.2/2.8 GB 310 MB/s ETA 00:16

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace csvio::cli {

enum class ProgressMode {
    Auto,    ///< when standard error is a terminal and the work looks longer than two seconds
    Always,  ///< whatever the terminal and the time; at least the last state
    Never,
};

/// The bar's line for `done` of `total` bytes (total 0: unknown) after
/// `elapsedSeconds`.
std::string progressLine(double elapsedSeconds, std::uint64_t done, std::uint64_t total);

class ProgressBar {
public:
    explicit ProgressBar(ProgressMode mode);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    /// For ReadOptions::onProgress.
    std::function<void(std::uint64_t, std::uint64_t)> callback();
    void update(std::uint64_t done, std::uint64_t total);
    /// Draws the last state once more and ends the line, when shown.
    void finish();
    /// The same once the whole input was read: all of it done, whatever the
    /// reader's last call said (readFrame's comes before its end).
    void finishWhole();

private:
    double elapsed() const;
    void draw();

    ProgressMode mode_;
    std::chrono::steady_clock::time_point start_;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
    std::uint64_t drawnDone_ = 0;
    bool shown_ = false;
    bool finished_ = false;
    std::size_t lastWidth_ = 0;
};

}  // namespace csvio::cli
