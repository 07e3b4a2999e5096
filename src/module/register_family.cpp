// Bindings of the integral-family layer: seeds and IBP systems.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "family/family.hpp"
#include "module/registrations.hpp"

namespace py = pybind11;

namespace tarnwick::binding {

namespace {

FieldInt field_value(std::int64_t x) {
    std::int64_t r = x % FIELD_PRIME;
    return FieldInt{static_cast<std::int32_t>(r < 0 ? r + FIELD_PRIME : r)};
}

py::tuple as_tuple(const std::vector<std::int32_t>& e) {
    py::tuple t(e.size());
    for (std::size_t i = 0; i < e.size(); ++i) t[i] = py::int_(e[i]);
    return t;
}

}  // namespace

void register_family(py::module_& m) {
    m.def(
        "ibp_system",
        [](int loops, int externals, const std::vector<std::vector<std::int32_t>>& momenta,
           const std::vector<std::int64_t>& masses_squared, const std::vector<std::vector<std::int64_t>>& products,
           std::int64_t dimension, const std::vector<std::vector<std::int32_t>>& seeds) {
            Family f;
            f.loops = loops;
            f.externals = externals;
            f.momenta = momenta;
            for (std::int64_t x : masses_squared) f.masses_squared.push_back(field_value(x));
            for (const auto& row : products) {
                if (static_cast<int>(row.size()) != externals)
                    throw std::invalid_argument("each row of external scalar products needs one value per external momentum");
                for (std::int64_t x : row) f.external_products.push_back(field_value(x));
            }
            f.dimension = field_value(dimension);
            IbpSystem sys;
            {
                const FamilyAlgebra alg = prepare_family(f);
                py::gil_scoped_release release;
                sys = generate_ibp_system(alg, seeds);
            }
            py::list integrals(sys.integrals.size());
            for (std::size_t i = 0; i < sys.integrals.size(); ++i) integrals[i] = as_tuple(sys.integrals[i]);
            py::list equations(sys.equations.size());
            for (std::size_t i = 0; i < sys.equations.size(); ++i) {
                py::dict d;
                for (const auto& [k, v] : sys.equations[i]) d[py::int_(k)] = py::int_(v.value);
                equations[i] = d;
            }
            return py::make_tuple(integrals, equations);
        },
        py::arg("loops"), py::arg("externals"), py::arg("momenta"), py::arg("masses_squared"),
        py::arg("external_products"), py::arg("dimension"), py::arg("seeds"),
        "IBP relations of an integral family at a numeric point, for the given seed exponents.\n\n"
        "momenta: one row per propagator of integer coefficients over (l_1..l_L, p_1..p_E); "
        "masses_squared, external_products (E x E) and dimension are integers modulo 1000003. "
        "Returns (integrals, equations): integrals[i] is the exponent tuple of index i, more "
        "complex integrals first; equations are dicts from index to coefficient. Raises "
        "ValueError when the propagators do not span every loop scalar product.");
    m.def(
        "seed_integrals",
        [](const std::vector<int>& top, int dots, int numerators) {
            if (dots < 0 || numerators < 0) throw std::invalid_argument("dots and numerators cannot be negative");
            py::list out;
            for (const auto& e : seed_integrals(top, dots, numerators)) out.append(as_tuple(e));
            return out;
        },
        py::arg("top"), py::arg("dots"), py::arg("numerators"),
        "Seed exponent tuples: every sector inside the 0/1 mask `top`, with up to `dots` extra "
        "powers on its propagators and up to `numerators` powers of the other propagators.");
}

}  // namespace tarnwick::binding
