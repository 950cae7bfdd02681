"""pixo from Python: call any module with NumPy arrays.

    import numpy as np, pixo
    img = pixo.gpu(np.random.rand(64, 64))            # device-resident copy
    out = pixo.call("lintapgpuvek", img, pixo.gpu(np.ones((3, 3)) / 9),
                    "replicate", 0.0)                  # a DeviceArray
    np.asarray(out)                                    # back in host memory

Arguments become host arrays of the natural class:

    NumPy float64/float32      double / single (complex128/complex64: complex)
    NumPy int8..uint64, bool   int8..uint64, logical
    float, int                 1-by-1 double
    bool                       1-by-1 logical
    complex                    1-by-1 complex double
    str                        1-by-n char
    None, []                   0-by-0 double
    list/tuple of numbers      1-by-n double row (logical if all are booleans)
    other list/tuple           1-by-n cell, one element per item
    NumPy object array         cell of the same shape
    DeviceArray, HostArray        passed as they are, without a copy

Shapes: a 0-d array is 1-by-1 and a 1-d array of length n is a 1-by-n row; other
arrays keep their shape (trailing singleton dimensions beyond the second are
dropped, as the host does). Host arrays are column-major: an array in Fortran
order is copied straight into the host array, one in C order (or with other
strides) is reordered during that same copy.

Results of pixo.call: device-resident results are DeviceArray objects (pass them on to further
calls; numpy.asarray() or to_numpy() copies them back); host-resident numeric
results are NumPy arrays in Fortran order that view the host's own data
(no copy, except complex results, which are interleaved; the result owns that
data, nothing else refers to it). HostArray.to_numpy() and numpy.asarray() of
a HostArray or DeviceArray always return a writable copy: changing it never
changes what later calls receive; char results are str;
cell results are lists (vectors) or object arrays (matrices). Results keep the
host's shape: a 1-by-1 result is a (1, 1) array.

The convenience functions (pixo.filter3x3, pixo.median, ...) give NumPy images
NumPy results of their own in the image's order (C order in, C order out;
Fortran order in, Fortran order out) and shape; DeviceArray.to_numpy(order)
copies device data back in either order at memory speed. On the CPU device
they copy less: a NumPy image already in the order a module reads (Fortran
order, or C order where the function runs the image as its transpose) is read
in place for the length of the call (modules never write their inputs), and a
result in the order returned becomes the NumPy array's own memory, which no
later call reuses.

Errors raise PixoError (with .identifier, .arguments and the catalog text as
message); warnings issued by modules arrive as PixoWarning.

Threads and interrupts: calls release the GIL while the module runs and may run
concurrently from several threads; Ctrl-C stops a call at its next check and
raises KeyboardInterrupt (see pixo._runtime for the details).
"""

import os

import numpy as np

from . import _pixo
from ._version import __version__
from ._errors import PixoError, PixoWarning
from ._pixo import Array, DeviceArray, HostArray
from ._npp_ops import dilate, erode, rgb2ycbcr, rotate, ycbcr2rgb
from ._runtime import (
    cpu_target,
    device_cache_limit,
    device_cached_bytes,
    release_device_cache,
    request_interrupt,
    set_device_cache_limit,
    set_worker_threads,
    worker_threads,
)
from ._tomo import backproject, radon_gpu, resize
from ._ops import (
    filter3x3,
    lookup3x3,
    pad,
    pdist,
    radon,
    reconstruct,
    regional_maxima,
    resize_dim,
    thin_edges,
    zero_crossings,
)
from ._regions import label, region_pixels
from ._distance import distance_transform
from ._stats import histogram, median

__all__ = [
    "Array",
    "DeviceArray",
    "HostArray",
    "PixoError",
    "PixoWarning",
    "accounting",
    "cpu_target",
    "device_cache_limit",
    "device_cached_bytes",
    "release_device_cache",
    "request_interrupt",
    "set_device_cache_limit",
    "set_worker_threads",
    "worker_threads",
    "call",
    "filter3x3",
    "gpu",
    "histogram",
    "host_array",
    "label",
    "lookup3x3",
    "median",
    "module_path",
    "modules",
    "pad",
    "pdist",
    "radon",
    "reconstruct",
    "region_pixels",
    "regional_maxima",
    "resize_dim",
    "set_module_path",
    "thin_edges",
    "to_numpy",
    "zero_crossings",
]


def call(name, *args, nout=1):
    """Calls module `name` (the file <name>.so in the module directory).

    The arguments are converted as described in the package documentation and
    passed in order, exactly as the host passes them: no checks are added, so a
    module that trusts its calling layer must receive what it expects. Returns
    the single output, or a tuple of `nout` outputs when nout > 1 (an output the
    module did not set is None).
    """
    return _pixo.call(name, args, nout)


def gpu(a):
    """A device-resident copy of `a` (a DeviceArray is returned as it is).

    NumPy arrays and scalars are copied once, straight into device memory (C
    order and other strides are reordered during that copy)."""
    return _pixo.to_gpu(a)


def host_array(a, sparse=False):
    """`a` converted once into a host array, for reuse in many calls.

    sparse=True flags the array as sparse (its data stay stored in full), for
    modules that refuse sparse inputs.
    """
    return _pixo.host_array(a, sparse)


def to_numpy(x):
    """Any result in host memory: DeviceArray/HostArray -> NumPy array, lists and
    tuples element by element, str and None unchanged, anything else through
    numpy.asarray."""
    if isinstance(x, Array):
        return x.to_numpy()
    if isinstance(x, (list, tuple)):
        return type(x)(to_numpy(e) for e in x)
    if x is None or isinstance(x, str):
        return x
    if isinstance(x, np.ndarray) and x.dtype == object:
        out = np.empty(x.shape, dtype=object)
        for i, e in np.ndenumerate(x):
            out[i] = to_numpy(e)
        return out
    return np.asarray(x)


def module_path():
    """The directory modules are loaded from ($PIXO_MODULE_PATH, or the modules
    directory found from the host library: the package's own when installed,
    the build's in a build tree)."""
    return _pixo.module_path()


def set_module_path(directory):
    """Loads modules from `directory` from now on."""
    _pixo.set_module_path(os.fspath(directory))


def modules():
    """Names of the modules present in the module directory."""
    d = module_path()
    try:
        names = os.listdir(d)
    except OSError:
        return []
    return sorted(n[:-3] for n in names if n.endswith(".so"))


def accounting():
    """Live host resources (arrays, GPU array objects, host blocks, device
    bytes and allocations), for checking that nothing leaks."""
    return _pixo.accounting()
