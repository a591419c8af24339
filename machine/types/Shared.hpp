// An immutable value held behind a shared pointer, with value semantics.
//
// State records copy cheaply: copying a Shared<T> shares its content, and a
// change builds a new T and a new holder, so a value other states still see
// is never altered. The content is never null and never mutated in place.
#pragma once

#include <memory>
#include <utility>

namespace QzGameMachine {

// What a holder works out about its content once, when it is built. The
// content never changes, so the facts stay true for as long as it is held.
// A type that wants some specialises this next to its definition (the
// installed world does); every other type has none.
template <typename T>
struct SharedFacts {
    struct Facts {};
    static Facts of(const T&) { return {}; }
};

template <typename T>
class Shared {
  public:
    using Facts = typename SharedFacts<T>::Facts;

    // The default value of T, one instance shared by every default holder.
    Shared() : ptr_(defaultInstance()) {}
    explicit Shared(T value) : ptr_(std::make_shared<Content>(std::move(value))) {}

    const T& get() const { return ptr_->value; }
    const T& operator*() const { return ptr_->value; }
    const T* operator->() const { return &ptr_->value; }

    // The facts worked out when the content was built.
    const Facts& facts() const { return ptr_->facts; }

    // True when both holders share one content (then they are equal).
    bool sharesWith(const Shared& other) const { return ptr_ == other.ptr_; }

    // The content of a holder that is given up: moved out when no other
    // holder shares it (nobody can see the change), copied otherwise. The
    // holder is left with the default value.
    static T release(Shared&& holder) {
        std::shared_ptr<Content> content = std::exchange(holder.ptr_, defaultInstance());
        if (content.use_count() == 1) {
            return std::move(content->value);
        }
        return content->value;
    }

    friend bool operator==(const Shared& a, const Shared& b) {
        return a.ptr_ == b.ptr_ || a.ptr_->value == b.ptr_->value;
    }

  private:
    struct Content {
        explicit Content(T v) : value(std::move(v)), facts(SharedFacts<T>::of(value)) {}
        T value;  // changed only by release, when this holder alone has it
        Facts facts;
    };

    // The default holders keep a count here, so their content is never released.
    static const std::shared_ptr<Content>& defaultInstance() {
        static const std::shared_ptr<Content> instance = std::make_shared<Content>(T{});
        return instance;
    }

    std::shared_ptr<Content> ptr_;
};

}  // namespace QzGameMachine
