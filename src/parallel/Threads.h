#pragma once
// Threads for the parallel reader and writer.

#include <functional>
#include <thread>
#include <vector>

namespace csvio::detail {

/// Starts `count` threads that run `body`.
std::vector<std::thread> startThreads(unsigned count, const std::function<void()>& body);

/// Joins every thread of `threads`.
void joinAll(std::vector<std::thread>& threads);

}  // namespace csvio::detail
