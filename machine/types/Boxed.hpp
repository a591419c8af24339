// A value kept on the heap: copies are deep, as of the value itself, but a
// move hands over the box. The core keeps its slot table and its bot brains
// so, since every command moves the core it builds twice on its way into
// the next machine, and those two are most of its bytes.
//
// A moved-from box holds nothing; like any moved-from value it may only be
// assigned to or destroyed.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace QzGameMachine {

template <typename T>
class Boxed {
  public:
    Boxed() : value_(std::make_unique<T>()) {}
    Boxed(const T& value) : value_(std::make_unique<T>(value)) {}
    Boxed(const Boxed& other)
        : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    Boxed(Boxed&& other) noexcept = default;
    Boxed& operator=(const Boxed& other) {
        if (this == &other) return *this;
        if (other.value_) {
            assign(*other.value_);
        } else {
            value_.reset();
        }
        return *this;
    }
    // The boxes trade places: the source stays a whole value.
    Boxed& operator=(Boxed&& other) noexcept {
        value_.swap(other.value_);
        return *this;
    }
    ~Boxed() = default;

    T& get() { return *value_; }
    const T& get() const { return *value_; }
    operator T&() { return *value_; }
    operator const T&() const { return *value_; }

    // What an array's users need of it.
    decltype(auto) operator[](std::size_t i) { return (*value_)[i]; }
    decltype(auto) operator[](std::size_t i) const { return (*value_)[i]; }
    auto begin() { return value_->begin(); }
    auto end() { return value_->end(); }
    auto begin() const { return value_->cbegin(); }
    auto end() const { return value_->cend(); }
    static constexpr std::size_t size() { return std::tuple_size<T>::value; }

    friend bool operator==(const Boxed& a, const Boxed& b) { return *a.value_ == *b.value_; }

  private:
    void assign(const T& value) {
        if (value_) {
            *value_ = value;
        } else {
            value_ = std::make_unique<T>(value);
        }
    }

    std::unique_ptr<T> value_;
};

}  // namespace QzGameMachine
