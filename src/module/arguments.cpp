#include "module/arguments.hpp"
#include "module/python_ref.hpp"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <string>
#include <utility>

namespace py = pybind11;

namespace tarnwick::binding {

namespace {

// Where in an argument a value sits, kept as numbers and only turned into
// text when a value is rejected.
class Location {
public:
    Location(const char* function, int argument) : function_(function), argument_(argument) {}

    void push(const char* label, long long position) {
        levels_[depth_].label = label;
        levels_[depth_].position = position;
        ++depth_;
    }
    void pop() { --depth_; }

    std::string describe() const {
        std::string s = std::string(function_) + "(): argument " + std::to_string(argument_);
        for (int i = 0; i < depth_; ++i)
            s += std::string(", ") + levels_[i].label + " " + std::to_string(levels_[i].position);
        return s;
    }

private:
    struct Level {
        const char* label;
        long long position;
    };
    const char* function_;
    int argument_;
    int depth_ = 0;
    Level levels_[4];
};

// Pushes a level for the lifetime of a scope.
class At {
public:
    At(Location& where, const char* label, long long position) : where_(where) {
        where_.push(label, position);
    }
    ~At() { where_.pop(); }
    At(const At&) = delete;
    At& operator=(const At&) = delete;

private:
    Location& where_;
};

// A short, safe description of an object: its type and, if it is cheap and
// harmless to show, its repr.
std::string describe_object(PyObject* obj) {
    std::string type = Py_TYPE(obj)->tp_name;
    if (PyLong_Check(obj) || PyFloat_Check(obj) || PyUnicode_Check(obj) || PyBytes_Check(obj) ||
        obj == Py_None) {
        PyObject* r = PyObject_Repr(obj);
        if (r == nullptr) {
            PyErr_Clear();
            return type;
        }
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(r, &size);
        std::string shown = text != nullptr ? std::string(text, static_cast<std::size_t>(std::min<Py_ssize_t>(size, 60)))
                                            : std::string();
        if (text == nullptr) PyErr_Clear();
        if (size > 60) shown += "...";
        Py_DECREF(r);
        return shown + " (" + type + ")";
    }
    return "an object of type " + type;
}

[[noreturn]] void reject(const Location& where, const char* what, PyObject* obj) {
    throw py::type_error(where.describe() + ": " + what + ", got " + describe_object(obj));
}

// The value of an int of at most one digit (below 2^30 in magnitude, so
// within 32 bits), read from the object without a call; false for a larger
// int. Precondition: `number` is an int (or subclass).
inline bool read_small_int(PyObject* number, std::int32_t* out) {
#if PY_VERSION_HEX >= 0x030C0000 && !defined(Py_LIMITED_API)
    if (!PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(number))) return false;
    *out = static_cast<std::int32_t>(PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(number)));
    return true;
#elif !defined(Py_LIMITED_API)
    const Py_ssize_t digits = Py_SIZE(number);
    if (digits == 0) {
        *out = 0;
        return true;
    }
    if (digits == 1 || digits == -1) {
        const auto magnitude = static_cast<std::int32_t>(reinterpret_cast<PyLongObject*>(number)->ob_digit[0]);
        *out = digits < 0 ? -magnitude : magnitude;
        return true;
    }
    return false;
#else
    (void)number;
    (void)out;
    return false;
#endif
}

// Precondition: `number` is an int (or subclass).
std::int32_t int32_of_long(PyObject* number, const Location& where, const char* what,
                           PyObject* original) {
    if (std::int32_t small = 0; read_small_int(number, &small)) return small;
    int overflow = 0;
    long value = PyLong_AsLongAndOverflow(number, &overflow);
    if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0 || value < INT32_MIN || value > INT32_MAX) {
        throw py::type_error(where.describe() + ": " + what + " " + describe_object(original) +
                             " is outside the 32-bit signed range [-2147483648, 2147483647]");
    }
    return static_cast<std::int32_t>(value);
}

// An int (bool and int subclasses included) or an object with __index__;
// floats are rejected even when they hold whole numbers.
std::int32_t read_int32(PyObject* obj, const Location& where, const char* what) {
    if (PyLong_Check(obj)) return int32_of_long(obj, where, what, obj);
    if (!PyFloat_Check(obj) && PyIndex_Check(obj)) {
        py::object number = own(PyNumber_Index(obj));
        return int32_of_long(number.ptr(), where, what, obj);
    }
    std::string expected = std::string("expected an int for the ") + what;
    reject(where, expected.c_str(), obj);
}

bool is_text_or_mapping(PyObject* obj) {
    return PyUnicode_Check(obj) || PyBytes_Check(obj) || PyByteArray_Check(obj) || PyDict_Check(obj);
}

// Calls visit(position, item) for each item of a sequence, in order, holding a
// reference to each item while it is read (reading may run Python code that
// changes the sequence). Returns false if obj is not an accepted sequence.
template <class Visit>
bool for_each_item(PyObject* obj, Visit visit) {
    if (PyList_Check(obj)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(obj); ++i) {
            py::object item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(obj, i));
            visit(i, item.ptr());
        }
        return true;
    }
    if (PyTuple_Check(obj)) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(obj); ++i) visit(i, PyTuple_GET_ITEM(obj, i));
        return true;
    }
    if (is_text_or_mapping(obj) || !PySequence_Check(obj)) return false;
    const Py_ssize_t n = PySequence_Size(obj);
    if (n < 0) throw py::error_already_set();
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::object item = own(PySequence_GetItem(obj, i));
        visit(i, item.ptr());
    }
    return true;
}

Py_ssize_t size_hint(PyObject* obj) {
    if (PyList_Check(obj)) return PyList_GET_SIZE(obj);
    if (PyTuple_Check(obj)) return PyTuple_GET_SIZE(obj);
    return 0;
}

// The two items of a pair: a tuple, or another sequence of exactly two items.
// Both are held, so reading the first cannot free the second.
std::pair<py::object, py::object> pair_items(PyObject* obj, const Location& where, const char* what) {
    if (PyTuple_Check(obj)) {
        if (PyTuple_GET_SIZE(obj) != 2) reject(where, what, obj);
        return {py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(obj, 0)),
                py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(obj, 1))};
    }
    if (is_text_or_mapping(obj) || !PySequence_Check(obj)) reject(where, what, obj);
    const Py_ssize_t n = PySequence_Size(obj);
    if (n < 0) throw py::error_already_set();
    if (n != 2) reject(where, what, obj);
    py::object a = own(PySequence_GetItem(obj, 0));
    py::object b = own(PySequence_GetItem(obj, 1));
    return {std::move(a), std::move(b)};
}

// Sorts the run eq[start..] by index; of two entries with the same index the
// later one stays, as when assigning into a map.
template <class Terms>
void canonicalise(Terms& eq, std::size_t start) {
    auto by_index = [](const IntTerm& a, const IntTerm& b) { return a.index < b.index; };
    bool strictly_ascending = true;
    for (std::size_t i = start + 1; i < eq.size(); ++i)
        if (eq[i - 1].index >= eq[i].index) {
            strictly_ascending = false;
            break;
        }
    if (strictly_ascending) return;
    std::stable_sort(eq.begin() + static_cast<std::ptrdiff_t>(start), eq.end(), by_index);
    std::size_t out = start;
    for (std::size_t i = start; i < eq.size(); ++i) {
        if (out > start && eq[out - 1].index == eq[i].index)
            eq[out - 1] = eq[i];
        else
            eq[out++] = eq[i];
    }
    eq.resize(out);
}

template <class Terms>
void read_entry(PyObject* key, PyObject* value, Location& where, Terms& eq) {
    const std::int32_t index = read_int32(key, where, "index");
    At at(where, "index", index);
    eq.push_back(IntTerm{index, read_int32(value, where, "coefficient")});
}

// Entries from an iterable of (key, value) pairs, such as dict.items().
template <class Terms>
void read_items(PyObject* items, Location& where, Terms& eq) {
    py::object iterator = own(PyObject_GetIter(items));
    long long position = 0;
    for (;;) {
        PyObject* next = PyIter_Next(iterator.ptr());
        if (next == nullptr) {
            if (PyErr_Occurred()) throw py::error_already_set();
            break;
        }
        py::object item = py::reinterpret_steal<py::object>(next);
        std::pair<py::object, py::object> entry;
        {
            At at(where, "item", position++);
            entry = pair_items(item.ptr(), where, "expected items() to give (index, coefficient) pairs");
        }
        read_entry(entry.first.ptr(), entry.second.ptr(), where, eq);
    }
}

// Appends the entries of one equation to `eq` from its current end on, sorted
// by index with unique indices.
template <class Terms>
void read_equation_into(PyObject* obj, Location& where, Terms& eq) {
    const std::size_t start = eq.size();
    if (PyDict_Check(obj)) {
        eq.reserve(start + static_cast<std::size_t>(PyDict_GET_SIZE(obj)));
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        bool plain = true;
        // Plain int keys and values run no Python code, so the dict cannot
        // change under the iteration.
        while (PyDict_Next(obj, &pos, &key, &value)) {
            if (!PyLong_CheckExact(key) || !PyLong_CheckExact(value)) {
                plain = false;
                break;
            }
            // Nearly every entry: two small ints, nothing to check.
            std::int32_t k = 0, v = 0;
            if (read_small_int(key, &k) && read_small_int(value, &v)) {
                eq.push_back(IntTerm{k, v});
                continue;
            }
            read_entry(key, value, where, eq);
        }
        if (!plain) {
            // Other kinds may run __index__: read from a snapshot of the items.
            eq.resize(start);
            py::object items = own(PyDict_Items(obj));
            read_items(items.ptr(), where, eq);
        }
    } else if (!PyList_Check(obj) && !PyTuple_Check(obj) && !PyUnicode_Check(obj) && !PyBytes_Check(obj)) {
        PyObject* method = PyObject_GetAttrString(obj, "items");
        if (method == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
            PyErr_Clear();
            reject(where, "expected a dict of index: coefficient", obj);
        }
        py::object held_method = py::reinterpret_steal<py::object>(method);
        py::object items = own(PyObject_CallNoArgs(method));
        read_items(items.ptr(), where, eq);
    } else {
        reject(where, "expected a dict of index: coefficient", obj);
    }
    canonicalise(eq, start);
}

IntEquation read_equation(PyObject* obj, Location& where) {
    IntEquation eq;
    read_equation_into(obj, where, eq);
    return eq;
}

IntEquationList read_equation_list(PyObject* obj, Location& where) {
    IntEquationList list;
    list.reserve(static_cast<std::size_t>(size_hint(obj)));
    bool ok = for_each_item(obj, [&](Py_ssize_t i, PyObject* item) {
        At at(where, "equation", i);
        list.push_back(read_equation(item, where));
    });
    if (!ok) reject(where, "expected a list of equations (dicts)", obj);
    return list;
}

IntEquationTable read_equation_table(PyObject* obj, Location& where) {
    IntEquationTable table;
    if (PyList_Check(obj)) {
        // Sizes of the dicts, for one allocation of the terms; reads no
        // Python code, so the list cannot change under it.
        std::size_t terms = 0;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(obj); ++i) {
            PyObject* item = PyList_GET_ITEM(obj, i);
            if (PyDict_Check(item)) terms += static_cast<std::size_t>(PyDict_GET_SIZE(item));
        }
        table.reserve(static_cast<std::size_t>(PyList_GET_SIZE(obj)), terms);
    }
    bool ok = for_each_item(obj, [&](Py_ssize_t i, PyObject* item) {
        // a million equations take a second or two to read: Ctrl-C need not wait
        if (i % 8192 == 8191 && PyErr_CheckSignals() != 0) throw py::error_already_set();
        At at(where, "equation", i);
        read_equation_into(item, where, table.open_terms());
        table.close();
    });
    if (!ok) reject(where, "expected a list of equations (dicts)", obj);
    return table;
}

}  // namespace

void prepare_thread_for_exceptions() {
    // One real throw and catch: it goes through the same runtime path as any
    // later throw, so the thread-local state is in place afterwards.
    thread_local bool prepared = false;
    if (prepared) return;
    try {
        throw prepared;
    } catch (bool) {
    }
    prepared = true;
}

std::int32_t read_index_argument(PyObject* obj, const char* function, int position) {
    Location where(function, position);
    return read_int32(obj, where, "index");
}

IntEquationList read_equations_argument(PyObject* obj, const char* function, int position) {
    Location where(function, position);
    return read_equation_list(obj, where);
}

IntEquationTable read_equation_table_argument(PyObject* obj, const char* function, int position) {
    Location where(function, position);
    return read_equation_table(obj, where);
}

IntBlockList read_blocks_argument(PyObject* obj, const char* function, int position) {
    Location where(function, position);
    IntBlockList blocks;
    blocks.reserve(static_cast<std::size_t>(size_hint(obj)));
    bool ok = for_each_item(obj, [&](Py_ssize_t i, PyObject* item) {
        At at(where, "block", i);
        auto [key, equations] = pair_items(item, where, "expected a block (key, list of equations)");
        const std::int32_t k = read_int32(key.ptr(), where, "block key");
        blocks.push_back(IntBlock{k, read_equation_list(equations.ptr(), where)});
    });
    if (!ok) reject(where, "expected a list of blocks (key, list of equations)", obj);
    return blocks;
}

IntSolvedRowList read_rows_argument(PyObject* obj, const char* function, int position) {
    Location where(function, position);
    IntSolvedRowList rows;
    rows.reserve(static_cast<std::size_t>(size_hint(obj)));
    bool ok = for_each_item(obj, [&](Py_ssize_t i, PyObject* item) {
        At at(where, "row", i);
        auto [pivot, equation] = pair_items(item, where, "expected a row (pivot, equation)");
        const std::int32_t p = read_int32(pivot.ptr(), where, "pivot");
        rows.push_back(IntSolvedRow{p, read_equation(equation.ptr(), where)});
    });
    if (!ok) reject(where, "expected a list of rows (pivot, equation)", obj);
    return rows;
}

}  // namespace tarnwick::binding
