#include "parallel/Threads.h"

namespace csvio::detail {

std::vector<std::thread> startThreads(unsigned count, const std::function<void()>& body) {
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        threads.emplace_back(body);
    }
    return threads;
}

void joinAll(std::vector<std::thread>& threads) {
    for (std::thread& thread : threads) {
        thread.join();
    }
    threads.clear();
}

}  // namespace csvio::detail
