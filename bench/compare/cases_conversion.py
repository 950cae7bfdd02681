"""The front door: NumPy arrays into device memory, beside NumPy's own copy."""
import numpy as np

import pixo
from harness import Case
from inputs import noise


def cases(quick):
    n = 256 if quick else 2048
    out = []
    for dt in (np.bool_, np.uint8, np.uint16, np.float32, np.float64):
        c = np.ascontiguousarray(noise((n, n), dt, 41))
        f = np.asfortranarray(c)
        out.append(Case(
            "to device (pixo.gpu)", f"{n}x{n} {np.dtype(dt).name}",
            lambda f=f: pixo.gpu(f),
            {"numpy copy": lambda c=c: c.copy()},
            agree=lambda a, b: "bit-exact" if np.array_equal(np.asarray(a), b) else "differs",
            numpy=lambda c=c: pixo.gpu(c),
            note="device column: a Fortran-order array; end to end: the C-order one, reordered on the way"))
    return out
