#include "module/results.hpp"

namespace py = pybind11;

namespace tarnwick::binding {

namespace {

py::object own(PyObject* obj) {
    if (obj == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(obj);
}

PyObject* new_dict(std::size_t size) {
#if PY_VERSION_HEX < 0x030D0000
    return _PyDict_NewPresized(static_cast<Py_ssize_t>(size));
#else
    (void)size;
    return PyDict_New();
#endif
}

py::object build_equation(const IntEquation& eq) {
    py::object dict = own(new_dict(eq.size()));
    for (const IntTerm& t : eq) {
        py::object key = own(PyLong_FromLong(t.index));
        py::object value = own(PyLong_FromLong(t.coeff));
        if (PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
    }
    return dict;
}

py::object build_pair(long key, py::object second) {
    py::object first = own(PyLong_FromLong(key));
    py::object pair = own(PyTuple_New(2));
    PyTuple_SET_ITEM(pair.ptr(), 0, first.release().ptr());
    PyTuple_SET_ITEM(pair.ptr(), 1, second.release().ptr());
    return pair;
}

template <class Items, class Build>
py::object build_list(const Items& items, Build build) {
    py::object list = own(PyList_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t i = 0;
    for (const auto& item : items) PyList_SET_ITEM(list.ptr(), i++, build(item).release().ptr());
    return list;
}

}  // namespace

py::object build_equations(const IntEquationList& equations) {
    CollectorPause pause;
    return build_list(equations, build_equation);
}

py::object build_blocks(const IntBlockList& blocks) {
    CollectorPause pause;
    return build_list(blocks, [](const IntBlock& b) {
        return build_pair(b.key, build_list(b.equations, build_equation));
    });
}

py::object build_rows(const IntSolvedRowList& rows) {
    CollectorPause pause;
    return build_list(rows, [](const IntSolvedRow& r) { return build_pair(r.pivot, build_equation(r.equation)); });
}

}  // namespace tarnwick::binding
