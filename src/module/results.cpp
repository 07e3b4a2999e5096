#include "module/results.hpp"
#include "module/python_ref.hpp"

#include <memory>
#include <span>

namespace py = pybind11;

namespace tarnwick::binding {

namespace {

PyObject* new_dict(std::size_t size) {
#if PY_VERSION_HEX < 0x030D0000
    return _PyDict_NewPresized(static_cast<Py_ssize_t>(size));
#else
    (void)size;
    return PyDict_New();
#endif
}

// Int objects for indices, reused within one result: the master integrals'
// indices recur in many rows, and a row's pivot is its first key. A small
// direct-mapped table, released with the result builder.
class IndexInts {
public:
    IndexInts() {
        for (Slot& s : slots_) s = Slot{0, nullptr};
    }
    ~IndexInts() {
        for (Slot& s : slots_) Py_XDECREF(s.object);
    }
    IndexInts(const IndexInts&) = delete;
    IndexInts& operator=(const IndexInts&) = delete;

    // A new reference to an int equal to `index`.
    py::object get(std::int32_t index) {
        Slot& s = slots_[static_cast<std::uint32_t>(index) & (SIZE - 1)];
        if (s.object == nullptr || s.index != index) {
            PyObject* made = PyLong_FromLong(index);
            if (made == nullptr) throw py::error_already_set();
            Py_XDECREF(s.object);
            s = Slot{index, made};
        }
        return py::reinterpret_borrow<py::object>(s.object);
    }

private:
    static constexpr std::size_t SIZE = 1u << 14;
    struct Slot {
        std::int32_t index;
        PyObject* object;
    };
    Slot slots_[SIZE];
};

py::object build_equation(std::span<const IntTerm> eq, IndexInts& ints) {
    py::object dict = own(new_dict(eq.size()));
    for (const IntTerm& t : eq) {
        py::object key = ints.get(t.index);
        py::object value = own(PyLong_FromLong(t.coeff));
        if (PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
    }
    return dict;
}

py::object build_pair(py::object first, py::object second) {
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
    auto ints = std::make_unique<IndexInts>();
    return build_list(equations, [&](const IntEquation& e) { return build_equation(e, *ints); });
}

py::object build_blocks(const IntBlockList& blocks) {
    CollectorPause pause;
    auto ints = std::make_unique<IndexInts>();
    return build_list(blocks, [&](const IntBlock& b) {
        py::object key = ints->get(b.key);
        return build_pair(std::move(key), build_list(b.equations, [&](const IntEquation& e) { return build_equation(e, *ints); }));
    });
}

py::object build_rows(const IntSolvedRowList& rows) {
    CollectorPause pause;
    auto ints = std::make_unique<IndexInts>();
    return build_list(rows, [&](const IntSolvedRow& r) {
        py::object pivot = ints->get(r.pivot);
        return build_pair(std::move(pivot), build_equation(r.equation, *ints));
    });
}

py::object build_rows(const IntRowTable& rows) {
    CollectorPause pause;
    auto ints = std::make_unique<IndexInts>();
    py::object list = own(PyList_New(static_cast<Py_ssize_t>(rows.size())));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        py::object pivot = ints->get(rows.pivot(i));
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i),
                        build_pair(std::move(pivot), build_equation(rows.equation(i), *ints)).release().ptr());
    }
    return list;
}

}  // namespace tarnwick::binding
