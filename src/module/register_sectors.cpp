// Bindings of the sector search's kernels.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "module/registrations.hpp"
#include "sectors/propagator_images.hpp"
#include "sectors/rational_solvable.hpp"

namespace py = pybind11;

namespace tarnwick::binding {

namespace {

using I64Array = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// The rows of a 2-d array with `n` columns, flat.
std::vector<std::int64_t> rows_of(const I64Array& a, std::size_t n, const char* name) {
    if (a.ndim() != 2 || static_cast<std::size_t>(a.shape(1)) != n)
        throw py::value_error(std::string("propagator_images: ") + name + " must have shape (count, " +
                              std::to_string(n) + ")");
    return std::vector<std::int64_t>(a.data(), a.data() + a.size());
}

}  // namespace

void register_sectors(py::module_& m) {
    m.def(
        "propagator_images",
        [](const I64Array& code_a, const I64Array& code_b, const I64Array& code_x, const I64Array& keys,
           const I64Array& owner, const py::array_t<bool, py::array::c_style | py::array::forcecast>& same_mass) {
            if (code_a.ndim() != 2) throw py::value_error("propagator_images: code_a must be 2-d");
            const auto n = static_cast<std::size_t>(code_a.shape(1));
            auto a = rows_of(code_a, n, "code_a"), b = rows_of(code_b, n, "code_b"), x = rows_of(code_x, n, "code_x");
            if (keys.ndim() != 1 || owner.ndim() != 1 || same_mass.ndim() != 2 ||
                static_cast<std::size_t>(same_mass.shape(0)) != n || static_cast<std::size_t>(same_mass.shape(1)) != n)
                throw py::value_error("propagator_images: keys and owner must be 1-d, same_mass (n, n)");
            std::vector<std::int64_t> k(keys.data(), keys.data() + keys.size());
            std::vector<std::int64_t> o(owner.data(), owner.data() + owner.size());
            std::vector<std::uint8_t> same(same_mass.data(), same_mass.data() + same_mass.size());
            PropagatorImages r;
            {
                py::gil_scoped_release release;
                r = propagator_images(a, b, x, n, k, o, same);
            }
            py::array_t<std::int64_t> image({r.kinds, n});
            std::copy(r.image.begin(), r.image.end(), image.mutable_data());
            py::array_t<std::int64_t> index(r.kinds);
            std::copy(r.map_index.begin(), r.map_index.end(), index.mutable_data());
            return py::make_tuple(image, index);
        },
        py::arg("code_a"), py::arg("code_b"), py::arg("code_x"), py::arg("keys"), py::arg("owner"),
        py::arg("same_mass"),
        "Images of every propagator under every change of momenta, one per kind: (image (kinds, n), "
        "first map of each kind), kinds ascending by their code; see tarnwick_family.sectors.find_sectors.");

    m.def(
        "rational_solvable",
        [](const I64Array& rows) -> py::object {
            if (rows.ndim() != 2) throw py::value_error("rational_solvable: the matrix must be 2-d");
            const auto r = static_cast<std::size_t>(rows.shape(0)), c = static_cast<std::size_t>(rows.shape(1));
            const Solvable s = rational_solvable(std::vector<std::int64_t>(rows.data(), rows.data() + rows.size()), r, c);
            if (s == Solvable::too_large) return py::none();
            return py::bool_(s == Solvable::yes);
        },
        py::arg("rows"),
        "Whether rows[:, :-1] @ k = rows[:, -1] has a rational solution (exact, by fraction-free elimination "
        "in 62-bit integers); None when the entries would grow past that.");
}

}  // namespace tarnwick::binding
