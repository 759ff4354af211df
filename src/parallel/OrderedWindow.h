#pragma once
// An ordered pipeline: workers produce items 0, 1, 2, ... in any order, the
// calling thread consumes them in order, and no worker runs more than a window
// of items ahead of the consumer, so that what waits stays a few items
// whatever their count. The parallel reader's ranges and the parallel
// writer's blocks go through it.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "parallel/Threads.h"

namespace csvio::detail {

class OrderedWindow {
public:
    OrderedWindow(std::size_t items, std::size_t window)
        : items_(items), window_(window), produced_(items, 0) {}

    /// For a worker: the next item to produce, once it fits in the window.
    /// False when none is left or the pipeline was cancelled.
    bool claim(std::size_t& index) {
        std::unique_lock<std::mutex> lock(mutex_);
        roomFreed_.wait(
            lock, [this] { return cancelled_ || next_ >= items_ || next_ < consumed_ + window_; });
        if (cancelled_ || next_ >= items_) {
            return false;
        }
        index = next_++;
        return true;
    }

    /// The same without waiting: false also when the next item does not fit
    /// in the window yet.
    bool tryClaim(std::size_t& index) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cancelled_ || next_ >= items_ || next_ >= consumed_ + window_) {
            return false;
        }
        index = next_++;
        return true;
    }

    /// Whether item `index` is ready, without waiting.
    bool isProduced(std::size_t index) {
        std::lock_guard<std::mutex> lock(mutex_);
        return produced_[index] != 0;
    }

    /// For a worker: item `index` is ready.
    void produced(std::size_t index) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            produced_[index] = 1;
        }
        itemProduced_.notify_all();
    }

    /// For the consumer: waits until item `index` is ready. False when the
    /// pipeline was cancelled first.
    bool waitFor(std::size_t index) {
        std::unique_lock<std::mutex> lock(mutex_);
        itemProduced_.wait(lock, [&] { return cancelled_ || produced_[index] != 0; });
        return produced_[index] != 0 && !cancelled_;
    }

    /// For the consumer: items up to `index` are consumed; their room in the
    /// window is free.
    void consumed(std::size_t index) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            consumed_ = index + 1;
        }
        roomFreed_.notify_all();
    }

    /// Stops the workers at their next claim and the consumer's wait.
    void cancel() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cancelled_ = true;
        }
        roomFreed_.notify_all();
        itemProduced_.notify_all();
    }

private:
    const std::size_t items_;
    const std::size_t window_;
    std::mutex mutex_;
    std::condition_variable roomFreed_;
    std::condition_variable itemProduced_;
    std::vector<char> produced_;
    std::size_t next_ = 0;
    std::size_t consumed_ = 0;
    bool cancelled_ = false;
};

/// Runs items [0, count) through an ordered window of `window` items on
/// `threads` workers, or on those that could start (Threads.h). produce(index) runs on a worker,
/// must not throw, and returns false to cancel the rest; consume(index) runs on the calling thread,
/// in order, and returns false to stop. Returns true when every item was consumed. An exception of
/// consume() leaves once the workers are joined.
///
/// With `callerProduces`, the calling thread is one of the `threads`: it
/// starts one worker fewer and, while the next item to consume is not ready,
/// produces the next item to claim itself. Then no thread waits for a core
/// while the others work (a worker started on a busy core can lose
/// milliseconds before the system moves it).
template <typename Produce, typename Consume>
bool runInOrder(std::size_t count, std::size_t window, unsigned threads, Produce&& produce,
                Consume&& consume, bool callerProduces = false) {
    OrderedWindow order(count, window);
    bool cancelled = false;  // by produce(), on any thread
    const auto produceOne = [&](std::size_t index) {
        const bool goOn = produce(index);
        order.produced(index);
        if (!goOn) {
            order.cancel();
        }
        return goOn;
    };
    const auto work = [&] {
        std::size_t index = 0;
        while (order.claim(index)) {
            if (!produceOne(index)) {
                return;
            }
        }
    };
    const unsigned workerCount = callerProduces && threads > 0 ? threads - 1 : threads;
    std::vector<std::thread> workers = startThreads(workerCount, work);
    struct Joiner {
        OrderedWindow& order;
        std::vector<std::thread>& workers;
        ~Joiner() {
            order.cancel();
            joinAll(workers);
        }
    } joiner{order, workers};
    for (std::size_t i = 0; i < count; ++i) {
        bool ready = false;
        if (workers.empty()) {
            // When no worker could start, the calling thread produces each
            // item itself.
            ready = produce(i);
        } else {
            std::size_t claimed = 0;
            while (callerProduces && !order.isProduced(i) && order.tryClaim(claimed)) {
                if (!produceOne(claimed)) {
                    cancelled = true;
                    break;
                }
            }
            ready = !cancelled && order.waitFor(i);
        }
        if (!ready || !consume(i)) {
            return false;
        }
        order.consumed(i);
    }
    return true;
}

}  // namespace csvio::detail
