// Threads that are joined however the scope that started them is left:
// never detached, never left running past their owner.
#pragma once

#include <cstddef>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

namespace aw {

class JoinedThreads {
public:
    JoinedThreads() = default;
    ~JoinedThreads()
    {
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    JoinedThreads(const JoinedThreads&) = delete;
    JoinedThreads& operator=(const JoinedThreads&) = delete;

    // Runs `body` on a new thread; false when the system starts no more.
    // The body must let no exception leave it.
    template <typename Body>
    bool start(Body body)
    {
        try {
            threads_.emplace_back(std::move(body));
            return true;
        } catch (const std::exception&) {
            // No thread, or no room to keep one.
            return false;
        }
    }

    std::size_t count() const noexcept { return threads_.size(); }

private:
    std::vector<std::thread> threads_;
};

}  // namespace aw
