/*
 * Turns a cell of real numeric arrays into a Python list of NumPy arrays that all view one fresh
 * buffer, or returns None so the caller can take its general path. Every element is checked, and
 * its offset recorded, before anything is allocated. Then each element's bytes are copied into its
 * slot. Last, a column-major view is built for each element, with the shared buffer as its base.
 */
#include "cell_lists.h"

#include <cstring>
#include <vector>

#include <pybind11/numpy.h>

#include "convert.h"
#include "device_controls.h"
#include "hx/gpu.h"

namespace pixo::python {

namespace {

// Copies of at least this many bytes in all release the GIL.
constexpr size_t kReleaseGilBytes = size_t(1) << 20;

}  // namespace

py::object cellAsNumpyViews(const hxArray* cell) {
    if (cell == nullptr || !hxIsCell(cell)) return py::none();
    const size_t n = hxGetNumberOfElements(cell);
    // An empty cell yields an empty list before element 0 is read for its class.
    if (n == 0) return py::list();
    const hxArray* first = hxGetCell(cell, 0);
    if (first == nullptr) return py::none();
    const hxClassID cls = hxGetClassID(first);
    // The first element fixes the class and the host or device placement that every element must
    // match.
    const bool onDevice = hxIsGPUArray(first);
    py::object dt = dtypeOf(cls, false);
    if (dt.is_none()) return py::none();
    const py::dtype dtype = py::reinterpret_borrow<py::dtype>(dt);
    const size_t elemBytes = static_cast<size_t>(dtype.itemsize());

    // Each element's place in the buffer, in elements; every element checked
    // before anything is allocated.
    std::vector<size_t> offsets(n);
    size_t total = 0;
    for (size_t k = 0; k < n; ++k) {
        const hxArray* e = hxGetCell(cell, k);
        if (e == nullptr || hxGetClassID(e) != cls || hxIsComplex(e) || hxIsSparse(e) || hxIsGPUArray(e) != onDevice)
            return py::none();
        offsets[k] = total;
        // Worked example: elements of 3 and 5 values get offsets 0 and 3, and total becomes 8.
        total += hxGetNumberOfElements(e);
    }
    py::array buffer(dtype, std::vector<py::ssize_t>{static_cast<py::ssize_t>(total)});
    char* base = static_cast<char*>(buffer.mutable_data());
    auto copyAll = [&] {
        for (size_t k = 0; k < n; ++k) {
            const hxArray* e = hxGetCell(cell, k);
            const size_t bytes = hxGetNumberOfElements(e) * elemBytes;
            // An empty element adds no bytes, so its offset equals the next element's.
            if (bytes == 0) continue;
            // Device data go through the device's own copy (host memory on
            // the CPU device, where this is a plain copy).
            if (onDevice) pixo::device::hostSideCopy(base + offsets[k] * elemBytes, hxGetData(e), bytes);
            else std::memcpy(base + offsets[k] * elemBytes, hxGetData(e), bytes);
        }
    };
    // The buffer was allocated with the GIL held; only the raw copy runs without it.
    if (total * elemBytes >= kReleaseGilBytes) {
        py::gil_scoped_release unlocked;
        copyAll();
    } else {
        copyAll();
    }

    py::list out(n);
    std::vector<py::ssize_t> shape, strides;
    for (size_t k = 0; k < n; ++k) {
        const std::vector<size_t> dims = visibleDims(hxGetCell(cell, k));
        shape.assign(dims.begin(), dims.end());
        strides.resize(dims.size());
        py::ssize_t stride = static_cast<py::ssize_t>(elemBytes);
        // Worked example: dims {2,3} of 8-byte elements give strides {8,16}.
        for (size_t d = 0; d < dims.size(); ++d) {
            strides[d] = stride;
            stride *= shape[d];
        }
        // Passing buffer as the base keeps the shared memory alive while any view remains.
        out[k] = py::array(dtype, shape, strides, base + offsets[k] * elemBytes, buffer);
    }
    return out;
}

}  // namespace pixo::python
