// Values kept for the life of the process, never destroyed: Python objects in
// them outlive the interpreter's finalisation safely (nothing touches them at
// exit).
//
// Once: a value made on first use, by code that may release the GIL (an
// import does, and so can any Python code it runs). A function-local static
// is unsafe for that: its guard is held while the initialiser runs, so a
// second thread that reaches the static waits on the guard while holding the
// GIL, and the first thread can never take the GIL back. Once waits with the
// GIL released instead.
//
// Kept: an object set while its module loads (a record type, a table).
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <mutex>
#include <new>

namespace orvane::pyx {

namespace py = pybind11;

template <typename T>
class Once {
public:
    constexpr Once() = default;
    Once(const Once&) = delete;
    Once& operator=(const Once&) = delete;

    // The value, made by `make()` (called with the GIL held) the first time.
    // Call with the GIL held. An exception of `make` reaches this caller, and
    // the next call tries again.
    template <typename F>
    T& get(F&& make) {
        if (!ready_.load(std::memory_order_acquire)) {
            {
                py::gil_scoped_release nogil;
                mutex_.lock();  // waited for without the GIL
            }
            std::unique_lock<std::mutex> lock(mutex_, std::adopt_lock);
            if (!ready_.load(std::memory_order_relaxed)) {
                ::new (static_cast<void*>(storage_)) T(make());
                ready_.store(true, std::memory_order_release);
            }
        }
        return *std::launder(reinterpret_cast<T*>(storage_));
    }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
    std::mutex mutex_;
    std::atomic<bool> ready_{false};
};

// An object set while its module loads. A Kept at namespace scope is
// constant-initialised.
class Kept {
public:
    constexpr Kept() = default;
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;

    // Keep `o` (call with the GIL held); returns it.
    py::handle set(py::object o) { return ptr_ = o.release().ptr(); }
    // A new reference to the kept object.
    py::object get() const { return py::reinterpret_borrow<py::object>(ptr_); }
    PyObject* ptr() const { return ptr_; }

private:
    PyObject* ptr_ = nullptr;
};

// module.attr, looked up once and kept for the life of the process.
inline py::handle once_attr(Once<py::handle>& slot, const char* module, const char* attr) {
    return slot.get([&] { return py::object(py::module_::import(module).attr(attr)).release(); });
}

}  // namespace orvane::pyx
