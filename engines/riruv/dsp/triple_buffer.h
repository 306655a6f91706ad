// A lock-free hand-off of whole values from one writer to one reader: the writer fills a slot
// of its own and publishes it with one atomic exchange; the reader takes the newest published
// slot with another. Neither ever waits for the other, and the reader always sees a complete
// value. T is stored in place; Publish copies it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace riruv::dsp {

template <class T> class TripleBuffer {
  public:
    TripleBuffer() : slots_(new T[3]()) {}

    // Writer: the slot to fill; complete it, then Publish.
    T& Back() { return slots_[back_]; }
    void Publish() {
        const std::uint32_t old = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel);
        back_ = old & kIndex;
    }
    // Reader: the newest value when one was published since the last call, else null.
    const T* TakeNew() {
        if ((middle_.load(std::memory_order_relaxed) & kFresh) == 0)
            return nullptr;
        const std::uint32_t old = middle_.exchange(front_, std::memory_order_acq_rel);
        front_ = old & kIndex;
        return &slots_[front_];
    }
    // Reader: the value taken last (the initial slot before any publication).
    const T& Front() const { return slots_[front_]; }

  private:
    static constexpr std::uint32_t kIndex = 3;
    static constexpr std::uint32_t kFresh = 4;
    std::unique_ptr<T[]> slots_;
    std::uint32_t back_ = 0;
    std::atomic<std::uint32_t> middle_{1};
    std::uint32_t front_ = 2;
};

} // namespace riruv::dsp
