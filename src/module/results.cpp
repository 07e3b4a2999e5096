#include "module/results.hpp"
#include "module/python_ref.hpp"

#include <memory>
#include <vector>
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

// Int objects reused within one result. The master integrals' indices recur
// in many rows, a row's pivot is also its first key, and the coefficients of a
// real reduction take far fewer distinct values than there are terms (the
// double box: 38,728 values in 496,500 terms). A direct-mapped table that keeps
// the first int stored in a slot: a value that misses is made afresh and not
// stored, so a result whose values never repeat pays one table read per value
// and never touches an evicted object. Ints from -5 to 256 are the
// interpreter's own shared objects and skip the table.
class IntObjects {
public:
    // A table for about `values` lookups: twice as many slots, at most 2^16.
    explicit IntObjects(std::size_t values) {
        while (bits_ < 16 && (std::size_t{1} << bits_) < 2 * values) ++bits_;
        slots_.assign(std::size_t{1} << bits_, Slot{0, nullptr});
    }
    ~IntObjects() {
        for (Slot& s : slots_) Py_XDECREF(s.object);
    }
    IntObjects(const IntObjects&) = delete;
    IntObjects& operator=(const IntObjects&) = delete;

    // A new reference to an int equal to `value`.
    py::object get(std::int32_t value) {
        if ((value >= -5 && value <= 256) || !on_) return own(PyLong_FromLong(value));
        // Fibonacci hashing spreads both consecutive indices and field values.
        Slot& s = slots_[(static_cast<std::uint32_t>(value) * 0x9E3779B1u) >> (32 - bits_)];
        if (s.object != nullptr && s.value == value) {
            ++hits_;
            return py::reinterpret_borrow<py::object>(s.object);
        }
        py::object made = own(PyLong_FromLong(value));
        if (s.object == nullptr) s = Slot{value, py::object(made).release().ptr()};
        // Values that do not repeat: after a trial, stop paying for lookups.
        if (++misses_ == TRIAL && hits_ < TRIAL / 2) on_ = false;
        return made;
    }

private:
    struct Slot {
        std::int32_t value;
        PyObject* object;
    };
    static constexpr std::size_t TRIAL = 1u << 13;
    unsigned bits_ = 6;
    std::vector<Slot> slots_;
    bool on_ = true;
    std::size_t hits_ = 0, misses_ = 0;
};

// The two tables of one result of `terms` terms.
struct ResultInts {
    explicit ResultInts(std::size_t terms) : indices(terms), coefficients(terms) {}
    IntObjects indices;
    IntObjects coefficients;
};

template <class Items, class Size>
std::size_t count_terms(const Items& items, Size size) {
    std::size_t terms = 0;
    for (const auto& item : items) terms += size(item);
    return terms;
}

// A dict of one equation; `pivot`, when given, is the int of the row's pivot
// and serves as the key of that index.
py::object build_equation(std::span<const IntTerm> eq, ResultInts& ints, PyObject* pivot = nullptr,
                          std::int32_t pivot_index = 0) {
    py::object dict = own(new_dict(eq.size()));
    for (const IntTerm& t : eq) {
        py::object key = pivot != nullptr && t.index == pivot_index ? py::reinterpret_borrow<py::object>(pivot)
                                                                    : ints.indices.get(t.index);
        py::object value = ints.coefficients.get(t.coeff);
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

// Items between two looks for a pending signal while a result is built: a
// million equations take about two seconds, which Ctrl-C should not wait for.
constexpr Py_ssize_t SIGNAL_STRIDE = 8192;

template <class Items, class Build>
py::object build_list(const Items& items, Build build) {
    py::object list = own(PyList_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t i = 0;
    for (const auto& item : items) {
        // the list is filled in order: a partial one is freed whole
        if (i % SIGNAL_STRIDE == SIGNAL_STRIDE - 1 && PyErr_CheckSignals() != 0) throw py::error_already_set();
        PyList_SET_ITEM(list.ptr(), i++, build(item).release().ptr());
    }
    return list;
}

}  // namespace

py::object build_equations(const IntEquationList& equations) {
    CollectorPause pause;
    auto ints = std::make_unique<ResultInts>(count_terms(equations, [](const IntEquation& e) { return e.size(); }));
    return build_list(equations, [&](const IntEquation& e) { return build_equation(e, *ints); });
}

py::object build_blocks(const IntBlockList& blocks) {
    CollectorPause pause;
    auto ints = std::make_unique<ResultInts>(count_terms(blocks, [](const IntBlock& b) {
        return count_terms(b.equations, [](const IntEquation& e) { return e.size(); });
    }));
    return build_list(blocks, [&](const IntBlock& b) {
        py::object key = own(PyLong_FromLong(b.key));
        return build_pair(std::move(key), build_list(b.equations, [&](const IntEquation& e) { return build_equation(e, *ints); }));
    });
}

py::object build_rows(const IntSolvedRowList& rows) {
    CollectorPause pause;
    auto ints = std::make_unique<ResultInts>(count_terms(rows, [](const IntSolvedRow& r) { return r.equation.size(); }));
    return build_list(rows, [&](const IntSolvedRow& r) {
        // Pivots are distinct: made afresh, and reused as the row's own key.
        py::object pivot = own(PyLong_FromLong(r.pivot));
        py::object equation = build_equation(r.equation, *ints, pivot.ptr(), r.pivot);
        return build_pair(std::move(pivot), std::move(equation));
    });
}

py::object build_rows(const IntRowTable& rows) {
    CollectorPause pause;
    auto ints = std::make_unique<ResultInts>(rows.terms());
    py::object list = own(PyList_New(static_cast<Py_ssize_t>(rows.size())));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Pivots are distinct: made afresh, and reused as the row's own key.
        py::object pivot = own(PyLong_FromLong(rows.pivot(i)));
        py::object equation = build_equation(rows.equation(i), *ints, pivot.ptr(), rows.pivot(i));
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i),
                        build_pair(std::move(pivot), std::move(equation)).release().ptr());
    }
    return list;
}

}  // namespace tarnwick::binding
