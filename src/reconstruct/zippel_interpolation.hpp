// Zippel's sparse interpolation of many polynomials at once over one
// word-size prime, as the sparse path of the reconstruction drives it.
//
// Each polynomial is one coefficient A_k(w) of a function along homogenised
// lines (w has r variables; k bounds its total degree). Variable v's turn:
// the terms in w_0 .. w_{v-1} are known at w_v.. = anchor; the caller fixes
// w_v = b_1, b_2, ... in turn and, at each, hands the line fits at the points
// w_i = (alpha_0^(i+1), ..., alpha_{v-1}^(i+1), b, anchor_{v+1}, ...), i < lines()
// (powers from 1: a direction with equal entries would meet the factors
// x_a - x_b of the functions as constants);
// a transposed Vandermonde solve gives the known terms' coefficients at b,
// Newton's divided differences in w_v grow by one, and a polynomial is
// done in w_v once `check` top differences vanish for all its terms (or its
// degree bound is reached). With the terms known (from another prime), one
// transposed Vandermonde solve at w_i = (alpha_0^(i+1), ..., alpha_{r-1}^(i+1)) gives
// every coefficient at once, and further rows confirm them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "field/word_field.hpp"

namespace tarnwick {

class ZippelInterpolation {
public:
    // prime, r variables w, alphas and anchor (r residues each; alphas nonzero).
    ZippelInterpolation(std::uint64_t prime, std::size_t r, const std::vector<std::uint64_t>& alphas,
                        const std::vector<std::uint64_t>& anchor, unsigned threads);

    // A polynomial of total degree <= bound read from column `column` of the
    // line fits, its value at the anchor (residue): the constant term of its
    // support at the start.
    std::size_t add(int bound, std::size_t column, std::uint64_t at_anchor);
    // Instead: known terms (T x r exponents, row-major), for solve_known.
    std::size_t add_known(int bound, std::size_t column, const std::int32_t* exps, std::size_t terms);

    std::size_t size() const { return polys_.size(); }
    std::size_t variables() const { return r_; }

    // Bounds on each polynomial's degree in each variable (size() x r,
    // row-major; a negative entry: none but its total degree bound): a
    // polynomial is done in w_v once it has that degree plus one values in
    // w_v, without the `check` confirming steps, and one of degree 0 in w_v
    // takes no step in it.
    void set_variable_bounds(const std::int32_t* bounds, std::size_t polys);

    // Zippel: starts variable v (every earlier one done). Returns the lines
    // the next step needs (0: no polynomial is open in w_v).
    std::size_t begin_variable(std::size_t v);
    // Rows [first, first + count) of the line fits of the current step, as
    // (count, width) residues: kept for the polynomials that read them.
    void add_rows(std::size_t first, const std::uint64_t* fits, std::size_t count, std::size_t width);
    // The step at w_v = b with every row added: false on a zero pivot (b equal
    // to an earlier value or coinciding nodes). check: vanishing differences
    // that end a polynomial.
    bool step(std::uint64_t b, int check);
    // After a step: lines the next step needs (0: every polynomial is done in w_v).
    std::size_t lines() const;
    // Per component (column / slots), the rows its open polynomials read.
    std::vector<std::size_t> needed_rows(std::size_t slots, std::size_t components) const;
    // Steps the open polynomial with the most left may still take in w_v.
    std::size_t steps_left() const;
    std::size_t open() const;

    // Known terms: every polynomial reads the rows w_i = alpha^(i+1), i < T + extra
    // (its terms and `extra` confirming rows); returns the lines needed, the
    // rows come by add_rows. solve_known: per polynomial, 1 when its solve
    // agrees with every further row, 0 when not (its terms are not these).
    std::size_t begin_known(std::size_t extra);
    std::vector<std::uint8_t> solve_known();

    // A polynomial's terms: exponents (T x r) and coefficients (residues).
    std::size_t terms(std::size_t poly) const { return polys_[poly].coeffs.size(); }
    const std::vector<std::int32_t>& exponents(std::size_t poly) const { return polys_[poly].exps; }
    std::vector<std::uint64_t> coefficients(std::size_t poly) const;
    int bound(std::size_t poly) const { return polys_[poly].bound; }
    std::size_t column(std::size_t poly) const { return polys_[poly].column; }

private:
    struct Poly {
        int bound = 0;
        std::size_t column = 0;
        std::vector<std::int32_t> exps;      // T x r
        std::vector<std::uint64_t> coeffs;   // T, Montgomery form
        int min_degree = 0;
        bool open = false;
        std::vector<std::uint64_t> nodes;    // T: prod alpha_u^{e_u}, u < v (Montgomery)
        std::vector<std::uint64_t> rows;     // the current step's values, one per row read
        std::vector<std::uint64_t> diffs;    // steps x T divided differences (Montgomery)
        int zeros = 0;
        std::size_t steps = 0;
        std::vector<std::int32_t> var_bounds;   // r, or empty: no bounds but the total degree
    };
    void finish(Poly& P, std::size_t trailing) const;
    // The degree in w_v the open polynomial may still have above its lowest total degree's terms.
    int budget(const Poly& P) const;
    std::uint64_t node(const Poly& P, std::size_t term, std::size_t vars) const;
    template <class F>
    void each_open(F&& f);

    WordField F_;
    std::size_t r_;
    std::vector<std::uint64_t> alphas_, anchor_;   // Montgomery
    unsigned threads_;
    std::size_t v_ = 0;
    std::vector<std::uint64_t> xs_;                // the Newton nodes in w_v so far (Montgomery)
    std::vector<Poly> polys_;
    std::vector<std::size_t> open_;
};

}  // namespace tarnwick
