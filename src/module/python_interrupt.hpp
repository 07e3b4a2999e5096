// Ctrl-C for long C++ work: an Interrupt that asks the interpreter whether a
// signal is pending. Its handler runs (for SIGINT: KeyboardInterrupt is set)
// and the work then throws Interrupted, which register_interrupt turns back
// into the pending Python exception.
//
// Long work runs with the interpreter lock released, so that the process's
// other Python threads (a notebook's control thread, a watchdog, a timer that
// raises SIGINT) keep running meanwhile; each question then takes the lock for
// a moment. Signal handlers run on the main thread only: work called from
// another thread is never stopped by a signal.
#pragma once

#include <pybind11/pybind11.h>

#include "runtime/interrupt.hpp"

namespace tarnwick::binding {

// Whether a signal handler raised an exception, which is then pending on this
// thread. Callable with or without the interpreter lock.
inline bool python_signal_pending(void*) {
    if (PyGILState_Check() != 0) return PyErr_CheckSignals() != 0;
    pybind11::gil_scoped_acquire held;
    return PyErr_CheckSignals() != 0;
}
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
