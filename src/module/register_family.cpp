// Bindings of the integral-family layer: seeds, IBP systems, and generation
// with reduction in one call.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "family/family.hpp"
#include "gauss/simplest_first.hpp"
#include "module/python_interrupt.hpp"
#include "module/registrations.hpp"
#include "module/results.hpp"

namespace py = pybind11;

namespace tarnwick::binding {

namespace {

// Builds the Family with the lock held, converting each integer through field_from_int64; a
// std::invalid_argument thrown here reaches Python as ValueError. external_products is filled row
// by row, so with externals = 2 the rows [[a, b], [c, d]] become a, b, c, d.
Family make_family(int loops, int externals, const std::vector<std::vector<std::int32_t>>& momenta,
                   const std::vector<std::int64_t>& masses_squared,
                   const std::vector<std::vector<std::int64_t>>& products, std::int64_t dimension) {
    Family f;
    f.loops = loops;
    f.externals = externals;
    f.momenta = momenta;
    for (std::int64_t x : masses_squared) f.masses_squared.push_back(field_from_int64(x));
    for (const auto& row : products) {
        // Every row must have exactly externals values, so a row of three with externals = 2 is
        // refused before the family is used.
        if (static_cast<int>(row.size()) != externals)
            throw std::invalid_argument("each row of external scalar products needs one value per external momentum");
        for (std::int64_t x : row) f.external_products.push_back(field_from_int64(x));
    }
    f.dimension = field_from_int64(dimension);
    return f;
}

// Moves the generated equations into the integer containers, freeing each as it goes.
IntEquationList to_int(std::vector<std::vector<std::pair<std::int32_t, FieldInt>>>& eqs) {
    IntEquationList out;
    out.reserve(eqs.size());
    for (auto& eq : eqs) {
        IntEquation e;
        e.reserve(eq.size());
        // Only the value member of each FieldInt is kept as the integer coefficient.
        for (const auto& [k, v] : eq) e.push_back(IntTerm{k, v.value});
        out.push_back(std::move(e));
        std::vector<std::pair<std::int32_t, FieldInt>>().swap(eq);
    }
    return out;
}

py::object as_tuple(const std::vector<std::int32_t>& e) {
    // The tuple is owned by held before it is filled, so a failure while making an item releases
    // the tuple and the items already in it.
    PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(e.size()));
    if (t == nullptr) throw py::error_already_set();
    py::object held = py::reinterpret_steal<py::object>(t);
    for (std::size_t i = 0; i < e.size(); ++i) {
        PyObject* x = PyLong_FromLong(e[i]);
        if (x == nullptr) throw py::error_already_set();
        // PyTuple_SET_ITEM takes over the new reference x, so no decrement follows.
        PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(i), x);
    }
    return held;
}

py::list integral_list(const std::vector<std::vector<std::int32_t>>& integrals) {
    CollectorPause pause;
    // The list is created at full length and filled by index.
    py::list out(integrals.size());
    for (std::size_t i = 0; i < integrals.size(); ++i) out[i] = as_tuple(integrals[i]);
    return out;
}

}  // namespace

void register_family(py::module_& m) {
    m.def(
        "ibp_system",
        [](int loops, int externals, const std::vector<std::vector<std::int32_t>>& momenta,
           const std::vector<std::int64_t>& masses_squared, const std::vector<std::vector<std::int64_t>>& products,
           std::int64_t dimension, const std::vector<std::vector<std::int32_t>>& seeds, bool progress) {
            const Family family = make_family(loops, externals, momenta, masses_squared, products, dimension);
            IbpSystem sys;
            IntEquationList equations;
            {
                // Generation and conversion run with the lock released, and python_interrupt takes
                // the lock briefly for each check. An interrupt throws Interrupted, which the
                // registered translator turns into the pending exception.
                py::gil_scoped_release unlocked;
                sys = generate_ibp_system(prepare_family(family), seeds, progress, python_interrupt());
                equations = to_int(sys.equations);
            }
            // A signal that arrives after the last check inside the work is raised here, before
            // any result objects are built.
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            // Results are built only after the lock is back, because building them creates Python
            // objects.
            return py::make_tuple(integral_list(sys.integrals), build_equations(equations));
        },
        py::arg("loops"), py::arg("externals"), py::arg("momenta"), py::arg("masses_squared"),
        py::arg("external_products"), py::arg("dimension"), py::arg("seeds"), py::arg("progress") = false,
        "IBP relations of an integral family at a numeric point, for the given seed exponents.\n\n"
        "momenta: one row per propagator of integer coefficients over (l_1..l_L, p_1..p_E); "
        "masses_squared, external_products (E x E) and dimension are integers modulo 1000003. "
        "Returns (integrals, equations): integrals[i] is the exponent tuple of index i, more "
        "complex integrals first; equations are dicts from index to coefficient. Raises "
        "ValueError when the propagators do not span every loop scalar product. For whole families "
        "see the family API in tarnwick_family: Family, reduce_family, learn and reconstruct_family.");
    m.def(
        "_reduce_ibp_family",
        [](int loops, int externals, const std::vector<std::vector<std::int32_t>>& momenta,
           const std::vector<std::int64_t>& masses_squared, const std::vector<std::vector<std::int64_t>>& products,
           std::int64_t dimension, const std::vector<std::vector<std::int32_t>>& seeds, bool progress) {
            const Family family = make_family(loops, externals, momenta, masses_squared, products, dimension);
            IbpSystem sys;
            std::size_t n_equations = 0;
            IntRowTable rows;
            {
                py::gil_scoped_release unlocked;
                sys = generate_ibp_system(prepare_family(family), seeds, progress, python_interrupt());
                // The equation count is taken before to_int runs. to_int leaves the outer vector's
                // length unchanged but empties every equation.
                n_equations = sys.equations.size();
                // The temporary from to_int goes straight into reduce_ibps, so the integer
                // equations live only for the reduction.
                rows = reduce_ibps(to_int(sys.equations), progress, python_interrupt());
            }
            // a signal that came during the last stretch stops the call before results are built
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            // Returns three items where ibp_system returns two: the rows replace the equations,
            // and the equation count is added.
            return py::make_tuple(integral_list(sys.integrals), build_rows(rows), n_equations);
        },
        py::arg("loops"), py::arg("externals"), py::arg("momenta"), py::arg("masses_squared"),
        py::arg("external_products"), py::arg("dimension"), py::arg("seeds"), py::arg("progress"),
        "ibp_system followed by reduce_ibps in one call, without the equations crossing into Python. "
        "Returns (integrals, rows, number of equations).");
    m.def(
        "seed_integrals",
        [](const std::vector<int>& top, int dots, int numerators) {
            // Negative counts are refused with ValueError before seed_integrals runs; zero for
            // both is accepted.
            if (dots < 0 || numerators < 0) throw std::invalid_argument("dots and numerators cannot be negative");
            py::list out;
            // This runs with the lock held, unlike the generation in the two functions above.
            for (const auto& e : seed_integrals(top, dots, numerators)) out.append(as_tuple(e));
            return out;
        },
        py::arg("top"), py::arg("dots"), py::arg("numerators"),
        "Seed exponent tuples: every sector inside the 0/1 mask `top`, with up to `dots` extra "
        "powers on its propagators and up to `numerators` powers of the other propagators "
        "(the seeds of tarnwick_family.reduce_family and learn).");
}

}  // namespace tarnwick::binding
