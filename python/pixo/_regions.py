"""Connected components and per-label pixel lists (modules ccmarkgpuvek and
blobstatgpuvek)."""

import numpy as np

from . import _pixo
from ._images import IMAGE_DTYPES, _connectivity, _Image, _result

# Classes a label image may have (logical is not a label class).
LABEL_DTYPES = tuple(d for d in IMAGE_DTYPES if d != np.dtype(bool))


def label(image, connectivity=8):
    """Labels the connected components of a 2-D image (module ccmarkgpuvek).

    Every nonzero element (NaN included) is foreground. Returns (labels, count):
    labels is a float64 array of the image's shape holding 0 for background and
    1..count for the components, numbered in the column-major order of their
    first element (walking down each column, left to right); count is an int.
    connectivity is 4 (edge neighbours) or 8 (edge and corner neighbours). A
    DeviceArray image gives a DeviceArray of labels.

    A NumPy image whose labels come back in C order (a C-order or strided
    one) is labelled as its transpose, with the components numbered in
    row-major order of their first elements there: the same numbers, element
    for element. A C-order image is then lent to the module as it is (its
    memory read in column-major order is the transpose; a plain copy on a
    GPU), and the labels come back without reordering.

    >>> import numpy as np, pixo
    >>> img = np.array([[1, 1, 0, 0],
    ...                 [0, 0, 0, 1],
    ...                 [1, 0, 0, 1]], dtype=np.uint8)
    >>> labels, count = pixo.label(img)
    >>> count
    3
    >>> labels
    array([[1., 1., 0., 0.],
           [0., 0., 0., 3.],
           [2., 0., 0., 3.]])
    """
    img = _Image(image, "image").require()
    conn = _connectivity(connectivity)
    if not img.on_gpu and img.order == "C":
        labels, count = _pixo.call("ccmarkgpuvek", (_pixo.lend(img.value.T), conn, "rowmajor"), 2)
        return img.transposed_result(labels), _count(count)
    labels, count = _pixo.call("ccmarkgpuvek", (img.gpu(), conn), 2)
    return _result(labels, img.on_gpu, img), _count(count)


def _count(count):
    # A DeviceArray's own copy: numpy.asarray would first probe it for the
    # buffer and array interfaces, a cost that small images feel.
    n = count.to_numpy() if isinstance(count, _pixo.Array) else np.asarray(count)
    return int(n.reshape(-1)[0])


def region_pixels(labels, count):
    """The pixels of every label 1..count of a label image (module blobstatgpuvek).

    Returns (indices, subscripts), two lists of `count` NumPy float64 arrays.
    For label j + 1, indices[j] is a column (c-by-1) of the 1-based linear
    indices of its pixels in column-major order, ascending, and subscripts[j]
    is c-by-2: the 1-based column and the 1-based row of the same pixels (for
    arrays of more than two dimensions the column keeps counting across the
    trailing dimensions). A label without pixels gets 0-by-1 and 0-by-2 arrays.
    Labels are truncated toward zero (2.7 is label 2); 0, values below 1, NaN
    and labels above `count` are in no list. Any real class but logical, of any
    number of dimensions, in host or device memory. Every label has its two
    lists, so a count whose lists cannot fit the device's free memory raises
    PixoError hxgpu:array:outOfMemory before anything is allocated. The lists
    of each output are views of one NumPy buffer of their own (no two overlap),
    which lives as long as any of them does.

    >>> import numpy as np, pixo
    >>> lab = np.array([[1, 0, 2],
    ...                 [1, 2, 2]], dtype=np.uint8)
    >>> idx, sub = pixo.region_pixels(lab, 2)
    >>> idx[1].ravel()
    array([4., 5., 6.])
    >>> sub[1]
    array([[2., 2.],
           [3., 1.],
           [3., 2.]])
    """
    lab = _Image(labels, "labels").require(dtypes=LABEL_DTYPES, two_d=False)
    n = np.asarray(count)
    if n.size != 1 or not np.isfinite(n.astype(np.float64)).all():
        raise ValueError("count must be one finite number")
    n = int(np.trunc(float(n.reshape(()))))
    if n < 0 or n >= 4294967295:
        raise ValueError(f"count must be in 0..4294967294, not {n}")
    if n == 0:
        return [], []
    # Both lists come back as views of one fresh NumPy buffer per output, each
    # list copied into it once: no array object, and no copy of its own, per
    # label (a count can run into the hundreds of thousands).
    indices, subscripts = _pixo.call_gathered("blobstatgpuvek", (lab.value, float(n)), 2)
    return indices, subscripts
