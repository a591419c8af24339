// An immutable value held behind a shared pointer, with value semantics.
//
// State records copy cheaply: copying a Shared<T> shares its content, and a
// change builds a new T and a new holder, so a value other states still see
// is never altered. The content is never null and never mutated in place.
#pragma once

#include <memory>
#include <utility>

namespace QzGameMachine {

template <typename T>
class Shared {
public:
    // The default value of T, one instance shared by every default holder.
    Shared() : ptr_(defaultInstance()) {}
    explicit Shared(T value) : ptr_(std::make_shared<const T>(std::move(value))) {}

    const T& get() const { return *ptr_; }
    const T& operator*() const { return *ptr_; }
    const T* operator->() const { return ptr_.get(); }

    // True when both holders share one content (then they are equal).
    bool sharesWith(const Shared& other) const { return ptr_ == other.ptr_; }

    friend bool operator==(const Shared& a, const Shared& b) {
        return a.ptr_ == b.ptr_ || *a.ptr_ == *b.ptr_;
    }

private:
    static const std::shared_ptr<const T>& defaultInstance() {
        static const std::shared_ptr<const T> instance = std::make_shared<const T>();
        return instance;
    }

    std::shared_ptr<const T> ptr_;
};

}  // namespace QzGameMachine
