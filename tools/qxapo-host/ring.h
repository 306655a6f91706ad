// A single-producer single-consumer ring of float samples: one side on the real-time thread,
// the other on a feeding or writing thread. Allocated once; never waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <vector>

namespace qxhost {

class Ring {
  public:
    explicit Ring(std::size_t capacity) : data_(capacity) {}

    std::size_t capacity() const { return data_.size(); }
    std::size_t readable() const {
        return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed);
    }
    std::size_t writable() const {
        return data_.size() -
               (head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire));
    }

    // Producer side: copies up to n samples, returns how many.
    std::size_t write(const float* in, std::size_t n) noexcept {
        std::size_t head = head_.load(std::memory_order_relaxed);
        std::size_t free = data_.size() - (head - tail_.load(std::memory_order_acquire));
        n = n < free ? n : free;
        copy_in(head, in, n);
        head_.store(head + n, std::memory_order_release);
        return n;
    }
    // Consumer side: copies up to n samples, returns how many.
    std::size_t read(float* out, std::size_t n) noexcept {
        std::size_t tail = tail_.load(std::memory_order_relaxed);
        std::size_t have = head_.load(std::memory_order_acquire) - tail;
        n = n < have ? n : have;
        std::size_t at = tail % data_.size();
        std::size_t first = n < data_.size() - at ? n : data_.size() - at;
        std::memcpy(out, data_.data() + at, first * sizeof(float));
        std::memcpy(out + first, data_.data(), (n - first) * sizeof(float));
        tail_.store(tail + n, std::memory_order_release);
        return n;
    }

  private:
    void copy_in(std::size_t head, const float* in, std::size_t n) noexcept {
        std::size_t at = head % data_.size();
        std::size_t first = n < data_.size() - at ? n : data_.size() - at;
        std::memcpy(data_.data() + at, in, first * sizeof(float));
        std::memcpy(data_.data(), in + first, (n - first) * sizeof(float));
    }

    std::vector<float> data_;
    std::atomic<std::size_t> head_{0}, tail_{0};
};

} // namespace qxhost
