// Bindings of the sector search's kernels.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "learn/coefficient_builder.hpp"
#include "module/registrations.hpp"
#include "sectors/canonical_form.hpp"
#include "sectors/classify_sectors.hpp"
#include "sectors/numerator_rewrite.hpp"
#include "sectors/propagator_images.hpp"
#include "sectors/rational_solvable.hpp"
#include "sectors/symmetry_relations.hpp"
#include "sectors/zero_sectors.hpp"

namespace py = pybind11;

namespace tarnwick::binding {

namespace {

using I64Array = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
using I32Array = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>;
using U32Array = py::array_t<std::uint32_t, py::array::c_style | py::array::forcecast>;
using U8Array = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>;
using U64Array = py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>;

// Views a numpy array's buffer as a read-only span of all its elements, with no copy. The c_style
// and forcecast flags make the buffer contiguous and of type T. The span is valid only while the
// array lives, and every caller keeps its array alive across the kernel call.
template <class T>
std::span<const T> span_of(const py::array_t<T, py::array::c_style | py::array::forcecast>& a) {
    return {a.data(), static_cast<std::size_t>(a.size())};
}

// Copies a vector into a new 1-d numpy array of the same length. The array owns its buffer, so the
// vector may be destroyed once this returns.
template <class T>
py::array_t<T> array_of(const std::vector<T>& v) {
    py::array_t<T> out(v.size());
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

// The rows of a 2-d array with `n` columns, flat.
std::vector<std::int64_t> rows_of(const I64Array& a, std::size_t n, const char* name) {
    // Accepts only a 2-d array with exactly n columns; for example, a (5, 3) array with n = 4
    // throws. The copy is row-major and flat, so row i occupies entries i * n through i * n + n -
    // 1.
    if (a.ndim() != 2 || static_cast<std::size_t>(a.shape(1)) != n)
        throw py::value_error(std::string("propagator_images: ") + name + " must have shape (count, " +
                              std::to_string(n) + ")");
    return std::vector<std::int64_t>(a.data(), a.data() + a.size());
}

}  // namespace

// Each binding checks shapes while it holds the GIL and then takes spans or copies of its inputs.
// It releases the GIL only around the C++ kernel and builds its numpy results after reacquiring
// it, because creating Python objects needs the GIL.
void register_sectors(py::module_& m) {
    m.def(
        "_canonical_form",
        [](const I64Array& matrix) {
            // Column 0 holds the coefficient keys and each further column is one variable, so at
            // least one column is required. A (terms, 1) matrix is accepted and means zero
            // variables.
            if (matrix.ndim() != 2 || matrix.shape(1) < 1)
                throw py::value_error("canonical_form: a coefficient matrix needs a column of coefficients");
            // k counts only the variable columns: a (6, 4) matrix gives rows = 6 and k = 3.
            const auto rows = static_cast<std::size_t>(matrix.shape(0)), k = static_cast<std::size_t>(matrix.shape(1)) - 1;
            CanonicalForm f;
            {
                // The span taken below points into matrix, which the lambda holds by reference, so
                // the buffer stays valid while the GIL is released.
                py::gil_scoped_release unlocked;
                f = canonical_form(span_of(matrix), rows, k);
            }
            // Each ordering becomes one row of k entries; 2 orderings with k = 3 give a (2, 3)
            // array. The loop below fills it by appending orderings one after another, which
            // relies on each ordering having exactly k entries.
            py::array_t<std::uint32_t> orders({f.orders.size(), k});
            std::uint32_t* o = orders.mutable_data();
            // std::copy returns the end of what it wrote, so o moves on to the start of the next
            // row.
            for (const auto& order : f.orders) o = std::copy(order.begin(), order.end(), o);
            return py::make_tuple(array_of(f.form), orders);
        },
        py::arg("matrix"),
        "(form, orderings) of a polynomial's coefficient matrix (terms x (1 + variables), int64; column 0 the "
        "coefficients' keys) under permutations of its variables (Pak's algorithm): the form column by column, "
        "and every ordering of the variables that reaches it, one per row. Use tarnwick_family.canonical.");
    m.def(
        "_propagator_images",
        [](const I64Array& code_a, const I64Array& code_b, const I64Array& code_x, const I64Array& keys,
           const I64Array& owner, const py::array_t<bool, py::array::c_style | py::array::forcecast>& same_mass) {
            // n, the number of propagators, comes from code_a's columns. rows_of then requires
            // code_a, code_b and code_x to share it, and same_mass must be n by n.
            if (code_a.ndim() != 2) throw py::value_error("propagator_images: code_a must be 2-d");
            const auto n = static_cast<std::size_t>(code_a.shape(1));
            auto a = rows_of(code_a, n, "code_a"), b = rows_of(code_b, n, "code_b"), x = rows_of(code_x, n, "code_x");
            if (keys.ndim() != 1 || owner.ndim() != 1 || same_mass.ndim() != 2 ||
                static_cast<std::size_t>(same_mass.shape(0)) != n || static_cast<std::size_t>(same_mass.shape(1)) != n)
                throw py::value_error("propagator_images: keys and owner must be 1-d, same_mass (n, n)");
            // The kernel takes owning vectors, so keys, owner and the flattened codes are copied
            // while the GIL is still held.
            std::vector<std::int64_t> k(keys.data(), keys.data() + keys.size());
            std::vector<std::int64_t> o(owner.data(), owner.data() + owner.size());
            // The bool table is copied as one byte per entry, row-major, into n * n slots.
            std::vector<std::uint8_t> same(same_mass.data(), same_mass.data() + same_mass.size());
            PropagatorImages r;
            {
                py::gil_scoped_release release;
                r = propagator_images(a, b, x, n, k, o, same);
            }
            // The kernel returns the images flat with n entries per kind; here they are reshaped
            // to (kinds, n). map_index is returned alongside as one entry per kind.
            py::array_t<std::int64_t> image({r.kinds, n});
            std::copy(r.image.begin(), r.image.end(), image.mutable_data());
            return py::make_tuple(image, array_of(r.map_index));
        },
        py::arg("code_a"), py::arg("code_b"), py::arg("code_x"), py::arg("keys"), py::arg("owner"),
        py::arg("same_mass"),
        "Images of every propagator under every change of momenta, one per kind: (image (kinds, n), "
        "first map of each kind), kinds ascending by their code; see tarnwick_family.sectors.find_sectors.");

    m.def(
        "_rational_solvable",
        [](const I64Array& rows) -> py::object {
            // rows is copied flat. c counts every column, the last of which is the right-hand
            // side, so the system has c - 1 unknowns.
            if (rows.ndim() != 2) throw py::value_error("rational_solvable: the matrix must be 2-d");
            const auto r = static_cast<std::size_t>(rows.shape(0)), c = static_cast<std::size_t>(rows.shape(1));
            const Solvable s = rational_solvable(std::vector<std::int64_t>(rows.data(), rows.data() + rows.size()), r, c);
            // The result has three outcomes. too_large becomes None so that Python can tell growth
            // past the integer range from a real answer; yes becomes True and any other value
            // becomes False.
            if (s == Solvable::too_large) return py::none();
            return py::bool_(s == Solvable::yes);
        },
        py::arg("rows"),
        "Whether rows[:, :-1] @ k = rows[:, -1] has a rational solution (exact, by fraction-free elimination "
        "in 62-bit integers); None when the entries would grow past that.");

    m.def(
        "_symmetry_relation_table",
        [](const I32Array& seeds, const U32Array& seed_group, const U32Array& group_jobs, const I32Array& job_images, const U32Array& job_rewrite,
           const U32Array& rewrite_starts, const I32Array& shifts, const U32Array& coefficients,
           const U8Array& fold_vanishes, std::uint32_t one) {
            // Only the three 2-d inputs are checked, and they must share one column per
            // propagator. All the other arrays are passed as flat spans and read as the kernel
            // indexes them.
            if (seeds.ndim() != 2 || job_images.ndim() != 2 || shifts.ndim() != 2 ||
                job_images.shape(1) != seeds.shape(1) || shifts.shape(1) != seeds.shape(1))
                throw py::value_error("symmetry_relation_table: seeds, job_images and shifts must be 2-d with "
                                      "one column per propagator");
            const auto n = static_cast<std::size_t>(seeds.shape(1));
            // rw holds only spans into the argument arrays, so it stays valid for the whole call,
            // including the part without the GIL.
            const SymmetryRewrites rw{span_of(rewrite_starts), span_of(shifts), span_of(coefficients),
                                      span_of(fold_vanishes)};
            SymmetryRelationTable t;
            {
                py::gil_scoped_release release;
                t = symmetry_relation_table(n, span_of(seeds), span_of(seed_group), span_of(group_jobs), span_of(job_images),
                                            span_of(job_rewrite), rw, one);
            }
            // The exponents come back flat with n entries per term. The number of rows is taken
            // from the coefficient count, so each term carries exactly one coefficient.
            py::array_t<std::int32_t> exps({t.coefficients.size(), n});
            std::copy(t.exponents.begin(), t.exponents.end(), exps.mutable_data());
            // The tuple is (exponents, coefficients, starts, fold_term). starts marks where each
            // relation's terms begin, so relation j spans starts[j] to starts[j + 1].
            return py::make_tuple(exps, array_of(t.coefficients), array_of(t.starts), array_of(t.fold_term));
        },
        py::arg("seeds"), py::arg("seed_group"), py::arg("group_jobs"), py::arg("job_images"), py::arg("job_rewrite"),
        py::arg("rewrite_starts"), py::arg("shifts"), py::arg("coefficients"), py::arg("fold_vanishes"),
        py::arg("one"),
        "Symmetry relations of many seeds at once: (exponents (terms, n), coefficient numbers, starts "
        "(relations + 1), fold_term per relation: the rewrite term whose 1 + c the seed's coefficient becomes, "
        "or 2**32 - 1); see tarnwick_family.sectors.symmetry_relation_table.");

    m.def(
        "_rewrite_numerators",
        [](std::size_t n, const U32Array& product_starts, const U32Array& power, const I64Array& den,
           const U32Array& linear_starts, const U32Array& linear_b, const I64Array& linear_v, const U8Array& symbolic,
           const U32Array& atom, const I64Array& w0_num, const I64Array& w0_den, std::uint32_t values) {
            // All ten arrays are passed as flat spans, in the order NumeratorProducts lists them,
            // with no shape checks in this binding.
            const NumeratorProducts P{span_of(product_starts), span_of(power), span_of(den), span_of(linear_starts),
                                      span_of(linear_b), span_of(linear_v), span_of(symbolic), span_of(atom),
                                      span_of(w0_num), span_of(w0_den)};
            NumeratorRewrites r;
            CoefficientSteps c;
            {
                py::gil_scoped_release release;
                // The coefficient polynomials produced by the rewrite feed coefficient_steps
                // directly, so both kernels run in one block without the GIL. The ValuePolynomials
                // refers to A's fields, which live inside r.
                r = rewrite_numerators(n, P);
                const AtomPolynomials& A = r.coefficients;
                c = coefficient_steps(values, ValuePolynomials{A.term_starts, A.num, A.den, A.monomial_starts,
                                                               A.atoms, A.powers});
            }
            const AtomPolynomials& A = r.coefficients;
            // A flag is set for each coefficient polynomial that is exactly -1: it has one term,
            // that term has no atoms (an empty monomial range), and its value is num -1 over den
            // 1. For example, with term_starts [0, 1, 3], num[0] = -1, den[0] = 1 and
            // monomial_starts[0] == monomial_starts[1], polynomial 0 is flagged and polynomial 1,
            // with two terms, is not.
            std::vector<std::uint8_t> minus_one(A.term_starts.size() - 1, 0);
            for (std::size_t k = 0; k + 1 < A.term_starts.size(); ++k) {
                const std::uint32_t t = A.term_starts[k];
                minus_one[k] = A.term_starts[k + 1] == t + 1 && A.monomial_starts[t] == A.monomial_starts[t + 1] &&
                               A.num[t] == -1 && A.den[t] == 1;
            }
            // The shifts are flat with n entries per term. For example, 12 entries with n = 4 give
            // 3 terms and a (3, 4) array.
            const std::size_t terms = r.shifts.size() / n;
            py::array_t<std::int32_t> shifts({terms, n});
            std::copy(r.shifts.begin(), r.shifts.end(), shifts.mutable_data());
            // The results come back as a dict keyed by name because there are too many for a tuple
            // to be readable. poly_starts is A.term_starts, kept apart from the rewrite's own
            // term_starts.
            py::dict out;
            out["rewritten"] = array_of(r.rewritten);
            out["term_starts"] = array_of(r.term_starts);
            out["shifts"] = shifts;
            out["term_value"] = array_of(c.polynomial_value);
            out["minus_one"] = array_of(minus_one);
            out["poly_starts"] = array_of(A.term_starts);
            out["num"] = array_of(A.num);
            out["den"] = array_of(A.den);
            out["monomial_starts"] = array_of(A.monomial_starts);
            out["atoms"] = array_of(A.atoms);
            out["powers"] = array_of(A.powers);
            out["steps"] = array_of(c.steps);
            out["constant_slots"] = array_of(c.constant_slots);
            out["constant_num"] = array_of(c.constant_num);
            out["constant_den"] = array_of(c.constant_den);
            // c.values goes through pybind11's own caster for its type instead of array_of.
            out["values"] = c.values;
            return out;
        },
        py::arg("n"), py::arg("product_starts"), py::arg("power"), py::arg("den"), py::arg("linear_starts"),
        py::arg("linear_b"), py::arg("linear_v"), py::arg("symbolic"), py::arg("atom"), py::arg("w0_num"),
        py::arg("w0_den"), py::arg("values"),
        "Numerator factors rewritten through the propagators (minus their product, by shift) and the coefficient "
        "program's steps for the coefficients; see tarnwick_family.sectors.symmetry_relation_table.");

    m.def(
        "_zero_sectors",
        [](const U64Array& sectors, const I64Array& u_exponents, const I64Array& g_exponents) {
            // The U rows and the U + F rows must have the same number of columns, one per
            // propagator, and that count becomes n.
            if (sectors.ndim() != 1 || u_exponents.ndim() != 2 || g_exponents.ndim() != 2 ||
                u_exponents.shape(1) != g_exponents.shape(1))
                throw py::value_error("zero_sectors: sectors must be 1-d, the exponents 2-d with equal columns");
            const auto n = static_cast<std::size_t>(u_exponents.shape(1));
            std::vector<SectorZero> z;
            {
                py::gil_scoped_release release;
                z = zero_sectors(n, span_of(sectors), span_of(u_exponents), span_of(g_exponents));
            }
            // Each SectorZero is stored as its underlying integer, one byte per sector, in the
            // same order as sectors.
            py::array_t<std::uint8_t> out(z.size());
            for (std::size_t i = 0; i < z.size(); ++i) out.mutable_data()[i] = static_cast<std::uint8_t>(z[i]);
            return out;
        },
        py::arg("sectors"), py::arg("u_exponents"), py::arg("g_exponents"),
        "Lee's criterion for sectors under one top sector, from the top's U and U + F terms (exponent rows): "
        "per sector 1 zero, 0 not, 2 undecided (entries past 62 bits).");

    m.def(
        "_classify_sectors",
        [](const U64Array& sectors, const I64Array& image) {
            // Only the dimensions are checked here; n, the number of propagators, is image's
            // column count, and each row of image is one kind of map.
            if (sectors.ndim() != 1 || image.ndim() != 2)
                throw py::value_error("classify_sectors: sectors must be 1-d, image 2-d");
            const auto n = static_cast<std::size_t>(image.shape(1));
            SectorClasses c;
            {
                py::gil_scoped_release release;
                c = classify_sectors(n, span_of(sectors), span_of(image));
            }
            // The tuple is (target, kind, self_starts, self_kinds). self_starts delimits each
            // sector's range in self_kinds, so sector i owns self_starts[i] up to self_starts[i +
            // 1].
            return py::make_tuple(array_of(c.target), array_of(c.kind), array_of(c.self_starts),
                                  array_of(c.self_kinds));
        },
        py::arg("sectors"), py::arg("image"),
        "Classes of sectors (in order) under kinds of maps (image: kinds x n): (target position or -1, kind or -1, "
        "self_starts, self_kinds); see tarnwick_family.sectors.find_sectors.");
}

}  // namespace tarnwick::binding
