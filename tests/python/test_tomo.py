"""Device resize, device Radon transform and back-projection from Python:
shapes and classes, agreement with the host transform, and a filtered
back-projection round trip."""

import numpy as np
import pytest

import pixo


def phantom(n):
    """A disk with a brighter square and a darker ellipse inside, zero outside."""
    y, x = np.mgrid[:n, :n] - (n - 1) / 2
    img = np.where(x**2 + y**2 < (0.4 * n) ** 2, 1.0, 0.0)
    img[(abs(x + 0.1 * n) < 0.1 * n) & (abs(y) < 0.15 * n)] = 2.0
    img[((x - 0.15 * n) / (0.08 * n)) ** 2 + ((y + 0.1 * n) / (0.15 * n)) ** 2 < 1] = 0.5
    return img


def ramp_filter(sino):
    n = int(2 ** np.ceil(np.log2(2 * sino.shape[0])))
    ramp = 2 * np.abs(np.fft.fftfreq(n))[:, None]
    return np.real(np.fft.ifft(np.fft.fft(sino, n, axis=0) * ramp, axis=0))[: sino.shape[0]]


def test_filtered_back_projection_reconstructs_the_phantom():
    n = 96
    img = phantom(n)
    theta = np.arange(0.0, 180.0, 1.0)
    sino, radii = pixo.radon(pixo.gpu(img), theta, device=True)
    sino = np.asarray(sino)
    assert sino.shape == (np.asarray(radii).size, theta.size)
    recon = np.asarray(pixo.backproject(ramp_filter(sino), theta, n))
    inside = img > 0
    # Away from the edges (where the discrete filter rings) the reconstruction
    # is within a few percent of the phantom.
    interior = inside & (np.abs(np.gradient(img)[0]) + np.abs(np.gradient(img)[1]) == 0)
    rms = np.sqrt(np.mean((recon[interior] - img[interior]) ** 2))
    assert rms < 0.06, rms


def test_device_radon_matches_the_host_transform():
    rng = np.random.default_rng(1)
    img = rng.random((40, 29))
    theta = rng.uniform(-200, 400, 25)
    host, host_r = pixo.radon(img, theta)
    dev, dev_r = pixo.radon_gpu(img, theta)
    np.testing.assert_allclose(dev, host, rtol=0, atol=1e-9)
    np.testing.assert_array_equal(dev_r, host_r)
    d, _ = pixo.radon_gpu(pixo.gpu(img.astype(np.float32)))
    assert isinstance(d, pixo.DeviceArray) and d.shape == (host.shape[0], 180)


@pytest.mark.parametrize("interp", ["linear", "nearest"])
def test_back_projection_classes_and_residency(interp):
    p = np.random.default_rng(2).random((31, 12))
    theta = np.linspace(0, 165, 12)
    a = pixo.backproject(p, theta, 20, interp)
    b = pixo.backproject(pixo.gpu(p.astype(np.float32)), theta, 20, interp)
    assert a.dtype == np.float64 and a.shape == (20, 20)
    assert isinstance(b, pixo.DeviceArray)
    np.testing.assert_allclose(np.asarray(b), a, rtol=1e-5, atol=1e-5)
    with pytest.raises(ValueError):
        pixo.backproject(p, theta, 20, "cubic")


def test_resize_shapes_and_antialiasing():
    img = np.random.default_rng(3).random((30, 20, 3)).astype(np.float32)
    up = pixo.resize(img, 1.5)
    assert up.shape == (45, 30, 3) and up.dtype == np.float32
    # Shrinking averages: a checkerboard halves to a flat grey.
    board = np.indices((64, 64)).sum(axis=0) % 2 * 1.0
    down = pixo.resize(board, 0.5)
    assert down.shape == (32, 32)
    assert np.abs(down[4:-4, 4:-4] - 0.5).max() < 0.01
    with pytest.raises(pixo.PixoError) as e:
        pixo.resize(img, float("nan"))
    assert e.value.identifier == "pixo:zoomixgpu:badInputScale"
