// qx::com_ptr<I>: one counted reference to a COM interface, released when it goes. Standard C++
// only, so that the module's Windows build and the Windows tools use it with the SDK's
// interfaces: include it after IUnknown is declared (qxapo/platform.h does for the module).
#pragma once

#include <utility>

namespace qx {

template <class I> class com_ptr {
  public:
    com_ptr() = default;
    // Takes over a reference the caller owns.
    explicit com_ptr(I* adopt) noexcept : p_(adopt) {}
    com_ptr(const com_ptr& other) noexcept : p_(other.p_) {
        if (p_)
            p_->AddRef();
    }
    com_ptr(com_ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    com_ptr& operator=(com_ptr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~com_ptr() { reset(); }

    // A new reference to p, which the caller keeps its own of.
    static com_ptr copy(I* p) noexcept {
        if (p)
            p->AddRef();
        return com_ptr(p);
    }

    I* get() const noexcept { return p_; }
    I* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // For an out-parameter: what was held is released first.
    I** put() noexcept {
        reset();
        return &p_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

    void reset(I* adopt = nullptr) noexcept {
        if (I* old = std::exchange(p_, adopt))
            old->Release();
    }
    // Hands the reference to the caller.
    [[nodiscard]] I* detach() noexcept { return std::exchange(p_, nullptr); }

  private:
    I* p_ = nullptr;
};

} // namespace qx
