// Bindings of the reconstruction kernels: the homogenised grid over one
// prime (points out, values in, level by level), rational number
// reconstruction, the evaluation of sparse polynomials and the later primes'
// solve over known monomials.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "field/word_field.hpp"
#include "module/registrations.hpp"
#include "reconstruct/homogenised_grid.hpp"
#include "reconstruct/big_rational.hpp"
#include "reconstruct/fraction_residues.hpp"
#include "reconstruct/sparse_evaluate.hpp"
#include "reconstruct/known_support.hpp"
#include "reconstruct/integer_coefficients.hpp"
#include "runtime/free_memory.hpp"
#include "runtime/wording.hpp"

namespace py = pybind11;

namespace tarnwick::binding {

namespace {

using U64Array = py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>;
using I32Array = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>;
using I64Array = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// Reshapes a flat row-major vector into an array of shape (count, n), where count is flat.size() /
// n. For example, 6 words with n = 3 give shape (2, 3), row i holding words 3i to 3i+2. Zero
// variables give an empty array.
py::array_t<std::uint64_t> as_points(const std::vector<std::uint64_t>& flat, std::size_t n) {
    const std::size_t count = n == 0 ? 0 : flat.size() / n;
    py::array_t<std::uint64_t> out({count, n});
    std::copy(flat.begin(), flat.end(), out.mutable_data());
    return out;
}

// Narrows each GridStatus to one byte with static_cast, so Python sees the enum's underlying
// numbers. The probe and add_level docstrings give these as 0 ok, 1 more points needed and 2
// degenerate.
py::array_t<std::uint8_t> as_status(const std::vector<GridStatus>& s) {
    py::array_t<std::uint8_t> out(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) out.mutable_data()[i] = static_cast<std::uint8_t>(s[i]);
    return out;
}

// Throws invalid_argument unless values is two-dimensional with exactly rows rows and components
// columns. The message spells out the expected shape, for example "(20, 3)".
void check_values(const U64Array& values, std::size_t rows, std::size_t components) {
    if (values.ndim() != 2 || static_cast<std::size_t>(values.shape(0)) != rows ||
        static_cast<std::size_t>(values.shape(1)) != components)
        throw std::invalid_argument("values must have shape (" + std::to_string(rows) + ", " +
                                    std::to_string(components) + ")");
}

// Functions begin .. end of the results as (exponents, coefficients,
// offsets): the numerator of the i-th of them has terms offsets[2i] ..
// offsets[2i+1], its denominator up to offsets[2i+2]. Each function's
// polynomials go once copied, so that the results are not held twice.
py::tuple concatenated_range(std::vector<SparsePolynomial>& num, std::vector<SparsePolynomial>& den, std::size_t n,
                             std::size_t begin, std::size_t end) {
    // Sums the numerator and denominator terms of functions begin to end first, so that each
    // output array is allocated once at its final size.
    std::size_t terms = 0;
    for (std::size_t c = begin; c < end; ++c) terms += num[c].coefficients.size() + den[c].coefficients.size();
    py::array_t<std::int32_t> e({terms, n});
    py::array_t<std::uint64_t> co(terms);
    // The offsets array has 2(end - begin) + 1 entries: a leading 0, then one running end per
    // polynomial, numerator before denominator. For example, two functions with numerator and
    // denominator term counts (3, 1) and (2, 2) give offsets 0, 3, 4, 6, 8.
    py::array_t<std::int64_t> o(2 * (end - begin) + 1);
    {
        // The arrays are created before this point because making numpy arrays needs the GIL. The
        // loop below touches only their raw buffers and C++ vectors, so it can run unlocked.
        py::gil_scoped_release unlocked;
        std::int32_t* ep = e.mutable_data();
        std::uint64_t* cp = co.mutable_data();
        std::int64_t* op = o.mutable_data();
        std::size_t at = 0;
        *op++ = 0;
        for (std::size_t c = begin; c < end; ++c)
            for (SparsePolynomial* p : {&num[c], &den[c]}) {
                // Exponents are stored n per term, row-major, so a polynomial starting at term
                // `at` is written from ep + at * n. Its coefficients go to the same term index in
                // cp.
                std::copy(p->exponents.begin(), p->exponents.end(), ep + at * n);
                std::copy(p->coefficients.begin(), p->coefficients.end(), cp + at);
                at += p->coefficients.size();
                *op++ = static_cast<std::int64_t>(at);
                // Swapping with a fresh vector releases the capacity, which clear() would keep.
                // This lets each polynomial's memory go as soon as it is copied, rather than when
                // the whole vector is destroyed.
                std::vector<std::int32_t>().swap(p->exponents);
                std::vector<std::uint64_t>().swap(p->coefficients);
            }
    }
    // The tuple order is (exponents of shape (terms, n), coefficients of shape (terms), offsets);
    // results and take_results return it unchanged.
    return py::make_tuple(e, co, o);
}

// Every function's results at once.
py::tuple concatenated_results(std::vector<SparsePolynomial>& num, std::vector<SparsePolynomial>& den, std::size_t n) {
    // num.size() sets the function count, and den is indexed in step with it.
    return concatenated_range(num, den, n, 0, num.size());
}

// concatenated_range over `per_chunk` functions at a time, as a list: each
// chunk's arrays are made as its functions' polynomials go, so that beside
// the results only one chunk is held twice, and a caller can let each chunk
// go once used.
py::list concatenated_chunks(std::vector<SparsePolynomial>& num, std::vector<SparsePolynomial>& den, std::size_t n,
                             std::size_t per_chunk) {
    // Each list entry is the tuple of one chunk, and its offsets start again from 0 at the chunk's
    // first function.
    py::list out;
    // The last chunk may be shorter than the others. For example, 10 functions at 4 per chunk give
    // the ranges 0 to 4, 4 to 8 and 8 to 10. per_chunk must be positive for begin to advance,
    // which take_result_chunks checks before calling.
    for (std::size_t begin = 0; begin < num.size(); begin += per_chunk)
        out.append(concatenated_range(num, den, n, begin, std::min(num.size(), begin + per_chunk)));
    return out;
}

}  // namespace

// Registers the grid reconstruction class and the module-level helpers. These are rational
// reconstruction across primes, residues of fractions, sparse evaluation, the known-support solve
// and the integer coefficients.
void register_reconstruct(py::module_& m) {
    // The constructor takes prime, components, shift, grid and ts in that order and passes them to
    // GridReconstruction unchanged.
    py::class_<GridReconstruction>(m, "_GridReconstruction",
                                   "The reconstruction of many rational functions over one prime from values on "
                                   "shared structured points, level by level.")
        .def(py::init<std::uint64_t, std::size_t, std::vector<std::uint64_t>, std::vector<std::vector<std::uint64_t>>,
                      std::vector<std::uint64_t>>(),
             py::arg("prime"), py::arg("components"), py::arg("shift"), py::arg("grid"), py::arg("ts"))
        .def_property_readonly("variables", &GridReconstruction::variables)
        .def_property_readonly("components", &GridReconstruction::components)
        .def("probe_points",
             [](const GridReconstruction& g, std::size_t begin, std::size_t end) {
                 // The grid returns the points flat, variables words per point, and as_points
                 // shapes them to (end - begin, variables).
                 return as_points(g.probe_points(begin, end), g.variables());
             },
             py::arg("begin"), py::arg("end"), "Level 0: points begin..end of the line at node 0, shape (end - begin, variables).")
        .def("probe",
             [](GridReconstruction& g, const U64Array& values, int check) {
                 // The row count comes from the values themselves, so any number of probe values
                 // may be sent. When values is not two-dimensional, rows is 0 and check_values
                 // rejects it; only the component count is fixed by the grid.
                 const auto rows = static_cast<std::size_t>(values.ndim() == 2 ? values.shape(0) : 0);
                 check_values(values, rows, g.components());
                 std::vector<GridStatus> s;
                 {
                     // Only the interpolation runs without the GIL. values stays alive because the
                     // caller's reference is held for the lambda's whole call, and as_status runs
                     // after the GIL is taken back, since it creates an array.
                     py::gil_scoped_release unlocked;
                     s = g.probe(values.data(), rows, check);
                 }
                 return as_status(s);
             },
             py::arg("values"), py::arg("check"), "Interpolates every unfinished function from values (count, components) at the first count probe "
             "points: per function 0 ok, 1 more points needed, 2 degenerate at these random choices.")
        .def("fix_degrees", &GridReconstruction::fix_degrees,
             "After every probe is ok: fixes the degrees only (what a sparse interpolation needs).")
        .def(
            "plan",
            [](GridReconstruction& g, const std::optional<std::vector<std::int64_t>>& caps) {
                // With None the no-argument plan is called, which per the docstring leaves the
                // degrees uncapped; otherwise the list of caps is passed through.
                if (caps)
                    g.plan(*caps);
                else
                    g.plan();
            },
            py::arg("caps") = py::none(),
            "After every probe is ok: fixes the degrees and the plan of the levels. caps (one per variable "
            "after the first, each >= 0): a bound on every function's numerator and denominator degree in "
            "that variable, which leaves the grid's nodes past it out; a function of higher degree there "
            "gets a wrong result without an error, so the bounds must be known (from lines along the axes, "
            "say). None: no caps.")
        .def_property_readonly("caps",
                               [](const GridReconstruction& g) { return g.caps(); },
                               "The degree caps in force once planned (at most the total degree; without caps "
                               "the total degree).")
        .def_property_readonly("levels", &GridReconstruction::levels)
        .def_property_readonly("shared_denominators", &GridReconstruction::shared_denominators,
                               "Functions that took another function's denominator instead of solving for their own.")
        .def_property_readonly("degrees",
                               [](const GridReconstruction& g) {
                                   // Column 0 holds each function's numerator degree and column 1
                                   // its denominator degree, one row per component.
                                   py::array_t<std::int32_t> out({g.components(), std::size_t{2}});
                                   for (std::size_t c = 0; c < g.components(); ++c) {
                                       out.mutable_at(c, 0) = g.num_degree(c);
                                       out.mutable_at(c, 1) = g.den_degree(c);
                                   }
                                   return out;
                               })
        .def("level_points",
             [](const GridReconstruction& g, int level) { return as_points(g.level_points(level), g.variables()); },
             py::arg("level"), "The points of a level, shape (points, variables).")
        .def("level_columns",
             [](const GridReconstruction& g, int level) {
                 // The grid gives size_t indices, which are copied into an int64 array for numpy.
                 const std::vector<std::size_t> c = g.level_columns(level);
                 py::array_t<std::int64_t> out(c.size());
                 std::copy(c.begin(), c.end(), out.mutable_data());
                 return out;
             },
             py::arg("level"), "The functions with unknowns at a level, ascending: the columns its values need.")
        .def("add_level",
             [](GridReconstruction& g, int level, const U64Array& values, std::optional<std::vector<std::size_t>> columns,
                std::optional<std::vector<std::int64_t>> row_offsets) {
                 // This is the row count of the rectangular forms: nodes at this level times
                 // points per line, for example 4 nodes × 5 points = 20 rows. The ragged form does
                 // not use it and passes the flat length of values instead.
                 const std::size_t rows = g.level_nodes(level) * g.per_line(level);
                 std::vector<GridStatus> s;
                 // There are three forms. row_offsets (which needs columns) selects flat ragged
                 // rows. columns alone selects a rectangular array of len(columns) columns.
                 // Neither selects a full (rows, components) array.
                 if (row_offsets) {
                     // These argument checks throw while the GIL is still held. The release below
                     // covers only the call into the grid and is taken back when its scope ends,
                     // before as_status.
                     if (!columns) throw std::invalid_argument("add_level: row_offsets need columns");
                     if (values.ndim() != 1) throw std::invalid_argument("add_level: values with row_offsets must be flat");
                     py::gil_scoped_release unlocked;
                     s = g.add_level(level, values.data(), static_cast<std::size_t>(values.shape(0)), *columns,
                                     *row_offsets);
                 } else {
                     // The expected width is len(columns) when columns is given, otherwise every
                     // component.
                     check_values(values, rows, columns ? columns->size() : g.components());
                     py::gil_scoped_release unlocked;
                     // The grid is asked for the overload that matches the form, either with the
                     // column list or with values for every component.
                     s = columns ? g.add_level(level, values.data(), *columns) : g.add_level(level, values.data());
                 }
                 return as_status(s);
             },
             py::arg("level"), py::arg("values"), py::arg("columns") = py::none(), py::arg("row_offsets") = py::none(),
             "Values (points, components) at level_points(level), levels in order 1, 2, ...: per function its "
             "status, as probe gives it. With columns: values (points, len(columns)), column j of function "
             "columns[j]; they must include level_columns(level). With row_offsets too: values flat, row r "
             "holding columns[:row_offsets[r + 1] - row_offsets[r]] at row_offsets[r]; each function needs a "
             "column in the rows of its first (dn - level + 1)^+ + (dd - level + 1)^+ line points.")
        .def(
            "level_state",
            [](const GridReconstruction& g, int level) {
                // gathered straight into the array: a level's state is a few MB, every level
                py::array_t<std::uint64_t> out(g.level_state_size(level));
                // The buffer pointer is taken while the GIL is held. The array is sized by
                // level_state_size(level), so level_state fills it in place without an
                // intermediate vector.
                std::uint64_t* to = out.mutable_data();
                {
                    py::gil_scoped_release unlocked;
                    g.level_state(level, to);
                }
                return out;
            },
            py::arg("level"),
            "The state the last level added left (uint64 words), for a checkpoint: restore_level takes it. "
            "Releases the GIL while it is gathered.")
        .def(
            "restore_level",
            [](GridReconstruction& g, int level, const U64Array& state) {
                // Only a flat vector is accepted. Its length is passed with the words, so
                // restore_level sees exactly how many words the caller supplied.
                if (state.ndim() != 1) throw std::invalid_argument("restore_level: the state must be one-dimensional");
                py::gil_scoped_release unlocked;
                g.restore_level(level, state.data(), static_cast<std::size_t>(state.shape(0)));
            },
            py::arg("level"), py::arg("state"),
            "Instead of add_level(level, values): the state level_state(level) gave on a grid of the same "
            "choices, probed with the same values and planned. Releases the GIL.")
        .def_property_readonly("next_level", &GridReconstruction::next_level)
        .def("results", [](const GridReconstruction& g) {
            // results is called on a const grid, so the grid keeps its values and can be asked
            // again. take_results below empties it instead.
            std::vector<SparsePolynomial> num, den;
            {
                py::gil_scoped_release unlocked;
                g.results(num, den);
            }
            // Packing runs with the GIL held because it allocates numpy arrays, and it releases
            // inside concatenated_range for the copying.
            return concatenated_results(num, den, g.variables());
        })
        .def("take_results", [](GridReconstruction& g) {
            std::vector<SparsePolynomial> num, den;
            {
                py::gil_scoped_release unlocked;
                g.take_results(num, den);
            }
            return concatenated_results(num, den, g.variables());
        }, "results(), each function's values dropped once its result is made (the grid gives no results "
           "afterwards): the grid and its results are not held whole side by side.")
        .def("take_result_chunks", [](GridReconstruction& g, std::size_t components) {
            // A chunk size of 0 would keep concatenated_chunks at begin = 0 forever, so it is
            // rejected before take_results empties the grid.
            if (components == 0) throw std::invalid_argument("take_result_chunks: components must be at least 1");
            std::vector<SparsePolynomial> num, den;
            {
                py::gil_scoped_release unlocked;
                g.take_results(num, den);
            }
            py::list out = concatenated_chunks(num, den, g.variables(), components);
            {
                py::gil_scoped_release unlocked;
                // By now each polynomial's vectors were already emptied while being copied.
                // Swapping the outer vectors frees what remains before release_free_memory hands
                // the freed heap back.
                std::vector<SparsePolynomial>().swap(num);
                std::vector<SparsePolynomial>().swap(den);
                release_free_memory();   // the grid's values and the polynomials copied out
            }
            return out;
        }, py::arg("components"),
           "take_results() as a list of (exponents, coefficients, offsets), one per `components` functions "
           "(offsets from the chunk's start): only one chunk is copied at a time, and each can be let go once used.");
    // Exposed so that Python can shrink the process after a stage of its own, not only after
    // take_result_chunks.
    m.def(
        "_release_free_memory", [] {
            py::gil_scoped_release unlocked;
            release_free_memory();
        },
        "Gives the heap memory freed so far back to the system where the C library can (glibc): after a stage "
        "that let go of many small blocks, the process shrinks instead of staying as large as at its peak.");
    m.def(
        "_rational_reconstruct",
        [](const U64Array& residues, const std::vector<std::uint64_t>& primes,
           const std::optional<std::vector<std::size_t>>& ends) {
            // Accepts one row of residues per prime and at least one prime, up to
            // MAX_RECONSTRUCTION_PRIMES. The second axis is the number of values to reconstruct.
            if (primes.empty() || primes.size() > MAX_RECONSTRUCTION_PRIMES || residues.ndim() != 2 ||
                static_cast<std::size_t>(residues.shape(0)) != primes.size())
                throw std::invalid_argument("residues must have shape (primes, count) for one to four primes");
            // Each prime is passed to a WordField constructor and the object is discarded. So
            // whatever that constructor rejects is rejected here, before any arrays are made.
            for (auto p : primes) WordField check(p);
            const auto count = static_cast<std::size_t>(residues.shape(1));
            // ends must not descend, must stay within count and must end at count exactly. For
            // count 7, [3, 3, 7] passes with an empty middle group, [3, 2, 7] fails at index 1,
            // and [3, 6] fails on the final check.
            if (ends) {
                std::size_t at = 0;
                for (std::size_t g = 0; g < ends->size(); ++g) {
                    if ((*ends)[g] < at || (*ends)[g] > count)
                        throw std::invalid_argument("rational_reconstruct: ends[" + std::to_string(g) + "] = " +
                                                    std::to_string((*ends)[g]) + " is not ascending within " +
                                                    counted(static_cast<long long>(count), "number"));
                    at = (*ends)[g];
                }
                if (at != count)
                    throw std::invalid_argument("rational_reconstruct: the last of ends must be the count, " +
                                                std::to_string(count));
            }
            // Each reconstructed fraction lands in a BigFraction first. Below, it is split into a
            // sign flag and two limb arrays of BIG_LIMBS words per value.
            std::vector<BigFraction> out(count);
            py::array_t<bool> ok(count), negative(count);
            py::array_t<std::uint64_t> num({count, BIG_LIMBS}), den({count, BIG_LIMBS});
            {
                py::gil_scoped_release unlocked;
                // A null ends pointer with size 0 stands for no grouping, so every column is
                // reconstructed on its own.
                reconstruct_fractions(residues.data(), count, primes.data(), primes.size(), count, out.data(),
                                      ok.mutable_data(), ends ? ends->data() : nullptr, ends ? ends->size() : 0);
                // The unpacking stays inside the unlocked block because it only writes into
                // buffers allocated before the release.
                for (std::size_t i = 0; i < count; ++i) {
                    negative.mutable_data()[i] = out[i].negative;
                    std::copy(out[i].num.begin(), out[i].num.end(), num.mutable_data() + i * BIG_LIMBS);
                    std::copy(out[i].den.begin(), out[i].den.end(), den.mutable_data() + i * BIG_LIMBS);
                }
            }
            // The tuple order is (numerator magnitudes, negative flags, denominators, ok), with
            // magnitudes and denominators of shape (count, BIG_LIMBS).
            return py::make_tuple(num, negative, den, ok);
        },
        py::arg("residues"), py::arg("primes"), py::arg("ends") = py::none(),
        "Wang's rational reconstruction of each column of residues (one row per prime, one to four "
        "distinct primes, Chinese remaindering across them): (numerator magnitudes, negative, denominators, "
        "ok), magnitudes as little-endian 64-bit limbs, shape (count, 5). `ends` cuts the columns into "
        "groups that stand or fall together (group g ends before ends[g]): after a group's first failure "
        "the rest of it is not tried and comes back as 0 / 0, not ok.");

    m.def(
        "_rational_residues",
        [](const U64Array& num, const U64Array& den, std::uint64_t prime) {
            if (num.ndim() != 1 || den.ndim() != 1 || num.shape(0) != den.shape(0))
                throw std::invalid_argument("rational_residues: numerators and denominators must be equal-length vectors");
            // The loop is plain arithmetic in the field, with no GIL release. Values go in through
            // from_residue and come out through residue.
            const WordField F(prime);
            const auto count = static_cast<std::size_t>(num.shape(0));
            py::array_t<std::uint64_t> out(count);
            py::array_t<bool> ok(count);
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint64_t d = F.from_residue(den.data()[i]);
                // Where the denominator is 0 modulo the prime, ok is false and the output is 0, so
                // no inverse of zero is taken. For example, with prime 7, n = 3 and d = 2 give 3 ·
                // 4 = 12 ≡ 5.
                ok.mutable_data()[i] = d != 0;
                out.mutable_data()[i] = d == 0 ? 0 : F.residue(F.mul(F.from_residue(num.data()[i]), F.inv(d)));
            }
            return py::make_tuple(out, ok);
        },
        py::arg("numerators"), py::arg("denominators"), py::arg("prime"),
        "Residues n / d modulo prime from the residues of n and d: (residues, ok), ok false where d is 0.");

    m.def(
        "_fraction_residues",
        [](const U64Array& num, const py::array_t<bool, py::array::c_style | py::array::forcecast>& negative,
           const U64Array& den, std::uint64_t prime) {
            // num and den must share one (count, limbs) shape, and negative must hold one flag per
            // row.
            if (num.ndim() != 2 || den.ndim() != 2 || negative.ndim() != 1 || num.shape(0) != den.shape(0) ||
                num.shape(1) != den.shape(1) || negative.shape(0) != num.shape(0))
                throw std::invalid_argument("fraction_residues: numerators and denominators must be (count, limbs) "
                                            "arrays of one shape and negative a vector of count flags");
            // Constructed only so the WordField constructor sees the prime, as in
            // _rational_reconstruct; the object is not used afterwards.
            WordField check(prime);
            const auto count = static_cast<std::size_t>(num.shape(0)), limbs = static_cast<std::size_t>(num.shape(1));
            py::array_t<std::uint64_t> out(count);
            py::array_t<bool> ok(count);
            {
                py::gil_scoped_release unlocked;
                // The limb count is taken from the input's second axis, so fractions of any width
                // the caller chooses are accepted.
                fraction_residues(prime, limbs, num.data(), negative.data(), den.data(), count, out.mutable_data(),
                                  ok.mutable_data());
            }
            return py::make_tuple(out, ok);
        },
        py::arg("numerators"), py::arg("negative"), py::arg("denominators"), py::arg("prime"),
        "Residues modulo prime of the fractions (-1)^negative n / d, n and d as little-endian 64-bit limbs, "
        "shape (count, limbs): (residues, ok), ok false where prime divides d.");

    m.def(
        "_evaluate_sparse",
        [](std::uint64_t prime, const py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>& exponents,
           const U64Array& coefficients, const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& offsets,
           const U64Array& points) {
            // Requires exponents of shape (terms, n), points of shape (count, n), one coefficient
            // per term, and offsets ending at the term count. offsets [0, 3, 5] mean two
            // polynomials, of terms 0 to 3 and 3 to 5. A triple from results, whose offsets
            // alternate numerator and denominator, is therefore evaluated as 2k separate
            // polynomials.
            if (exponents.ndim() != 2 || points.ndim() != 2 || exponents.shape(1) != points.shape(1) ||
                coefficients.ndim() != 1 || coefficients.shape(0) != exponents.shape(0) || offsets.ndim() != 1 ||
                offsets.shape(0) < 1 || offsets.at(offsets.shape(0) - 1) != coefficients.shape(0))
                throw std::invalid_argument("evaluate_sparse: inconsistent shapes");
            WordField check(prime);
            const auto n = static_cast<std::size_t>(points.shape(1));
            const auto count = static_cast<std::size_t>(points.shape(0));
            // One polynomial per offset after the first; offsets [0] alone give zero polynomial
            // columns.
            const auto polys = static_cast<std::size_t>(offsets.shape(0) - 1);
            // The output has one row per point and one column per polynomial.
            py::array_t<std::uint64_t> out({count, polys});
            {
                py::gil_scoped_release unlocked;
                evaluate_sparse(prime, n, exponents.data(), coefficients.data(), offsets.data(), polys, points.data(),
                                count, out.mutable_data());
            }
            return out;
        },
        py::arg("prime"), py::arg("exponents"), py::arg("coefficients"), py::arg("offsets"), py::arg("points"),
        "Values of sparse polynomials at points modulo prime: shape (points, polynomials).");
    m.def(
        "_solve_known_support",
        [](std::uint64_t prime, const U64Array& anchor, const I32Array& num_exps, const I64Array& num_offsets,
           const I32Array& den_exps, const U64Array& den_coeffs, const I64Array& den_offsets, const U64Array& values,
           std::size_t check, unsigned threads) {
            // Built only to have the WordField constructor see the prime. The cast to void keeps
            // the otherwise unused object from drawing a warning.
            WordField field(prime);
            (void)field;
            // The anchor's length sets the number of variables, which every exponent row must
            // match.
            const auto n = static_cast<std::size_t>(anchor.size());
            if (anchor.ndim() != 1 || num_exps.ndim() != 2 || den_exps.ndim() != 2 ||
                static_cast<std::size_t>(num_exps.shape(1)) != n || static_cast<std::size_t>(den_exps.shape(1)) != n)
                throw std::invalid_argument("solve_known_support: exponents must have one column per anchor coordinate");
            // Both offset vectors need one entry per function plus one, so the function count is
            // the same for numerators and denominators.
            if (num_offsets.ndim() != 1 || den_offsets.ndim() != 1 || num_offsets.shape(0) < 1 ||
                num_offsets.shape(0) != den_offsets.shape(0))
                throw std::invalid_argument("solve_known_support: offsets must be two vectors of functions + 1 entries");
            const auto functions = static_cast<std::size_t>(num_offsets.shape(0) - 1);
            const std::int64_t* no = num_offsets.data();
            const std::int64_t* dof = den_offsets.data();
            // Non-descending offsets let function c own numerator terms no[c] to no[c+1] and
            // denominator terms dof[c] to dof[c+1]; equal neighbours mean no terms.
            for (std::size_t c = 0; c < functions; ++c)
                if (no[c] > no[c + 1] || dof[c] > dof[c + 1])
                    throw std::invalid_argument("solve_known_support: offsets must ascend");
            // The offsets must start at 0 and end at each term count. The known denominator
            // coefficients must match the denominator exponent rows one for one.
            if (no[0] != 0 || dof[0] != 0 || no[functions] != num_exps.shape(0) || dof[functions] != den_exps.shape(0) ||
                den_coeffs.ndim() != 1 || den_coeffs.shape(0) != den_exps.shape(0))
                throw std::invalid_argument("solve_known_support: offsets do not match the terms");
            // Exponents are int32, so the sign is checked term by term before they reach the
            // solver.
            for (std::int64_t t = 0; t < num_exps.size(); ++t)
                if (num_exps.data()[t] < 0) throw std::invalid_argument("solve_known_support: negative exponent");
            for (std::int64_t t = 0; t < den_exps.size(); ++t)
                if (den_exps.data()[t] < 0) throw std::invalid_argument("solve_known_support: negative exponent");
            // One column per function and any number of rows. The points are the anchor powers, as
            // the docstring puts it.
            if (values.ndim() != 2 || static_cast<std::size_t>(values.shape(1)) != functions)
                throw std::invalid_argument("solve_known_support: values must have shape (points, functions)");
            const auto points = static_cast<std::size_t>(values.shape(0));
            // There is one output coefficient per numerator term, in num_exps order, so function
            // c's coefficients sit at no[c] to no[c+1].
            py::array_t<std::uint64_t> out(num_exps.shape(0));
            py::array_t<std::uint8_t> status(functions);
            {
                py::gil_scoped_release unlocked;
                // threads is passed as given, including the default 0.
                solve_known_support(prime, n, anchor.data(), num_exps.data(), no, den_exps.data(), den_coeffs.data(),
                                    dof, functions, values.data(), points, check, out.mutable_data(),
                                    status.mutable_data(), threads);
            }
            return py::make_tuple(out, status);
        },
        py::arg("prime"), py::arg("anchor"), py::arg("num_exps"), py::arg("num_offsets"), py::arg("den_exps"),
        py::arg("den_coeffs"), py::arg("den_offsets"), py::arg("values"), py::arg("check"), py::arg("threads") = 0,
        "Numerator coefficients of functions whose monomials and denominator are known, from their values "
        "(points, functions) at the powers anchor^1, anchor^2, ...: (coefficients in num_exps' order, status per "
        "function: 0 solved and confirmed by `check` further values, 1 not confirmed, 2 degenerate).");
    m.def(
        "_integer_coefficients",
        [](const U64Array& num, const py::array_t<bool, py::array::c_style | py::array::forcecast>& negative,
           const U64Array& den, const I64Array& begins, const I64Array& ends, unsigned threads) {
            // num and den share one (count, limbs) shape with at least one limb, and negative has
            // one flag per fraction.
            if (num.ndim() != 2 || den.ndim() != 2 || num.shape(0) != den.shape(0) || num.shape(1) != den.shape(1) ||
                negative.ndim() != 1 || negative.shape(0) != num.shape(0) || num.shape(1) < 1)
                throw std::invalid_argument("integer_coefficients: num and den must be (count, limbs) and negative (count)");
            if (begins.ndim() != 1 || ends.ndim() != 1 || begins.shape(0) != ends.shape(0))
                throw std::invalid_argument("integer_coefficients: begins and ends must be vectors of one length");
            const auto functions = static_cast<std::size_t>(begins.shape(0));
            const auto count = num.shape(0);
            // Each function's half-open range must lie within the fractions. For 10 fractions,
            // begins [0, 4] with ends [4, 10] pass, and an end of 11 fails with a message naming
            // the function.
            for (std::size_t f = 0; f < functions; ++f)
                if (begins.at(f) < 0 || begins.at(f) > ends.at(f) || ends.at(f) > count)
                    throw std::invalid_argument("integer_coefficients: function " + std::to_string(f) +
                                                " has fractions " + std::to_string(begins.at(f)) + " to " +
                                                std::to_string(ends.at(f)) + " of " + std::to_string(count));
            // One output integer per fraction, at its own index, and one fits byte per function;
            // places outside every range are left unwritten.
            py::array_t<std::int64_t> out(count);
            py::array_t<std::uint8_t> fits(functions);
            {
                py::gil_scoped_release unlocked;
                // The limb width is taken from num's second axis, and den is read with the same
                // width.
                integer_coefficients(static_cast<std::size_t>(num.shape(1)), num.data(), negative.data(), den.data(),
                                     begins.data(), ends.data(), functions, out.mutable_data(), fits.mutable_data(),
                                     threads);
            }
            return py::make_tuple(out, fits);
        },
        py::arg("num"), py::arg("negative"), py::arg("den"), py::arg("begins"), py::arg("ends"),
        py::arg("threads") = 0,
        "Each function's fractions (begins[f] .. ends[f]) over their least common denominator with the positive "
        "content taken out, as 64-bit integers at the fractions' places: (coefficients, fits per function); a "
        "function that leaves 62 bits is not done (fits 0) and its places are undefined.");
}

}  // namespace tarnwick::binding
