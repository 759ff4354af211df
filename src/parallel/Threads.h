#pragma once
// Threads for the parallel reader and writer. A thread that cannot start (the
// system is out of threads or of memory for their stacks) is not a failure of
// the read or the write: the work goes on the threads that did start, the
// calling thread at least.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace csvio::detail {

/// Starts up to `count` threads that run `body`, each once all of them have
/// started; fewer when the system refuses more.
std::vector<std::thread> startThreads(unsigned count, const std::function<void()>& body);

/// Joins every thread of `threads`.
void joinAll(std::vector<std::thread>& threads);

/// Runs task(i) for every i in [0, count) on up to `threads` threads, the
/// calling thread one of them, each taking the next index as it finishes
/// one. `finished(done)` is called on the calling thread only: after each
/// task it runs, and every `interval` while it waits for the others' last
/// ones (it may throw: the threads are joined first). Returns once every
/// task ran; a task's exception is the task's to keep.
void runEach(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& task,
             const std::function<void(std::size_t done)>& finished = {},
             std::chrono::milliseconds interval = std::chrono::milliseconds(250));

/// Unmaps blocks of pages (platform's mapPages()) on a thread of its own,
/// one block after the other, while the threads that hand them on go on
/// with their work: an unmap changes the process's map under a lock that
/// every page fault of every thread waits for, so that threads unmapping at
/// once held each other up. Where its thread cannot start, a block goes
/// back on the thread that hands it on. The destructor unmaps what is left
/// and waits for it.
class PageReturner {
public:
    PageReturner();
    ~PageReturner();
    PageReturner(const PageReturner&) = delete;
    PageReturner& operator=(const PageReturner&) = delete;

    /// [block, block + bytes) to go back; nothing for a null block.
    void give(void* block, std::size_t bytes);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable given_;
    std::vector<std::pair<void*, std::size_t>> blocks_;
    bool closing_ = false;
    std::thread thread_;
};

}  // namespace csvio::detail
