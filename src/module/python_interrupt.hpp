// Ctrl-C for long C++ work: an Interrupt that asks the interpreter whether a
// signal is pending. Its handler runs (for SIGINT: KeyboardInterrupt is set)
// and the work then throws Interrupted, which register_interrupt turns back
// into the pending Python exception.
#pragma once

#include <pybind11/pybind11.h>

#include "runtime/interrupt.hpp"

namespace tarnwick::binding {

// For work that runs holding the interpreter lock.
inline bool python_signal_pending(void*) { return PyErr_CheckSignals() != 0; }
inline Interrupt python_interrupt() { return Interrupt{&python_signal_pending, nullptr}; }

// Registers the translation of Interrupted: the exception the signal handler
// set is already pending; KeyboardInterrupt if, oddly, none is.
inline void register_interrupt() {
    pybind11::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const Interrupted&) {
            if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
        }
    });
}

}  // namespace tarnwick::binding
