"""pixo.regional_maxima of C-order NumPy images, run as their transposes, against
the Fortran-order path (the image in the module's own order) for every class,
both connectivities and shapes with plateaus and ties."""

import numpy as np
import pytest

import pixo

from conftest import need, random_array

rng = np.random.default_rng(43)


def plateaued(shape, dtype):
    """Few levels, many pixels copied from a neighbour: plateaus of many sizes."""
    levels = np.unique(random_array(rng, 6, dtype, limit=100))
    img = levels[rng.integers(0, levels.size, size=shape)]
    for axis in (0, 1):
        copy = rng.random(shape) < 0.5
        img = np.where(copy, np.roll(img, 1, axis=axis), img)
    return img.astype(dtype)


@pytest.mark.parametrize("dtype", [d.name for d in pixo._pixo.IMAGE_DTYPES])
@pytest.mark.parametrize("shape", [(37, 53), (1, 40), (40, 1), (300, 230)])
@pytest.mark.parametrize("conn", [4, 8])
def test_c_order_images_give_the_fortran_order_bits(dtype, shape, conn, no_leaks):
    need("crestfindgpuvek")
    img = plateaued(shape, dtype)

    def work():
        plain = pixo.regional_maxima(np.asfortranarray(img), conn)
        transposed = pixo.regional_maxima(np.ascontiguousarray(img), conn)
        assert transposed.flags.c_contiguous and transposed.dtype == np.bool_
        assert np.array_equal(transposed, plain)
        assert np.array_equal(np.asarray(pixo.regional_maxima(pixo.gpu(img), conn)), plain)

    no_leaks(work)


def test_nan_pixels_are_maxima_in_either_order():
    need("crestfindgpuvek")
    img = plateaued((31, 44), "float64")
    img[rng.random(img.shape) < 0.1] = np.nan
    for conn in (4, 8):
        c = pixo.regional_maxima(np.ascontiguousarray(img), conn)
        assert np.array_equal(c, pixo.regional_maxima(np.asfortranarray(img), conn))
        assert c[np.isnan(img)].all()
