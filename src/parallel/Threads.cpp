/*
 * Shares indexed tasks between the calling thread and helpers, and moves page unmapping to a
 * background thread. runEach gets its helpers from startThreads; they and the caller draw indexes
 * from one atomic counter, while a mutex-guarded count of finished tasks tells the caller when to
 * stop waiting. PageReturner is independent of that: give() queues blocks under a mutex and run()
 * drains them until the destructor sets the closing flag. Both paths consult the same test counter
 * before starting a thread.
 */
#include "parallel/Threads.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>

#include "TestingKnobs.h"
#include "platform/Platform.h"

namespace csvio::detail {

namespace {

constexpr int unlimitedStarts = -1;
std::atomic<int> startsLeftForTesting{unlimitedStarts};

// What std::thread throws when the system refuses a thread, on the test's
// say.
void refuseWhenTheTestSaysSo() {
    int left = startsLeftForTesting.load();
    while (left != unlimitedStarts) {
        if (left == 0) {
            throw std::system_error(EAGAIN, std::generic_category(), "thread start refused");
        }
        // A failed exchange reloads left, so the loop checks again for zero or unlimited before
        // taking a start; concurrent callers can't spend the same one.
        if (startsLeftForTesting.compare_exchange_weak(left, left - 1)) {
            return;
        }
    }
}

// Holds the threads of one startThreads until the last has started.
class StartGate {
public:
    void waitOpen() {
        std::unique_lock<std::mutex> lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }
    void open() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

}  // namespace

// With 2, the next two starts pass and later ones are refused until this is called again; a
// negative value lifts the limit.
void setThreadStartsForTesting(int starts) {
    startsLeftForTesting = starts < 0 ? unlimitedStarts : starts;
}

std::vector<std::thread> startThreads(unsigned count, const std::function<void()>& body) {
    // Each thread waits for the last one to start: threads already at work,
    // faulting in fresh pages, held the start of the next ones up by
    // milliseconds in a process's first read.
    const auto gate = std::make_shared<StartGate>();
    // Opens the gate on leaving startThreads, even after a refused start; otherwise the threads
    // already started would wait forever.
    struct OpenAtEnd {
        StartGate& gate;
        ~OpenAtEnd() { gate.open(); }
    } openAtEnd{*gate};
    std::vector<std::thread> threads;
    threads.reserve(count);
    try {
        for (unsigned i = 0; i < count; ++i) {
            refuseWhenTheTestSaysSo();
            // The gate is shared because a thread may still be inside waitOpen() after
            // startThreads has returned.
            threads.emplace_back([gate, body] {
                gate->waitOpen();
                body();
            });
        }
    } catch (const std::system_error&) {
        // Out of threads: those that started do the work.
    }
    return threads;
}

void joinAll(std::vector<std::thread>& threads) {
    for (std::thread& thread : threads) {
        thread.join();
    }
    threads.clear();
}

void runEach(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& task,
             const std::function<void(std::size_t)>& finished, std::chrono::milliseconds interval) {
    const auto tell = [&finished](std::size_t done) {
        if (finished) {
            finished(done);
        }
    };
    if (threads <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            task(i);
            tell(i + 1);
        }
        return;
    }
    // Runs past count: with 5 tasks and 3 threads taking part it ends at 8, as each draws one
    // index too many before stopping.
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable wake;
    std::size_t done = 0;
    const std::function<void()> work = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            task(i);
            const std::lock_guard<std::mutex> lock(mutex);
            ++done;
            wake.notify_one();
        }
    };
    // The caller is one of the threads: 8 threads for 3 tasks start 2 helpers. work refers to
    // locals here, so the helpers must be joined before those go.
    std::vector<std::thread> workers =
        startThreads(static_cast<unsigned>(std::min<std::size_t>(threads, count) - 1), work);
    // Joined however this ends, a callback that throws included.
    struct Joiner {
        std::vector<std::thread>& threads;
        ~Joiner() { joinAll(threads); }
    } joiner{workers};
    for (std::size_t i = next++; i < count; i = next++) {
        task(i);
        std::size_t now = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            now = ++done;
        }
        tell(now);
    }
    std::unique_lock<std::mutex> lock(mutex);
    // A wake-up may come from a finished task, the interval or nothing at all, so done is checked
    // again under the lock. The callback runs unlocked to let helpers record their tasks, and may
    // get the same number twice.
    while (done < count) {
        wake.wait_for(lock, interval);
        const std::size_t now = done;
        lock.unlock();
        tell(now);
        lock.lock();
    }
}

PageReturner::PageReturner() {
    try {
        refuseWhenTheTestSaysSo();
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread: give() returns each block itself.
    }
}

PageReturner::~PageReturner() {
    if (!thread_.joinable()) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    given_.notify_one();
    thread_.join();
}

void PageReturner::give(void* block, std::size_t bytes) {
    if (block == nullptr) {
        return;
    }
    // thread_ doesn't change between constructor and destructor, so this needs no lock.
    if (!thread_.joinable()) {
        unmapPages(block, bytes);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        blocks_.emplace_back(block, bytes);
    }
    given_.notify_one();
}

void PageReturner::run() {
    std::vector<std::pair<void*, std::size_t>> taken;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        given_.wait(lock, [this] { return closing_ || !blocks_.empty(); });
        // Closing alone doesn't end the loop: blocks still queued are taken and unmapped first,
        // and the next pass finds the queue empty.
        if (blocks_.empty()) {
            return;  // closing, and every block went back
        }
        // Swapping lets the slow unmapping run without the lock, so give() needn't wait for it.
        // taken must be empty here, or blocks already unmapped would return to the queue.
        taken.swap(blocks_);
        lock.unlock();
        for (const auto& [block, bytes] : taken) {
            unmapPages(block, bytes);
        }
        taken.clear();
        lock.lock();
    }
}

}  // namespace csvio::detail
