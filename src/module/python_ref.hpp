// Owning a new reference returned by the C API.
#pragma once

#include <pybind11/pybind11.h>

namespace tarnwick::binding {

// Takes over a new reference; a null result means the call set a Python
// error, which is raised as it is.
inline pybind11::object own(PyObject* obj) {
    if (obj == nullptr) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::object>(obj);
}

}  // namespace tarnwick::binding
