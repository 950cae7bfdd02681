"""Image arguments of the convenience functions: the element classes the
image modules take, the checks of an image argument, and the forms results
are returned in. Shared by every calling-layer file (_ops, _tomo, _npp_ops,
_regions, _distance, _stats); it imports none of them.
"""

import math

import numpy as np

from . import _pixo

# The element classes of the image modules (the host's one list of them).
IMAGE_DTYPES = _pixo.IMAGE_DTYPES
FLOAT_DTYPES = (np.dtype("float64"), np.dtype("float32"))


# The element classes of a `require` as a set, one per tuple: a set finds a
# dtype by its hash, a tuple compares it with each entry in turn. Looked up by
# the tuple's identity (hashing a tuple hashes every dtype in it); the entry
# keeps its tuple, so the identity is never that of another tuple.
_DTYPE_SETS = {}


def _dtype_set(dtypes):
    if type(dtypes) is not tuple:
        return frozenset(dtypes)  # a list, say: not kept
    found = _DTYPE_SETS.get(id(dtypes))
    if found is None or found[0] is not dtypes:
        if len(_DTYPE_SETS) >= 256:
            _DTYPE_SETS.clear()
        found = _DTYPE_SETS[id(dtypes)] = (dtypes, frozenset(dtypes))
    return found[1]


class _Image:
    """An image argument: its host shape and element type, wherever it lives."""

    def __init__(self, value, name):
        self.name = name
        # A NumPy array is the common case: tested first, by its exact type.
        self.on_gpu = type(value) is not np.ndarray and isinstance(value, _pixo.DeviceArray)
        if self.on_gpu:
            if value.dtype is None:
                raise TypeError(f"{name} must be a numeric or logical array, not a {value.class_name} array")
            self.value = value
            self.shape = tuple(value.shape)
            self.user_shape = self.shape
            self.order = "F"
            self.dtype = value.dtype
            self.is_complex = value.is_complex
        else:
            if type(value) is np.ndarray:
                a = value  # nothing to convert (the common case, checked first)
            elif isinstance(value, (str, bytes, dict, set)) or value is None:
                raise TypeError(f"{name} must be an array, not {type(value).__name__}")
            else:
                try:
                    a = np.asarray(value)
                except (TypeError, ValueError) as e:
                    raise TypeError(f"{name} cannot be taken as an array: {e}") from None
            dtype = a.dtype
            kind = dtype.kind
            if kind not in "biufc":
                raise TypeError(f"{name} must be a numeric or logical array, not of element type {dtype}")
            self.user_shape = a.shape
            # Results follow the image's layout: Fortran order stays Fortran
            # order, everything else (C order, other strides) gives C order.
            flags = a.flags
            self.order = "F" if flags.f_contiguous and not flags.c_contiguous else "C"
            if a.ndim < 2:
                a = a.reshape((1, -1) if a.ndim == 1 else (1, 1))
            self.value = a
            self.shape = a.shape
            self.dtype = dtype
            self.is_complex = kind == "c"

    def require(self, dtypes=IMAGE_DTYPES, two_d=True, real=True):
        if self.dtype not in _dtype_set(dtypes):
            names = ", ".join(str(d) for d in dtypes)
            raise TypeError(f"{self.name} must be of element type {names}, not {self.dtype}")
        if real and self.is_complex:
            raise TypeError(f"{self.name} must be real")
        if two_d and len(self.shape) > 2:
            raise ValueError(f"{self.name} must be two-dimensional, not of shape {self.shape}")
        return self

    @property
    def empty(self):
        return 0 in self.shape

    @property
    def transposable(self):
        """True for a 2-D C-order NumPy image: its transpose is a Fortran-order
        array that a module reads in place (lent to the call; a plain copy on
        a GPU)."""
        return not self.on_gpu and self.value.ndim == 2 and self.value.flags.c_contiguous

    def gpu(self):
        """The image as a module input: a device image as it is; a NumPy
        image in Fortran order lent to the call without a copy (modules only
        read their inputs); any other a device copy in column-major order."""
        return self.value if self.on_gpu else _pixo.lend(self.value)

    def numpy_result(self, value):
        """A module's result as a NumPy array in this image's order, with the
        image's own shape when it has the image's host shape. A Fortran-order
        result takes over the module's output memory (no copy)."""
        out = value._take_numpy() if self.order == "F" else value.to_numpy(self.order)
        if out.shape == self.shape and self.user_shape != self.shape:
            out = out.reshape(self.user_shape)
        return out

    def transposed_result(self, value):
        """The result of a module run on the transposed image, transposed back
        (value comes in Fortran order, so its transpose is in C order; it takes
        over the module's output memory), with the image's own shape when it
        has the image's host shape (a 1-D image was run as one row). value is
        the call's output as a DeviceArray, or as the NumPy array a call with
        take=True made of it."""
        out = (value if type(value) is np.ndarray else value._take_numpy()).T
        if out.shape == self.shape and self.user_shape != self.shape:
            out = out.reshape(self.user_shape)
        return out


def _result(value, on_gpu, like=None):
    """A module's output for the user: as it is for device images, otherwise a
    NumPy array of its own, in the order of the image `like` (Fortran order
    when there is none)."""
    if on_gpu or value is None:
        return value
    return like.numpy_result(value) if like is not None else value._take_numpy()


def _empty_like(image, dtype=None):
    if image.on_gpu:
        return _pixo.to_gpu(np.zeros(image.shape, dtype=dtype or image.dtype, order="F"))
    return np.zeros(image.user_shape, dtype=dtype or image.dtype, order=image.order)


# Integer classes whose whole range a double holds exactly: the bounds of
# their saturation (the fast path of _scalar_of).
_EXACT_RANGES = {np.dtype(t): (np.iinfo(t).min, np.iinfo(t).max)
                 for t in ("int8", "uint8", "int16", "uint16", "int32", "uint32")}


# Plain int fill values already converted, per element type: making a NumPy
# number costs more than the rest of a small call's argument checks. Ints only
# (equal ints are the same value; a float's -0.0 equals 0.0), and only a few.
_SCALARS = {}


def _scalar_of(value, dtype, name):
    """A 1-by-1 host value of the image's element type (saturated, not wrapped)."""
    if type(value) is int:
        key = (dtype, value)
        found = _SCALARS.get(key)
        if found is not None:
            return found
        found = _plain_scalar_of(value, dtype, name)
        if isinstance(found, np.generic):  # immutable (the general path gives 0-d arrays)
            if len(_SCALARS) >= 256:
                _SCALARS.clear()
            _SCALARS[key] = found
        return found
    return _plain_scalar_of(value, dtype, name)


def _plain_scalar_of(value, dtype, name):
    if type(value) in (int, float) and math.isfinite(value) and abs(value) < 2.0**53:
        # Plain numbers: the same value as the general path below, without
        # building arrays for it.
        bounds = _EXACT_RANGES.get(dtype)
        if bounds is not None:
            return dtype.type(min(max(math.trunc(value), bounds[0]), bounds[1]))
        if dtype.kind in "fb":
            return dtype.type(value)
    v = np.asarray(value)
    if v.size != 1:
        raise ValueError(f"{name} must be a scalar")
    v = v.reshape(())
    if dtype.kind in "iu":
        info = np.iinfo(dtype)
        v = np.clip(np.trunc(v.astype(np.float64)), info.min, info.max)
    return v.astype(dtype)


def _connectivity(conn):
    if conn not in (4, 8):
        raise ValueError(f"connectivity must be 4 or 8, not {conn!r}")
    return float(conn)
