/*
** The threads that answer connections: a fixed pool like the HTTP library's own, that
** also tells whether accepted connections still wait for a thread, so that a stop lets
** them start (and be answered) before the listener closes.
*/
#ifndef ZYN_SERVE_CONNECTION_POOL_H
#define ZYN_SERVE_CONNECTION_POOL_H

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zyn::serve {

class ConnectionPool final : public httplib::TaskQueue {
public:
    explicit ConnectionPool(size_t threads)
    {
        for (size_t k = 0; k < threads; ++k) threads_.emplace_back([this] { work(); });
    }

    void enqueue(std::function<void()> job) override
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    /* Runs what was queued, then ends the threads. */
    void shutdown() override
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            ending_ = true;
        }
        wake_.notify_all();
        for (std::thread &t : threads_) t.join();
    }

    /* Waits until no accepted connection waits for a thread, at most `limit`. */
    void wait_until_started(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> g(lock_);
        started_.wait_for(g, limit, [this] { return jobs_.empty(); });
    }

private:
    void work()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> g(lock_);
                wake_.wait(g, [this] { return !jobs_.empty() || ending_; });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
                if (jobs_.empty()) started_.notify_all();
            }
            job();
        }
    }

    std::vector<std::thread> threads_;
    std::deque<std::function<void()>> jobs_;
    bool ending_ = false;
    std::mutex lock_;
    std::condition_variable wake_, started_;
};

}  // namespace zyn::serve

#endif
