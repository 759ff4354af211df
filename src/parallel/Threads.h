#pragma once
// Threads for the parallel reader and writer. A thread that cannot start (the
// system is out of threads or of memory for their stacks) is not a failure of
// the read or the write: the work goes on the threads that did start, the
// calling thread at least.

#include <functional>
#include <thread>
#include <vector>

namespace csvio::detail {

/// Starts up to `count` threads that run `body`, each once all of them have
/// started; fewer when the system refuses more.
std::vector<std::thread> startThreads(unsigned count, const std::function<void()>& body);

/// Joins every thread of `threads`.
void joinAll(std::vector<std::thread>& threads);

}  // namespace csvio::detail
