// The extension module `pixo._pixo`: calls into the host, the array objects
// DeviceArray and HostArray, and the translation of host errors and warnings into
// Python exceptions and warnings. The user-facing layer is pixo/__init__.py.
#include <atomic>
#include <csignal>
#include <string>
#include <tuple>
#include <vector>

#include <cuda_runtime.h>
#include <cpu_target.h>

#include "cell_lists.h"
#include "convert.h"
#include "hx/gpu.h"
#include "hx/interrupt.h"
#include "pixo/image_classes.h"

namespace py = pybind11;
using namespace pixo::python;

namespace {

py::object argumentToPython(const host::MsgArg& a) {
    if (auto* v = std::get_if<long>(&a)) return py::int_(*v);
    if (auto* s = std::get_if<std::string>(&a)) {
        PyObject* o = PyUnicode_DecodeUTF8(s->data(), static_cast<py::ssize_t>(s->size()), "replace");
        if (!o) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(o);
    }
    const auto& u = std::get<std::u16string>(a);
    PyObject* o = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(u.data()),
                                        static_cast<py::ssize_t>(u.size() * 2), "replace", nullptr);
    if (!o) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
}

py::tuple argumentsToPython(const std::vector<host::MsgArg>& args) {
    py::tuple t(args.size());
    for (size_t i = 0; i < args.size(); ++i) t[i] = argumentToPython(args[i]);
    return t;
}

py::module_ errorsModule() { return py::module_::import("pixo._errors"); }

// Sets the Python error for a host error (a PixoError carrying its identifier).
void setPixoError(const host::HostError& e) {
    py::object cls = errorsModule().attr("PixoError");
    py::object inst = cls(e.text, e.identifier, argumentsToPython(e.arguments));
    PyErr_SetObject(cls.ptr(), inst.ptr());
}

// Hands the host's pending warnings to Python's warning machinery.
void issueWarnings() {
    std::vector<host::Warning> pending = host::takeWarnings();
    if (pending.empty()) return;
    py::object issue = errorsModule().attr("_issue_warning");
    for (const host::Warning& w : pending) issue(w.identifier, argumentsToPython(w.arguments), w.text);
}

// Ctrl-C during a call: for the length of a call made from the main thread,
// SIGINT asks the running call to stop (it ends at its next check with
// pixo:frame:interrupted) and is then handed on to the handler it replaced
// (Python's, which marks KeyboardInterrupt as pending).
//
// Our handler is installed once in front of that handler and stays there
// between calls, where it only hands the signal on: a call then costs one
// look at the disposition instead of an install and a restore. The flag below
// says whether a main-thread call runs; the signal may land on any thread,
// so it is process-wide.
struct sigaction previousSigint;
std::atomic<bool> forwardingSigint{false};

extern "C" void onSigint(int sig) {
    if (forwardingSigint.load(std::memory_order_relaxed)) pixo::host::requestInterrupt();
    const auto chained = previousSigint.sa_handler;
    if (chained != SIG_IGN && chained != SIG_DFL && chained != nullptr) chained(sig);
}

// The interpreter's main thread, looked up once (it never changes).
unsigned long mainThreadId = 0;

bool inMainThread() { return PyThread_get_thread_ident() == mainThreadId; }

bool isOurs(const struct sigaction& a) { return !(a.sa_flags & SA_SIGINFO) && a.sa_handler == onSigint; }

// A handler that is not a plain function (ignored, or given with
// SA_SIGINFO) is left as it was, and SIGINT does not stop calls.
bool leftAlone(const struct sigaction& a) { return (a.sa_flags & SA_SIGINFO) || a.sa_handler == SIG_IGN; }

class SigintForwarding {
public:
    explicit SigintForwarding(bool mainThread) {
        if (!mainThread) return;
        struct sigaction current {};
        if (sigaction(SIGINT, nullptr, &current) != 0 || leftAlone(current)) return;
        if (!isOurs(current)) {
            // In front of the handler found (Python's, or one set since the
            // last call), with its mask and flags, so that outside calls a
            // signal is handled as that handler would be. Where ours could
            // not stand in for it between calls (the default action, or a
            // handler reset on delivery), ours is in place for this call only.
            restore_ = current.sa_handler == SIG_DFL || (current.sa_flags & SA_RESETHAND);
            struct sigaction mine {};
            mine.sa_handler = onSigint;
            if (restore_) {
                sigemptyset(&mine.sa_mask);
            } else {
                mine.sa_mask = current.sa_mask;
                mine.sa_flags = current.sa_flags;
            }
            if (sigaction(SIGINT, &mine, &previousSigint) != 0) {
                restore_ = false;
                return;
            }
        }
        forwardingSigint.store(true, std::memory_order_relaxed);
        active_ = true;
    }
    ~SigintForwarding() {
        if (!active_) return;
        forwardingSigint.store(false, std::memory_order_relaxed);
        if (restore_) sigaction(SIGINT, &previousSigint, nullptr);
    }
    SigintForwarding(const SigintForwarding&) = delete;
    SigintForwarding& operator=(const SigintForwarding&) = delete;

private:
    bool active_ = false;
    bool restore_ = false;
};

// Calls module `name` with the Python values of `args` (argument k lent as
// lend() would lend it when bit k of `lend` is set); its outputs, with the
// host's warnings handed to Python on the way.
std::vector<host::Array> runModule(const std::string& name, const py::sequence& args, int nout,
                                   unsigned long long lend = 0) {
    if (nout < 0) throw py::value_error("nout must not be negative");
    std::vector<Argument> arguments;
    arguments.reserve(args.size());
    std::vector<const hxArray*> inputs;
    inputs.reserve(args.size());
    size_t k = 0;
    for (py::handle a : args) {
        const bool lent = k < 64 && ((lend >> k) & 1) != 0;
        arguments.push_back(lent ? lentArgument(a) : toArgument(a));
        inputs.push_back(arguments.back().array);
        ++k;
    }
    host::takeWarnings();  // nothing left over from elsewhere is reported as ours
    std::vector<host::Array> outputs;
    try {
        // The module runs without the GIL: other Python threads go on meanwhile.
        // The arguments stay alive: `arguments` owns the built ones and `args`
        // (held by the caller) the borrowed ones.
        SigintForwarding forwarding(inMainThread());
        py::gil_scoped_release unlocked;
        outputs = host::call(name, nout, inputs);
    } catch (const host::HostError& e) {
        // A Ctrl-C that stopped the call is raised as KeyboardInterrupt (the
        // signal's own handler ran); an interrupt requested otherwise stays
        // PixoError pixo:frame:interrupted.
        if (e.identifier == "pixo:frame:interrupted" && PyErr_CheckSignals() != 0) throw py::error_already_set();
        // Warnings issued before the error still reach the user; the error wins
        // over a warning that the filters turn into an exception.
        try {
            issueWarnings();
        } catch (py::error_already_set&) {
        }
        throw;
    }
    issueWarnings();
    return outputs;
}

// The Python result of a call: None, one value, or a tuple of nout values.
py::object callResult(const std::vector<py::object>& results, int nout) {
    if (nout <= 1) return results.empty() ? py::none() : results[0];
    py::tuple t(static_cast<size_t>(nout));
    for (size_t i = 0; i < static_cast<size_t>(nout); ++i) t[i] = i < results.size() ? results[i] : py::none();
    return t;
}

py::object call(const std::string& name, const py::sequence& args, int nout, bool take, unsigned long long lend) {
    std::vector<host::Array> outputs = runModule(name, args, nout, lend);
    std::vector<py::object> results;
    for (host::Array& out : outputs) {
        if (!out) {
            results.push_back(py::none());
            continue;
        }
        if (take) {
            results.push_back(takenResult(std::move(out)));
            continue;
        }
        auto owner = std::make_shared<host::Array>(std::move(out));
        results.push_back(fromArray(owner, owner->get(), false));
    }
    return callResult(results, nout);
}

// As call, with every output brought to host memory as NumPy values; a cell of
// real arrays of one class as views of one buffer (cellAsNumpyViews), so that
// a cell of many small arrays costs no array object per element.
py::object callGathered(const std::string& name, const py::sequence& args, int nout) {
    std::vector<host::Array> outputs = runModule(name, args, nout);
    std::vector<py::object> results;
    for (host::Array& out : outputs) {
        if (!out) {
            results.push_back(py::none());
            continue;
        }
        py::object views = cellAsNumpyViews(out.get());
        if (!views.is_none()) {
            results.push_back(std::move(views));
            continue;
        }
        auto owner = std::make_shared<host::Array>(std::move(out));
        results.push_back(fromArray(owner, owner->get(), true));
    }
    return callResult(results, nout);
}

template <class Ref> Ref makeRef(host::Array a) {
    Ref r;
    r.owner = std::make_shared<host::Array>(std::move(a));
    r.array = r.owner->get();
    return r;
}

py::object toGPU(py::handle obj) {
    // The type looked up once (pybind11's test finds it by name every time).
    static PyTypeObject* const deviceArrayType = reinterpret_cast<PyTypeObject*>(py::type::of<DeviceArrayRef>().ptr());
    if (PyObject_TypeCheck(obj.ptr(), deviceArrayType)) return py::reinterpret_borrow<py::object>(obj);
    return py::cast(makeRef<DeviceArrayRef>(deviceCopyOf(obj)));
}

HostArrayRef toHostArray(py::handle obj, bool sparse) {
    host::Array a = toOwnedArray(obj);
    if (a.isGPU()) a = host::toHost(a);
    if (sparse) a = host::markSparse(std::move(a));
    return makeRef<HostArrayRef>(std::move(a));
}

// A function of a module, looked up once and kept for the process's life:
// importing an imported module still goes through the import machinery.
py::handle attributeOf(const char* module, const char* name) {
    // One entry per (module, name) pair used below; the pointers are literals.
    static std::vector<std::tuple<const char*, const char*, PyObject*>> found;
    for (const auto& [m, n, f] : found)
        if (m == module && n == name) return f;
    PyObject* f = py::object(py::module_::import(module).attr(name)).release().ptr();
    found.emplace_back(module, name, f);
    return f;
}

// The array's data as a Python value that shares nothing with the array.
py::object copiedToPython(const ArrayRef& r) {
    py::object v = fromArray(r.owner, r.array, true);
    if (hxIsGPUArray(r.array)) return v;  // gathered: already a fresh copy
    return attributeOf("pixo._runtime", "copy_result")(v);
}

py::tuple shapeOf(const ArrayRef& r) { return dimsTuple(visibleDims(r.array)); }

std::string reprOf(const char* type, const ArrayRef& r) {
    std::string shape;
    for (size_t d : visibleDims(r.array)) {
        if (!shape.empty()) shape += 'x';
        shape += std::to_string(d);
    }
    std::string s = std::string(type) + "(" + shape + " " + hxClassName(hxGetClassID(r.array));
    if (hxIsComplex(r.array)) s += " complex";
    if (hxIsSparse(r.array)) s += " sparse";
    return s + ")";
}

}  // namespace

PYBIND11_MODULE(_pixo, m) {
    m.doc() = "Calls into the pixo host: host arrays, device arrays and modules.";
    mainThreadId = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();

    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const host::HostError& e) {
            setPixoError(e);
        }
    });

    py::class_<ArrayRef>(m, "Array", "A host array held for Python (base of DeviceArray and HostArray).")
        .def_property_readonly("shape", &shapeOf, "Dimensions, trailing singletons beyond the second dropped.")
        .def_property_readonly("ndim", [](const ArrayRef& r) { return visibleDims(r.array).size(); })
        .def_property_readonly("size", [](const ArrayRef& r) { return hxGetNumberOfElements(r.array); })
        .def_property_readonly(
            "dtype", [](const ArrayRef& r) { return dtypeOf(hxGetClassID(r.array), hxIsComplex(r.array)); },
            "The NumPy element type (None for char and cell arrays).")
        .def_property_readonly("class_name", [](const ArrayRef& r) { return hxClassName(hxGetClassID(r.array)); },
                               "The host's name of the array's class.")
        .def_property_readonly("is_complex", [](const ArrayRef& r) { return hxIsComplex(r.array); })
        .def_property_readonly("is_sparse", [](const ArrayRef& r) { return hxIsSparse(r.array); })
        .def_property_readonly("on_gpu", [](const ArrayRef& r) { return hxIsGPUArray(r.array); })
        .def(
            "to_numpy",
            [](const ArrayRef& r, const std::string& order, bool swapped) {
                if (order != "C" && order != "F") throw py::value_error("order must be \"C\" or \"F\"");
                py::object v = orderedCopy(r, order[0], swapped);
                if (swapped && v.is_none()) throw py::type_error("only numeric arrays can be returned swapped");
                return v.is_none() ? copiedToPython(r) : v;
            },
            py::arg("order") = "F", py::arg("swapped") = false,
            "A copy of the data in host memory as a writable NumPy array in Fortran (order=\"F\") or C "
            "(order=\"C\") order (str for char arrays, list for cells): changing it never changes the array. "
            "swapped=True exchanges the first two dimensions (numeric arrays).")
        .def(
            "__array__",
            [](const ArrayRef& r, py::object dtype, py::object copy) {
                // A writable copy; numpy.asarray() of a HostArray therefore never
                // gives a view through which later calls' input could change.
                py::object a = attributeOf("numpy", "asarray")(copiedToPython(r));
                if (!dtype.is_none()) a = a.attr("astype")(dtype);
                (void)copy;
                return a;
            },
            py::arg("dtype") = py::none(), py::arg("copy") = py::none());

    py::class_<DeviceArrayRef, ArrayRef>(m, "DeviceArray",
                                      "An array resident in device memory. Pass it to further calls without "
                                      "copying; numpy.asarray() or to_numpy() brings the data back.")
        .def("__repr__", [](const DeviceArrayRef& r) { return reprOf("DeviceArray", r); })
        .def("_take_numpy", &takeAsNumpy,
             "The data as a NumPy array in Fortran order. When this object is their only holder (a call's "
             "fresh result) they are handed over without a copy and this object is left 0-by-0; otherwise "
             "a copy, as to_numpy(\"F\").");
    py::class_<LentInput>(m, "LentInput",
                          "A Fortran-order NumPy array that each call it is passed to reads in place "
                          "(see lend).");
    m.def("lend", &lendOrCopy, py::arg("a"),
          "`a` as a module input without a copy where it can be: a native-order numeric Fortran-contiguous "
          "NumPy array is lent to each call it is passed to, for the length of that call (a device that "
          "cannot map it gets a copy then); anything else becomes a DeviceArray copy like to_gpu.");
    py::class_<HostArrayRef, ArrayRef>(m, "HostArray",
                                       "An array already converted for the host, reusable across calls.")
        .def("__repr__", [](const HostArrayRef& r) { return reprOf("HostArray", r); });

    m.def("call", &call, py::arg("name"), py::arg("args"), py::arg("nout") = 1, py::arg("take") = false,
          py::arg("lend") = 0,
          "Calls module `name` with the arguments of the sequence `args`. With take=True every output "
          "comes back as a NumPy array of its own (device outputs in Fortran order, their memory handed "
          "over without a copy where it can be, as DeviceArray._take_numpy does) instead of a DeviceArray. "
          "Bit k of `lend` passes argument k as lend(args[k]) would, without making the LentInput.");
    m.def("call_gathered", &callGathered, py::arg("name"), py::arg("args"), py::arg("nout") = 1,
          "Calls module `name` like call(), with every output brought back to host memory as NumPy values. A "
          "cell of real arrays of one class becomes a list of Fortran-order NumPy arrays that are views of one "
          "fresh buffer holding all their data (one copy per element, no array object per element); other "
          "outputs come back as to_numpy() gives them.");
    m.def("to_gpu", &toGPU, py::arg("a"), "A device-resident copy of `a` (a DeviceArray is returned as it is).");
    m.def(
        "to_gpu_padded",
        [](const py::array& a, size_t beforeRows, size_t beforeCols, size_t afterRows, size_t afterCols,
           unsigned char fill) {
            return makeRef<DeviceArrayRef>(paddedDeviceCopyOf(a, beforeRows, beforeCols, afterRows, afterCols, fill));
        },
        py::arg("a"), py::arg("before_rows"), py::arg("before_cols"), py::arg("after_rows"), py::arg("after_cols"),
        py::arg("fill"),
        "A device copy of the Fortran-order one-byte array `a` with `fill` around it (rows and columns), "
        "made in one copy.");
    m.def("host_array", &toHostArray, py::arg("a"), py::arg("sparse") = false,
          "`a` converted once into a host-resident array, optionally flagged sparse.");
    m.def("module_path", &host::modulePath);
    m.def("set_module_path", &host::setModulePath, py::arg("directory"));
    m.def("is_loaded", &host::isLoaded, py::arg("name"));
    m.def("is_locked", &host::isLocked, py::arg("name"));
    m.def("unload_modules", &host::unloadModules);
    // The element types image modules take, from the one list of image classes.
    py::list imageDtypes;
#define PIXO_IMAGE_DTYPE(T, ID, NAME) imageDtypes.append(py::dtype(NAME));
    PIXO_IMAGE_CLASSES(PIXO_IMAGE_DTYPE)
#undef PIXO_IMAGE_DTYPE
    m.attr("IMAGE_DTYPES") = py::tuple(imageDtypes);
    m.def("request_interrupt", &host::requestInterrupt,
          "Asks the running calls to stop at their next check (safe from any thread).");
    m.def("interrupt_pending", [] { return hxIsInterruptPending(); });
    m.def("cpu_target", [] { return std::string(pixo::cpu::name(pixo::cpu::current())); });
    m.def("set_worker_threads", [](unsigned n) { pixo::device::setWorkerThreads(n); }, py::arg("n"));
    m.def("worker_threads", [] { return pixo::device::workerThreads(); });
    m.def("release_device_cache", [] { return pixo::device::releaseCachedBlocks(); });
    m.def("set_device_cache_limit", [](size_t bytes) { pixo::device::setCacheLimit(bytes); }, py::arg("nbytes"));
    m.def("device_cache_limit", [] { return pixo::device::cacheLimit(); });
    m.def("device_cached_bytes", [] { return pixo::device::cachedBytes(); });
    m.def("accounting", [] {
        const host::Accounting a = host::accounting();
        py::dict d;
        d["arrays"] = a.arrays;
        d["gpu_array_objects"] = a.gpuArrayObjects;
        d["host_blocks"] = a.hostBlocks;
        d["device_bytes"] = a.deviceBytes;
        d["device_allocations"] = a.deviceAllocations;
        return d;
    });
}
