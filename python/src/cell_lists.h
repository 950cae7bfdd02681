// A cell of many small arrays (per-label lists, say) brought to NumPy at a
// cost per element of one copy and one view, rather than an array object and
// a copy of its own for each.
#pragma once

#include <pybind11/pybind11.h>

#include "pixo/host.h"

namespace pixo::python {

namespace py = pybind11;

// The elements of `cell`, real numeric arrays of one class in host or device
// memory, as a list of NumPy arrays in Fortran order of their shapes: views of
// one fresh NumPy buffer that holds all their data, each element copied into
// it once. The views alias nothing of pixo's, and no two of them overlap.
// None when the cell holds anything else (complex, sparse, char, cell or
// mixed-class elements), for the caller's general path.
py::object cellAsNumpyViews(const hxArray* cell);

}  // namespace pixo::python
