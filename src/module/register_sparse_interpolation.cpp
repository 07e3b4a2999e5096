// Bindings of the kernels of sparse interpolation over one prime: the
// coefficients along lines of known degrees and transposed Vandermonde solves.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "field/word_field.hpp"
#include "module/registrations.hpp"
#include "reconstruct/line_fit.hpp"
#include "reconstruct/vandermonde_solve.hpp"

namespace py = pybind11;

namespace tarnwick::binding {

namespace {
using U64Array = py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>;
}

void register_sparse_interpolation(py::module_& m) {
    m.def(
        "_fit_lines",
        [](std::uint64_t prime, const std::vector<std::uint64_t>& ts, const U64Array& values, std::size_t lines,
           const std::vector<int>& num_degrees, const std::vector<int>& den_degrees, std::size_t slots,
           unsigned threads) {
            WordField check(prime);
            (void)check;
            if (values.ndim() != 2 || lines == 0 || static_cast<std::size_t>(values.shape(0)) % lines != 0)
                throw std::invalid_argument("fit_lines: values must have shape (lines * count, components)");
            const std::size_t count = static_cast<std::size_t>(values.shape(0)) / lines;
            const std::size_t components = static_cast<std::size_t>(values.shape(1));
            py::array_t<std::uint64_t> out({lines, components, slots});
            py::array_t<std::uint8_t> status({lines, components});
            {
                py::gil_scoped_release unlocked;
                fit_lines(prime, ts, values.data(), lines, count, components, num_degrees, den_degrees, slots,
                          out.mutable_data(), status.mutable_data(),
                          threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads);
            }
            return py::make_tuple(out, status);
        },
        py::arg("prime"), py::arg("ts"), py::arg("values"), py::arg("lines"), py::arg("num_degrees"),
        py::arg("den_degrees"), py::arg("slots"), py::arg("threads") = 0,
        "Coefficients a_0..a_dn, b_1..b_dd (b_0 = 1) of each component along each line from values "
        "(lines * count, components) at ts[0..count) on each line: (coefficients (lines, components, slots), "
        "status (lines, components): 0 solved, 1 singular). threads 0: every core.");
    m.def(
        "_solve_transposed_vandermonde",
        [](std::uint64_t prime, const std::vector<std::uint64_t>& nodes, const U64Array& values) {
            WordField check(prime);
            (void)check;
            if (values.ndim() != 2 || static_cast<std::size_t>(values.shape(0)) != nodes.size())
                throw std::invalid_argument("solve_transposed_vandermonde: values must have shape (" +
                                            std::to_string(nodes.size()) + ", right-hand sides)");
            const std::size_t rhs = static_cast<std::size_t>(values.shape(1));
            py::array_t<std::uint64_t> out({nodes.size(), rhs});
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
}

}  // namespace tarnwick::binding
