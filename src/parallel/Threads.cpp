#include "parallel/Threads.h"

#include <atomic>
#include <cerrno>
#include <system_error>

#include "TestingKnobs.h"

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
        if (startsLeftForTesting.compare_exchange_weak(left, left - 1)) {
            return;
        }
    }
}

}  // namespace

void setThreadStartsForTesting(int starts) {
    startsLeftForTesting = starts < 0 ? unlimitedStarts : starts;
}

std::vector<std::thread> startThreads(unsigned count, const std::function<void()>& body) {
    std::vector<std::thread> threads;
    threads.reserve(count);
    try {
        for (unsigned i = 0; i < count; ++i) {
            refuseWhenTheTestSaysSo();
            threads.emplace_back(body);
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

}  // namespace csvio::detail
