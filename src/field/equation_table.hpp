// Many integer equations (or solved rows) in one allocation: equation i is
// the run terms[start[i] .. start[i + 1]). Reading a system of a million
// equations from Python into a table costs a handful of allocations instead
// of one per equation, and so does handing a result back.
//
// Same ordering rule as IntEquation: each run sorted by ascending index with
// unique indices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "field/equation.hpp"
#include "field/large_allocator.hpp"

namespace tarnwick {

class IntEquationTable {
public:
    IntEquationTable() { start_.push_back(0); }

    std::size_t size() const { return start_.size() - 1; }
    std::size_t terms() const { return terms_.size(); }
    std::span<const IntTerm> operator[](std::size_t i) const {
        return {terms_.data() + start_[i], terms_.data() + start_[i + 1]};
    }

    // Forward iteration over the equations, for range-for.
    class const_iterator {
    public:
        const_iterator(const IntEquationTable* table, std::size_t i) : table_(table), i_(i) {}
        std::span<const IntTerm> operator*() const { return (*table_)[i_]; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return i_ == other.i_; }

    private:
        const IntEquationTable* table_;
        std::size_t i_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    void reserve(std::size_t equations, std::size_t terms) {
        start_.reserve(equations + 1);
        terms_.reserve(terms);
    }

    // Building: append the terms of the open equation to open_terms(), then
    // close it. The caller keeps the open run sorted and unique.
    LargeVector<IntTerm>& open_terms() { return terms_; }
    void close() { start_.push_back(terms_.size()); }

private:
    LargeVector<IntTerm> terms_;
    LargeVector<std::size_t> start_;
};

// Solved rows in one allocation: row i has pivot pivots[i] and the equation
// terms[start[i] .. start[i + 1]).
class IntRowTable {
public:
    IntRowTable() { start_.push_back(0); }

    std::size_t size() const { return pivots_.size(); }
    std::size_t terms() const { return terms_.size(); }
    std::int32_t pivot(std::size_t i) const { return pivots_[i]; }
    std::span<const IntTerm> equation(std::size_t i) const {
        return {terms_.data() + start_[i], terms_.data() + start_[i + 1]};
    }

    void reserve(std::size_t rows, std::size_t terms) {
        pivots_.reserve(rows);
        start_.reserve(rows + 1);
        terms_.reserve(terms);
    }
    // Building: start a row, push its terms in ascending index order, end it.
    void start_row(std::int32_t pivot) { pivots_.push_back(pivot); }
    void push(IntTerm t) { terms_.push_back(t); }
    void end_row() { start_.push_back(terms_.size()); }

private:
    LargeVector<std::int32_t> pivots_;
    LargeVector<IntTerm> terms_;
    LargeVector<std::size_t> start_;
};

}  // namespace tarnwick
