// A fixed row of values, each kept in a block of its own that copies of
// the row share until one of them changes it. The core keeps its slot
// table and its bot brains so: every command copies the core, and most
// change one slot or none, so a copy costs a count per cell instead of the
// cells' bytes, and an unchanged cell stays the very block it was.
//
// Reading through a const row never copies. Any non-const access makes the
// cell the row's own first, so a reference it returns never reaches a block
// another row sees; such a reference must not be kept across a copy of the
// row (the copy would share the block it writes).
//
// A moved-from row holds nothing; like any moved-from value it may only be
// assigned to or destroyed.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>

namespace QzGameMachine {

template <typename T, std::size_t N>
class SharedCells {
  public:
    using Block = std::shared_ptr<T>;

    // Every cell the default value, one block shared by every default row.
    SharedCells() { cells_.fill(defaultBlock()); }
    SharedCells(const SharedCells&) = default;
    SharedCells(SharedCells&&) noexcept = default;
    SharedCells& operator=(const SharedCells&) = default;
    // The rows trade places: the source stays a whole row.
    SharedCells& operator=(SharedCells&& other) noexcept {
        cells_.swap(other.cells_);
        return *this;
    }
    ~SharedCells() = default;

    const T& operator[](std::size_t i) const { return *cells_[i]; }
    T& operator[](std::size_t i) { return own(i); }

    // The block that holds cell i: equal blocks hold equal values, and a
    // block that is held never changes.
    const Block& block(std::size_t i) const { return cells_[i]; }

    static constexpr std::size_t size() { return N; }

    class ConstIterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;
        ConstIterator() = default;
        ConstIterator(const SharedCells* row, std::size_t i) : row_(row), i_(i) {}
        const T& operator*() const { return (*row_)[i_]; }
        const T* operator->() const { return &(*row_)[i_]; }
        ConstIterator& operator++() {
            ++i_;
            return *this;
        }
        ConstIterator operator++(int) {
            ConstIterator was = *this;
            ++i_;
            return was;
        }
        friend bool operator==(const ConstIterator&, const ConstIterator&) = default;

      private:
        const SharedCells* row_ = nullptr;
        std::size_t i_ = 0;
    };

    // Visiting a cell through this makes it the row's own.
    class Iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = T*;
        using reference = T&;
        Iterator() = default;
        Iterator(SharedCells* row, std::size_t i) : row_(row), i_(i) {}
        T& operator*() const { return row_->own(i_); }
        T* operator->() const { return &row_->own(i_); }
        Iterator& operator++() {
            ++i_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator was = *this;
            ++i_;
            return was;
        }
        friend bool operator==(const Iterator&, const Iterator&) = default;

      private:
        SharedCells* row_ = nullptr;
        std::size_t i_ = 0;
    };

    ConstIterator begin() const { return {this, 0}; }
    ConstIterator end() const { return {this, N}; }
    Iterator begin() { return {this, 0}; }
    Iterator end() { return {this, N}; }

    friend bool operator==(const SharedCells& a, const SharedCells& b) {
        for (std::size_t i = 0; i < N; ++i) {
            if (a.cells_[i] != b.cells_[i] && !(*a.cells_[i] == *b.cells_[i])) return false;
        }
        return true;
    }

  private:
    T& own(std::size_t i) {
        Block& cell = cells_[i];
        if (cell.use_count() != 1) {
            cell = std::make_shared<T>(std::as_const(*cell));
        } else {
            // Another row's last release of this block is seen before it is written.
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        return *cell;
    }

    static const Block& defaultBlock() {
        static const Block instance = std::make_shared<T>();
        return instance;
    }

    std::array<Block, N> cells_;
};

}  // namespace QzGameMachine
