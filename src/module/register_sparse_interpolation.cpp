// Bindings of the kernels of sparse interpolation over one prime: the
// coefficients along lines of known degrees, transposed Vandermonde solves,
// and Zippel's interpolation of every line coefficient with the functions'
// assembly from them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "field/word_field.hpp"
#include "module/registrations.hpp"
#include "reconstruct/line_fit.hpp"
#include "reconstruct/sparse_assembly.hpp"
#include "reconstruct/variable_factors.hpp"
#include "reconstruct/zippel_interpolation.hpp"
#include "reconstruct/vandermonde_solve.hpp"

namespace py = pybind11;

namespace tarnwick::binding {

namespace {
using U64Array = py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>;
using I32Array = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>;
using I64Array = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// (coeffs, offsets, vars, starts, uses) from Python, checked.
VariableFactors variable_factors_of(const py::object& factors) {
    // Any Python object that casts to a tuple is accepted. Each item is copied into a std::vector,
    // and a wrong element type raises pybind11's cast error.
    const auto t = factors.cast<py::tuple>();
    // Five items leave exps at the default of a new VariableFactors; a sixth item fills exps.
    if (t.size() != 5 && t.size() != 6)
        throw std::invalid_argument("factors must be (coeffs, offsets, vars, starts, uses[, exps]), got " +
                                    std::to_string(t.size()) + " items");
    VariableFactors f;
    f.coeffs = t[0].cast<std::vector<std::uint64_t>>();
    f.offsets = t[1].cast<std::vector<std::size_t>>();
    f.vars = t[2].cast<std::vector<std::size_t>>();
    f.starts = t[3].cast<std::vector<std::size_t>>();
    f.uses = t[4].cast<std::vector<std::size_t>>();
    if (t.size() == 6) f.exps = t[5].cast<std::vector<std::int32_t>>();
    return f;
}
}

// The free functions are one-shot kernels, while the class binding keeps interpolation state
// between calls. Each threads argument of 0 becomes the hardware thread count, and the max with 1
// covers hardware_concurrency returning 0.
void register_sparse_interpolation(py::module_& m) {
    m.def(
        "_fit_lines",
        [](std::uint64_t prime, const std::vector<std::uint64_t>& ts, const U64Array& values, std::size_t lines,
           const std::vector<int>& num_degrees, const std::vector<int>& den_degrees, std::size_t slots,
           unsigned threads, std::optional<std::vector<std::size_t>> needed, std::size_t first_row) {
            // Constructing a WordField puts the prime through that constructor's checks before any
            // work starts; the object itself is not used again.
            WordField check(prime);
            (void)check;
            if (values.ndim() != 2 || lines == 0 || static_cast<std::size_t>(values.shape(0)) % lines != 0)
                throw std::invalid_argument("fit_lines: values must have shape (lines * count, components)");
            const std::size_t count = static_cast<std::size_t>(values.shape(0)) / lines;
            const std::size_t components = static_cast<std::size_t>(values.shape(1));
            // Both outputs are allocated while the GIL is held, and the kernel writes straight
            // into their buffers after the release. Each (line, component) cell has slots
            // coefficient entries and one status byte.
            py::array_t<std::uint64_t> out({lines, components, slots});
            py::array_t<std::uint8_t> status({lines, components});
            {
                py::gil_scoped_release unlocked;
                // An empty needed becomes a null pointer, and the kernel then receives no
                // per-component row lists; otherwise it reads the vector held in the optional.
                fit_lines(prime, ts, values.data(), lines, count, components, num_degrees, den_degrees, slots,
                          out.mutable_data(), status.mutable_data(),
                          threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads,
                          needed ? &*needed : nullptr, first_row);
            }
            return py::make_tuple(out, status);
        },
        py::arg("prime"), py::arg("ts"), py::arg("values"), py::arg("lines"), py::arg("num_degrees"),
        py::arg("den_degrees"), py::arg("slots"), py::arg("threads") = 0, py::arg("needed") = py::none(),
        py::arg("first_row") = 0,
        "Coefficients a_0..a_dn, b_1..b_dd (b_0 = 1) of each component along each line from values "
        "(lines * count, components) at ts[0..count) on each line: (coefficients (lines, components, slots), "
        "status (lines, components): 0 solved, 1 singular). threads 0: every core. needed: per component the "
        "rows it is read at (line l is row first_row + l); it is left at zeros from there on.");
    m.def(
        "_solve_transposed_vandermonde",
        [](std::uint64_t prime, const std::vector<std::uint64_t>& nodes, const U64Array& values) {
            WordField check(prime);
            (void)check;
            // There is one row of values per node and one column per right-hand side. For example,
            // 4 nodes with 3 right-hand sides need a (4, 3) array, and the result has the same
            // shape.
            if (values.ndim() != 2 || static_cast<std::size_t>(values.shape(0)) != nodes.size())
                throw std::invalid_argument("solve_transposed_vandermonde: values must have shape (" +
                                            std::to_string(nodes.size()) + ", right-hand sides)");
            const std::size_t rhs = static_cast<std::size_t>(values.shape(1));
            py::array_t<std::uint64_t> out({nodes.size(), rhs});
            // ok is filled inside the block and returned next to out. When ok is false, out holds
            // whatever the kernel left in it.
            bool ok;
            {
                py::gil_scoped_release unlocked;
                ok = solve_transposed_vandermonde(prime, nodes, values.data(), rhs, out.mutable_data());
            }
            return py::make_tuple(out, ok);
        },
        py::arg("prime"), py::arg("nodes"), py::arg("values"),
        "Solves sum_j c_j nodes[j]^i = values[i] (one column per right-hand side): (c (T, columns), ok); ok is "
        "false when two nodes coincide or one is 0.");

    // Exposes the interpolation object to Python; it keeps its polynomials and progress between
    // calls. Its methods are called in the order the interpolation needs, and the heavy steps
    // (begin_variable, add_rows, step and solve_known) run without the GIL.
    py::class_<ZippelInterpolation>(m, "_ZippelInterpolation")
        .def(py::init([](std::uint64_t prime, std::size_t r, const std::vector<std::uint64_t>& alphas,
                         const std::vector<std::uint64_t>& anchor, unsigned threads) {
                 WordField check(prime);
                 (void)check;
                 // The thread count is fixed once, at construction. py::init takes ownership of
                 // the raw pointer returned here.
                 return new ZippelInterpolation(prime, r, alphas, anchor,
                                                threads == 0 ? std::max(1u, std::thread::hardware_concurrency())
                                                             : threads);
             }),
             py::arg("prime"), py::arg("r"), py::arg("alphas"), py::arg("anchor"), py::arg("threads") = 0)
        .def(
            "add",
            [](ZippelInterpolation& z, const std::vector<int>& bounds, const std::vector<std::size_t>& columns,
               const U64Array& at_anchor) {
                // The three inputs run in parallel with one entry per polynomial, and polynomial i
                // is added with its degree bound, its column and its value at the anchor. The
                // order they are added in is the order that set_variable_bounds and supports use.
                if (bounds.size() != columns.size() || static_cast<std::size_t>(at_anchor.size()) != bounds.size())
                    throw std::invalid_argument("ZippelInterpolation.add: one bound, column and value per polynomial");
                const std::uint64_t* v = at_anchor.data();
                for (std::size_t i = 0; i < bounds.size(); ++i) z.add(bounds[i], columns[i], v[i]);
            },
            py::arg("bounds"), py::arg("columns"), py::arg("at_anchor"))
        .def(
            "add_known",
            [](ZippelInterpolation& z, const std::vector<int>& bounds, const std::vector<std::size_t>& columns,
               const I32Array& exps, const I64Array& counts, std::size_t r) {
                if (bounds.size() != columns.size() || static_cast<std::size_t>(counts.size()) != bounds.size())
                    throw std::invalid_argument("ZippelInterpolation.add_known: one bound, column and count per polynomial");
                // counts gives each polynomial's number of known terms, and the exponents hold r
                // entries per term. For example, counts [2, 3] with r = 4 need 20 exponents:
                // polynomial 0 reads terms 0 to 1 and polynomial 1 reads terms 2 to 4.
                const std::int64_t* k = counts.data();
                std::size_t at = 0;
                for (std::size_t i = 0; i < bounds.size(); ++i) at += static_cast<std::size_t>(k[i]);
                if (static_cast<std::size_t>(exps.size()) != at * r)
                    throw std::invalid_argument("ZippelInterpolation.add_known: exponents do not match the counts");
                // The second pass repeats the sum so that each polynomial's exponents begin at
                // offset at * r.
                at = 0;
                for (std::size_t i = 0; i < bounds.size(); ++i) {
                    z.add_known(bounds[i], columns[i], exps.data() + at * r, static_cast<std::size_t>(k[i]));
                    at += static_cast<std::size_t>(k[i]);
                }
            },
            py::arg("bounds"), py::arg("columns"), py::arg("exps"), py::arg("counts"), py::arg("r"))
        .def(
            "set_variable_bounds",
            [](ZippelInterpolation& z, const I32Array& bounds) {
                // bounds needs one row per polynomial and one column per variable of the object.
                // The row count is passed on so that the kernel knows how many rows it has.
                const std::size_t r = z.variables();
                if (bounds.ndim() != 2 || static_cast<std::size_t>(bounds.shape(1)) != r)
                    throw std::invalid_argument("ZippelInterpolation.set_variable_bounds: bounds must have shape "
                                                "(polynomials, " + std::to_string(r) + ")");
                z.set_variable_bounds(bounds.data(), static_cast<std::size_t>(bounds.shape(0)));
            },
            py::arg("bounds"),
            "Per polynomial (in the order added) and variable w_v, a bound on its degree in w_v (negative: none).")
        .def("begin_variable", &ZippelInterpolation::begin_variable, py::arg("v"),
             py::call_guard<py::gil_scoped_release>())
        .def(
            "add_rows",
            [](ZippelInterpolation& z, std::size_t first, const U64Array& fits) {
                // fits holds count rows of width entries, starting at row first.
                if (fits.ndim() != 2) throw std::invalid_argument("ZippelInterpolation.add_rows: fits must be 2-d");
                const std::size_t count = static_cast<std::size_t>(fits.shape(0)), width = static_cast<std::size_t>(fits.shape(1));
                // The GIL stays released until the lambda ends; fits remains referenced by the
                // argument, so its buffer outlives add_rows.
                py::gil_scoped_release unlocked;
                z.add_rows(first, fits.data(), count, width);
            },
            py::arg("first"), py::arg("fits"))
        .def("step", &ZippelInterpolation::step, py::arg("b"), py::arg("check"),
             py::call_guard<py::gil_scoped_release>())
        .def("lines", &ZippelInterpolation::lines)
        .def("needed_rows", &ZippelInterpolation::needed_rows, py::arg("slots"), py::arg("components"),
             "Per component (column / slots), the rows its open polynomials read in the next step.")
        .def("steps_left", &ZippelInterpolation::steps_left)
        .def("open", &ZippelInterpolation::open)
        .def("__len__", &ZippelInterpolation::size)
        .def("begin_known", &ZippelInterpolation::begin_known, py::arg("extra"))
        .def(
            "solve_known",
            [](ZippelInterpolation& z) {
                // The flags are built without the GIL and copied into a numpy byte array once it
                // is reacquired.
                std::vector<std::uint8_t> good;
                {
                    py::gil_scoped_release unlocked;
                    good = z.solve_known();
                }
                py::array_t<std::uint8_t> out(good.size());
                std::copy(good.begin(), good.end(), out.mutable_data());
                return out;
            })
        .def(
            "supports",
            [](const ZippelInterpolation& z, std::size_t r) {
                // The first pass adds up the terms to size the output. The second copies each
                // polynomial's exponents one after another and relies on exponents(i) holding
                // terms(i) * r entries, so that the copies exactly fill (total, r).
                std::size_t total = 0;
                for (std::size_t i = 0; i < z.size(); ++i) total += z.terms(i);
                py::array_t<std::int32_t> exps({total, r});
                py::array_t<std::int64_t> counts(z.size());
                std::int32_t* e = exps.mutable_data();
                std::int64_t* k = counts.mutable_data();
                for (std::size_t i = 0; i < z.size(); ++i) {
                    const auto& x = z.exponents(i);
                    std::copy(x.begin(), x.end(), e);
                    e += x.size();
                    k[i] = static_cast<std::int64_t>(z.terms(i));
                }
                return py::make_tuple(exps, counts);
            },
            py::arg("r"), "Every polynomial's exponents (terms, r) in order and its number of terms.")
        .def(
            "assemble",
            [](const ZippelInterpolation& z, std::uint64_t prime, std::size_t components, std::size_t slots,
               const std::vector<int>& dn, const std::vector<int>& dd, const std::vector<std::uint64_t>& shift,
               unsigned threads, const py::object& factors) -> py::object {
                SparseImages out;
                bool ok;
                VariableFactors f;
                // factors is parsed while the GIL is held, because that means reading Python
                // objects. With no factors the kernel receives a null pointer.
                const bool with = !factors.is_none();
                if (with) f = variable_factors_of(factors);
                {
                    py::gil_scoped_release unlocked;
                    ok = assemble_images(z, prime, components, slots, dn, dd, shift,
                                         threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads,
                                         out, with ? &f : nullptr);
                }
                // If assembly reports failure the result is None, so the caller must test for it
                // before unpacking.
                if (!ok) return py::none();
                // The number of variables is shift's length, and total is the term count across
                // all images. The length of offsets is whatever the kernel produced.
                const std::size_t n = shift.size(), total = out.coeffs.size();
                py::array_t<std::int32_t> exps({total, n});
                py::array_t<std::uint64_t> coeffs(total);
                py::array_t<std::int64_t> offsets(out.offsets.size());
                std::copy(out.exps.begin(), out.exps.end(), exps.mutable_data());
                std::copy(out.coeffs.begin(), out.coeffs.end(), coeffs.mutable_data());
                std::copy(out.offsets.begin(), out.offsets.end(), offsets.mutable_data());
                return py::make_tuple(exps, coeffs, offsets);
            },
            py::arg("prime"), py::arg("components"), py::arg("slots"), py::arg("num_degrees"), py::arg("den_degrees"),
            py::arg("shift"), py::arg("threads") = 0, py::arg("factors") = py::none(),
            "The functions' images (exponents, coefficients, offsets 2 C + 1) from the polynomials as line "
            "coefficients (column = component * slots + slot); None when they are no such functions. factors: "
            "(coeffs, offsets, vars, starts, uses) as for _multiply_by_factors: the polynomials are those of f * M_c, "
            "and M_c is multiplied into each denominator.");

    m.def(
        "_multiply_by_factors",
        [](std::uint64_t prime, const py::object& factors, const U64Array& points, py::array_t<std::uint64_t> values,
           unsigned threads) {
            // factors is parsed first because the expected number of value columns comes from it.
            VariableFactors f = variable_factors_of(factors);
            if (points.ndim() != 2 || values.ndim() != 2 || values.shape(0) != points.shape(0) ||
                static_cast<std::size_t>(values.shape(1)) != f.components())
                throw std::invalid_argument("_multiply_by_factors: points (m, n) and values (m, " +
                                            std::to_string(f.components()) + ") expected");
            // The products are written into values' own buffer, so only a C-contiguous, writeable
            // array is accepted.
            if (!(values.flags() & py::array::c_style) || !values.writeable())
                throw std::invalid_argument("_multiply_by_factors: values must be a writeable C-contiguous uint64 array");
            const std::size_t m = static_cast<std::size_t>(points.shape(0)), n = static_cast<std::size_t>(points.shape(1));
            std::uint64_t* v = values.mutable_data();
            // Everything after this line runs without the GIL; v and points.data() stay valid
            // because both arrays are held as arguments.
            py::gil_scoped_release unlocked;
            multiply_by_factors(prime, f, points.data(), m, n, v,
                                threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads);
        },
        py::arg("prime"), py::arg("factors"), py::arg("points"), py::arg("values"), py::arg("threads") = 0,
        "values (m, components) *= M_c(point) in place, with factors = (coeffs, offsets, vars, starts, uses): "
        "distinct univariate polynomials (ascending coefficients coeffs[offsets[j]:offsets[j + 1]] in variable "
        "vars[j]) and per component c the polynomials uses[starts[c]:starts[c + 1]] whose product is M_c.");

    m.def(
        "_multiply_rows_by_factors",
        [](std::uint64_t prime, const py::object& factors, const U64Array& points, py::array_t<std::uint64_t> values,
           const I64Array& row_offsets, const std::vector<std::size_t>& columns, unsigned threads) {
            VariableFactors f = variable_factors_of(factors);
            // There is one offset per point and one more at the end: m points need m + 1 offsets.
            if (points.ndim() != 2 || values.ndim() != 1 || row_offsets.ndim() != 1 ||
                row_offsets.shape(0) != points.shape(0) + 1)
                throw std::invalid_argument("_multiply_rows_by_factors: points (m, n), flat values and m + 1 row offsets expected");
            if (!(values.flags() & py::array::c_style) || !values.writeable())
                throw std::invalid_argument("_multiply_rows_by_factors: values must be a writeable C-contiguous uint64 array");
            const std::size_t m = static_cast<std::size_t>(points.shape(0)), n = static_cast<std::size_t>(points.shape(1));
            const std::int64_t* rows = row_offsets.data();
            // Only the two ends of the offsets are checked. For example, 10 values with offsets
            // [0, 4, 10] pass, and [0, 4, 11] throws.
            if (rows[0] < 0 || rows[m] > values.shape(0))
                throw std::invalid_argument("_multiply_rows_by_factors: the rows run past the " +
                                            std::to_string(values.shape(0)) + " values");
            std::uint64_t* v = values.mutable_data();
            py::gil_scoped_release unlocked;
            // Row i covers values[rows[i] : rows[i + 1]], and its entries are matched in order
            // against the first entries of columns.
            multiply_rows_by_factors(prime, f, points.data(), m, n, v, rows, columns.data(), columns.size(),
                                     threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads);
        },
        py::arg("prime"), py::arg("factors"), py::arg("points"), py::arg("values"), py::arg("row_offsets"),
        py::arg("columns"), py::arg("threads") = 0,
        "_multiply_by_factors for values with rows of their own widths: row i is values[row_offsets[i]:"
        "row_offsets[i + 1]] and holds components columns[:width].");

    m.def(
        "_line_denominator_gcds",
        [](std::uint64_t prime, const U64Array& first, const std::vector<std::int32_t>& first_dd, const U64Array& second,
           const std::vector<std::int32_t>& second_dd, const std::vector<std::uint8_t>& usable, std::uint64_t base,
           unsigned threads) {
            // C, the component count, comes from first_dd, and every other per-component input
            // must match it.
            const std::size_t C = first_dd.size();
            if (first.ndim() != 2 || second.ndim() != 2 || first.shape(0) != static_cast<py::ssize_t>(C) ||
                second.shape(0) != first.shape(0) || second.shape(1) != first.shape(1) || second_dd.size() != C ||
                usable.size() != C)
                throw std::invalid_argument("_line_denominator_gcds: two (components, slots) arrays and one degree "
                                            "and flag per component expected");
            // stride is the number of slots in each component's row, shared by first and second.
            const std::size_t stride = static_cast<std::size_t>(first.shape(1));
            // The degree check applies only to usable components. For example, with 5 slots, a
            // degree of 6 or -1 throws when the component is usable and is ignored when it is not.
            for (std::size_t c = 0; c < C; ++c)
                if (usable[c] && (first_dd[c] < 0 || second_dd[c] < 0 || static_cast<std::size_t>(first_dd[c]) > stride ||
                                  static_cast<std::size_t>(second_dd[c]) > stride))
                    throw std::invalid_argument("_line_denominator_gcds: component " + std::to_string(c) +
                                                "'s denominator degree does not fit its " + std::to_string(stride) +
                                                " slots");
            LineGcds out;
            {
                py::gil_scoped_release unlocked;
                out = line_denominator_gcds(prime, C, stride, first.data(), first_dd.data(), second.data(),
                                            second_dd.data(), usable.data(), base,
                                            threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads);
            }
            // The three results go out through pybind11's own casters, not as numpy arrays. A
            // component without a gcd has which equal to -1.
            return py::make_tuple(out.coeffs, out.offsets, out.which);
        },
        py::arg("prime"), py::arg("first"), py::arg("first_dd"), py::arg("second"), py::arg("second_dd"),
        py::arg("usable"), py::arg("base"), py::arg("threads") = 0,
        "Per component the monic gcd of its denominators on two lines along one variable (rows of first and "
        "second: b_1 .. b_dd of 1 + b_1 t + ..., dd from first_dd and second_dd), in x = base + t: (coeffs, "
        "offsets, which) with the distinct gcds' ascending coefficients and which[c] the index of c's, or -1.");

    m.def(
        "_divide_images_by_factors",
        [](std::uint64_t prime, const py::object& factors, const I32Array& exps, const U64Array& coeffs,
           const I64Array& offsets, unsigned threads) {
            // exps and coeffs must agree on the term count. offsets is taken flat as given.
            VariableFactors f = variable_factors_of(factors);
            if (exps.ndim() != 2 || coeffs.ndim() != 1 || exps.shape(0) != coeffs.shape(0))
                throw std::invalid_argument("_divide_images_by_factors: exps (terms, n) and coeffs (terms,) expected");
            const std::size_t n = static_cast<std::size_t>(exps.shape(1));
            // The kernel rewrites the images in place and may change how many there are, so owning
            // copies are handed to it.
            std::vector<std::int32_t> e(exps.data(), exps.data() + exps.size());
            std::vector<std::uint64_t> c(coeffs.data(), coeffs.data() + coeffs.size());
            std::vector<std::int64_t> o(offsets.data(), offsets.data() + offsets.size());
            {
                py::gil_scoped_release unlocked;
                divide_images_by_factors(prime, f, n, e, c, o,
                                         threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads);
            }
            // The output sizes are read from the rewritten vectors, after the kernel has run.
            const std::size_t total = c.size();
            py::array_t<std::int32_t> out_exps({total, n});
            py::array_t<std::uint64_t> out_coeffs(total);
            py::array_t<std::int64_t> out_offsets(o.size());
            std::copy(e.begin(), e.end(), out_exps.mutable_data());
            std::copy(c.begin(), c.end(), out_coeffs.mutable_data());
            std::copy(o.begin(), o.end(), out_offsets.mutable_data());
            return py::make_tuple(out_exps, out_coeffs, out_offsets);
        },
        py::arg("prime"), py::arg("factors"), py::arg("exps"), py::arg("coeffs"), py::arg("offsets"),
        py::arg("threads") = 0,
        "Images of h = f * M_c (exps, coeffs, offsets 2 C + 1 as the grids give them) as f's: each denominator "
        "times M_c, both parts in the images' order, the denominator's first term 1.");
}

}  // namespace tarnwick::binding
