// Building Python results from the integer containers: every list at its
// final length, every dict presized with its keys inserted in ascending order.
#pragma once

#include <pybind11/pybind11.h>

#include "field/equation.hpp"

namespace tarnwick::binding {

pybind11::object build_equations(const IntEquationList& equations);
pybind11::object build_blocks(const IntBlockList& blocks);
pybind11::object build_rows(const IntSolvedRowList& rows);

}  // namespace tarnwick::binding
