#include "control_thread.h"

#include <chrono>

#include "qxplat/platform_api.h"

namespace qx::audio {

ControlThread::ControlThread(std::function<void()> idle) : idle_(std::move(idle)) {
    std::unique_lock lock(mutex_);
    thread_ = std::thread([this] { main(); });
    id_ = thread_.get_id();
}

ControlThread::~ControlThread() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void ControlThread::run(const std::function<void()>& task) {
    if (on_thread()) {
        task();
        return;
    }
    std::unique_lock lock(mutex_);
    queue_.push_back(&task);
    unsigned long long ticket = ++queued_;
    wake_.notify_all();
    done_.wait(lock, [&] { return finished_ >= ticket; });
}

void ControlThread::main() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    using clock = std::chrono::steady_clock;
    constexpr auto kIdlePeriod = std::chrono::milliseconds(10);
    auto next_idle = clock::now() + kIdlePeriod;
    std::unique_lock lock(mutex_);
    for (;;) {
        // The idle work runs every 10 ms even while calls keep coming.
        if (clock::now() >= next_idle) {
            lock.unlock();
            if (idle_)
                idle_();
            lock.lock();
            next_idle = clock::now() + kIdlePeriod;
        }
        if (queue_.empty()) {
            if (stop_)
                break;
            wake_.wait_until(lock, next_idle, [&] { return !queue_.empty() || stop_; });
            continue;
        }
        const std::function<void()>* task = queue_.front();
        queue_.pop_front();
        lock.unlock();
        (*task)();
        lock.lock();
        ++finished_;
        done_.notify_all();
    }
    lock.unlock();
    CoUninitialize();
}

} // namespace qx::audio
