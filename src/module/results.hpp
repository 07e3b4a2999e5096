// Building Python results from the integer containers: every list at its
// final length, every dict presized with its keys inserted in ascending order.
#pragma once

#include <pybind11/pybind11.h>

#include "field/equation.hpp"
#include "field/equation_table.hpp"

namespace tarnwick::binding {

// Keeps the cyclic garbage collector off while a result is built: a result
// holds hundreds of thousands of new containers, none of which can be part of
// a cycle, and each collection they would trigger walks every live container.
// The collector's previous state is restored on every exit.
class CollectorPause {
public:
#if PY_VERSION_HEX >= 0x030A0000
    CollectorPause() : was_enabled_(PyGC_Disable()) {}
    ~CollectorPause() {
        if (was_enabled_) PyGC_Enable();
    }
#else
    CollectorPause() = default;
#endif
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

private:
    int was_enabled_ = 0;
};

pybind11::object build_equations(const IntEquationList& equations);
pybind11::object build_blocks(const IntBlockList& blocks);
pybind11::object build_rows(const IntSolvedRowList& rows);
pybind11::object build_rows(const IntRowTable& rows);

}  // namespace tarnwick::binding
