"""Rotation, erosion/dilation and colour conversion from Python, against
OpenCV and scikit-image where their semantics coincide with ours."""

import numpy as np
import pytest

import pixo

cv2 = pytest.importorskip("cv2")


def rng(seed):
    return np.random.default_rng(seed)


@pytest.mark.parametrize("shape", [(31, 31), (40, 25)])
def test_quarter_turns_are_exact(shape):
    a = rng(1).integers(0, 256, shape, dtype=np.uint8)
    for k, angle in enumerate((90, 180, 270, -90)):
        expect = np.rot90(a, k=[1, 2, 3, -1][k])
        for method in ("nearest", "bilinear", "bicubic"):
            np.testing.assert_array_equal(pixo.rotate(a, angle, expect.shape, method), expect)


@pytest.mark.parametrize("method,flag", [("bilinear", "INTER_LINEAR"), ("bicubic", "INTER_CUBIC")])
def test_rotation_agrees_with_opencv_inside(method, flag):
    cv2.setNumThreads(2)
    m, n = 81, 64
    y, x = np.mgrid[0:m, 0:n]
    a = (127 + 60 * np.sin(x / 7.0) * np.cos(y / 9.0)).astype(np.uint8)
    angle = 30.0
    ours = pixo.rotate(a, angle, method=method)
    rot = cv2.getRotationMatrix2D(((n - 1) / 2, (m - 1) / 2), angle, 1.0)
    theirs = cv2.warpAffine(a, rot, (n, m), flags=getattr(cv2, flag))
    # Compare where the source point is well inside the image.
    inv = cv2.invertAffineTransform(rot)
    sx = inv[0, 0] * x + inv[0, 1] * y + inv[0, 2]
    sy = inv[1, 0] * x + inv[1, 1] * y + inv[1, 2]
    inside = (sx > 2) & (sx < n - 3) & (sy > 2) & (sy < m - 3)
    assert inside.sum() > m * n // 3
    diff = np.abs(ours.astype(int) - theirs.astype(int))[inside]
    assert diff.max() <= 2


def test_rotation_classes_pages_and_residency():
    a = rng(2).random((12, 10, 2)).astype(np.float32)
    out = pixo.rotate(a, 45.5, (16, 16), "bicubic")
    assert out.shape == (16, 16, 2) and out.dtype == np.float32
    np.testing.assert_array_equal(out[:, :, 1], pixo.rotate(a[:, :, 1], 45.5, (16, 16), "bicubic"))
    d = pixo.rotate(pixo.gpu(a[:, :, 0]), 45.5, (16, 16), "bicubic")
    assert isinstance(d, pixo.DeviceArray)
    np.testing.assert_array_equal(np.asarray(d), out[:, :, 0])
    b = pixo.rotate(np.eye(5, dtype=bool), 10, method="bilinear")
    assert b.dtype == np.bool_
    with pytest.raises(TypeError):
        pixo.rotate(np.zeros((3, 3)), 10)
    with pytest.raises(ValueError):
        pixo.rotate(np.zeros((3, 3), np.uint8), 10, method="cubic")


FOOTPRINTS = [
    np.ones((3, 3), bool),
    np.ones((7, 7), bool),
    np.ones((1, 5), bool),
    np.array([[0, 1, 0], [1, 1, 1], [0, 1, 0]], bool),
    np.array([[0, 1, 0, 0], [1, 1, 1, 1], [0, 1, 0, 1]], bool),
    rng(3).random((9, 6)) < 0.6,
]


@pytest.mark.parametrize("k", range(len(FOOTPRINTS)))
@pytest.mark.parametrize("op", ["erode", "dilate"])
def test_morphology_equals_opencv(op, k):
    cv2.setNumThreads(2)
    fp = FOOTPRINTS[k]
    a = rng(k).integers(0, 256, (57, 43), dtype=np.uint8)
    ours = getattr(pixo, op)(a, fp)
    theirs = getattr(cv2, op)(a, fp.astype(np.uint8))
    np.testing.assert_array_equal(ours, theirs)
    b = a > 128
    ours_b = getattr(pixo, op)(b, fp)
    theirs_b = getattr(cv2, op)(b.astype(np.uint8), fp.astype(np.uint8)).astype(bool)
    assert ours_b.dtype == np.bool_
    np.testing.assert_array_equal(ours_b, theirs_b)


FOOTPRINT_FORMS = {
    "uint8 0/1": lambda fp: fp.astype(np.uint8),
    "uint8 0/7": lambda fp: fp.astype(np.uint8) * 7,
    "int64": lambda fp: fp.astype(np.int64) * -3,
    "float": lambda fp: fp * 0.5,
    "nested lists": lambda fp: fp.astype(int).tolist(),
    "Fortran uint8": lambda fp: np.asfortranarray(fp.astype(np.uint8)),
    "strided uint8": lambda fp: np.repeat(fp.astype(np.uint8), 2, axis=1)[:, ::2],
    "read-only uint8": lambda fp: np.frombuffer(fp.astype(np.uint8).tobytes(), np.uint8).reshape(fp.shape),
}


@pytest.mark.parametrize("form", FOOTPRINT_FORMS)
@pytest.mark.parametrize("op", ["erode", "dilate"])
def test_footprints_of_every_form_act_as_their_nonzero_entries(op, form, no_leaks):
    fp = FOOTPRINTS[4]
    a = rng(11).integers(0, 256, (23, 30), dtype=np.uint8)

    def work():
        for image in (a, np.asfortranarray(a), a[::2, 1::3], a > 100):
            want = getattr(pixo, op)(image, fp)
            np.testing.assert_array_equal(getattr(pixo, op)(image, FOOTPRINT_FORMS[form](fp)), want)

    no_leaks(work)


def test_morphology_pages_and_errors():
    a = rng(5).integers(0, 256, (20, 18, 3), dtype=np.uint8)
    out = pixo.dilate(a, np.ones((3, 5)))
    for p in range(3):
        np.testing.assert_array_equal(out[:, :, p], pixo.dilate(a[:, :, p], np.ones((3, 5))))
    assert pixo.erode(np.zeros((0, 4), np.uint8), np.ones((3, 3))).shape == (0, 4)
    with pytest.raises(TypeError):
        pixo.erode(np.zeros((3, 3), np.int16), np.ones((3, 3)))
    with pytest.raises(ValueError):
        pixo.dilate(np.zeros((3, 3), np.uint8), np.ones((0, 3)))


def test_colour_against_scikit_image_and_round_trip():
    skcolor = pytest.importorskip("skimage.color")
    a = rng(6).integers(0, 256, (64, 48, 3), dtype=np.uint8)
    ycc = pixo.rgb2ycbcr(a)
    assert ycc.shape == a.shape and ycc.dtype == np.uint8
    ref = skcolor.rgb2ycbcr(a)   # the same standard with unrounded coefficients
    assert np.abs(ycc.astype(float) - ref).max() <= 1.0
    back = pixo.ycbcr2rgb(ycc)
    assert np.abs(back.astype(int) - a.astype(int)).max() <= 3
    d = pixo.rgb2ycbcr(pixo.gpu(a))
    assert isinstance(d, pixo.DeviceArray)
    np.testing.assert_array_equal(np.asarray(d), ycc)
    with pytest.raises(ValueError):
        pixo.rgb2ycbcr(np.zeros((4, 4, 4), np.uint8))
    with pytest.raises(TypeError):
        pixo.ycbcr2rgb(np.zeros((4, 4, 3)))


def test_modules_refuse_what_they_cannot_convert():
    with pytest.raises(pixo.PixoError) as e:
        pixo.call("lumafwdgpuvek", np.zeros((4, 4, 2), np.uint8))
    assert e.value.identifier == "pixo:lumagpu:badImage"
    for layout in ("transposed", "", "interleaved2", 1.0):
        with pytest.raises(pixo.PixoError) as e:
            pixo.call("lumainvgpuvek", np.zeros((3, 4, 4), np.uint8, order="F"), layout)
        assert e.value.identifier == "pixo:lumagpu:badLayout"
    with pytest.raises(pixo.PixoError) as e:
        pixo.call("lumafwdgpuvek", np.zeros((4, 4, 3), np.uint8, order="F"), "interleaved")
    assert e.value.identifier == "pixo:lumagpu:badImage"
    with pytest.raises(pixo.PixoError) as e:
        pixo.call("shapeopvekgpu", pixo.gpu(np.zeros((5, 5), np.uint8)), pixo.gpu(np.ones((3, 3), np.uint8)),
                  [1.0, 1.0], [0.0, 0.0], [4.0, 4.0], "open")
    assert e.value.identifier == "pixo:shapeopgpu:badOperation"
