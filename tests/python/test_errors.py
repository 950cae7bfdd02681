"""Errors and warnings of modules and of the host, as Python sees them."""

import pickle
import warnings

import numpy as np
import pytest

import pixo
from conftest import need

IMG = np.arange(12.0).reshape(3, 4)
W = np.ones((1, 2))
X = np.array([[1.0, 3.0]])

# (module, arguments (a callable, so that device arrays are made per test), nout, identifier)
MODULE_ERRORS = [
    ("lintapgpuvek", lambda: (IMG, pixo.gpu(np.ones((3, 3))), "constant", 0.0), 1, "hxgpu:array:notOnDevice"),
    ("lintapgpuvek", lambda: (pixo.gpu(IMG), pixo.gpu(np.ones(8)), "constant", 0.0), 1, "pixo:lintapgpu:badCoefficients"),
    ("lintapgpuvek", lambda: (pixo.gpu(np.zeros((0, 4))), pixo.gpu(np.ones((3, 3))), "constant", 0.0), 1,
     "pixo:gpugeneric:cudaError"),
    ("lintapgpuvek", lambda: (pixo.gpu(IMG), pixo.gpu(np.ones((3, 3))), "constant", 0.0, "Transposed"), 1,
     "pixo:lintapgpu:badLayout"),
    ("swivixgpuvek", lambda: (pixo.gpu(IMG.astype(np.uint8)), 30.0, "bilinear", [4.0, 4.0], "rowmajor"), 1,
     "pixo:swivixgpu:badLayout"),
    ("nbrcodegpuvek", lambda: (pixo.gpu(IMG > 3), pixo.gpu(np.zeros(511))), 1, "pixo:nbrcodegpu:badLookupTable"),
    ("bytefillvek", lambda: (pixo.gpu(IMG.astype(np.int16)), [1.0, 1.0], 0.0, "both"), 1, "pixo:bytefill:badImageClass"),
    ("zoomixvek", lambda: (IMG, W, X), 1, "pixo:resizeDim:notThreeArgs"),
    ("zoomixvek", lambda: ("abc", W, X, 1.0), 1, "pixo:resizeDim:invalidImage"),
    ("zoomixvek", lambda: (pixo.host_array(IMG, sparse=True), W, X, 1.0), 1, "pixo:resizeDim:invalidImage"),
    ("zoomixvek", lambda: (np.zeros((2, 2, 2, 2)), W, X, 1.0), 1, "pixo:resizeDim:tooManyDims"),
    ("zoomixvek", lambda: (IMG, W.astype(np.float32), X, 1.0), 1, "pixo:resizeDim:badWeights"),
    ("zoomixvek", lambda: (IMG, W, X.astype(np.float32), 1.0), 1, "pixo:resizeDim:badIndices"),
    ("zoomixvek", lambda: (IMG, W, np.ones((2, 2)), 1.0), 1, "pixo:resizeDim:sizeMismatch"),
    ("zoomixvek", lambda: (IMG, W, X, np.int32(1)), 1, "pixo:resizeDim:invalidDim"),
    ("raysumc", lambda: (IMG,), 1, "pixo:raysumc:tooFewInputs"),
    ("raysumc", lambda: (IMG, 0.0, 0.0), 1, "pixo:raysumc:tooManyInputs"),
    ("raysumc", lambda: (IMG, 0.0), 3, "pixo:raysumc:tooManyOutputs"),
    ("raysumc", lambda: (pixo.host_array(IMG, sparse=True), 0.0), 1, "pixo:raysumc:inputsMustBeNonsparse"),
    ("raysumc", lambda: (IMG.astype(np.float32), 0.0), 1, "pixo:raysumc:inputsIAndThetaMustBeDouble"),
    ("pairgapvek", lambda: (IMG,), 1, "quanto:pairgapvek:TooFewInputs"),
    ("pairgapvek", lambda: (IMG, "euc"), 2, "quanto:pairgapvek:TooManyOutputs"),
    ("pairgapvek", lambda: (IMG.astype(np.int32), "euc"), 1, "quanto:pairgapvek:BadInputType"),
    ("pairgapvek", lambda: (IMG, "seu", np.ones(3, np.float32)), 1, "quanto:pairgapvek:MixedInputTypes"),
]


@pytest.mark.parametrize("module,args,nout,identifier", MODULE_ERRORS, ids=[e[3] for e in MODULE_ERRORS])
def test_module_errors_carry_their_identifier(module, args, nout, identifier, no_leaks):
    need(module)

    def work():
        with pytest.raises(pixo.PixoError) as err:
            pixo.call(module, *args(), nout=nout)
        assert err.value.identifier == identifier
        assert str(err.value) and str(err.value) != identifier  # the catalog text

    no_leaks(work)


def test_error_arguments_and_text(probe):
    with pytest.raises(pixo.PixoError) as err:
        probe("raise", "device on fire")
    e = err.value
    assert (e.identifier, e.arguments) == ("pixo:gpugeneric:cudaError", ("device on fire",))
    assert "device on fire" in str(e)
    copy = pickle.loads(pickle.dumps(e))
    assert (copy.identifier, copy.arguments, str(copy)) == (e.identifier, e.arguments, str(e))


def test_missing_module():
    with pytest.raises(pixo.PixoError) as err:
        pixo.call("no_such_module_here", 1.0)
    assert err.value.identifier == "pixo:host:moduleNotFound"
    assert any("no_such_module_here" in str(a) for a in err.value.arguments)


@pytest.mark.parametrize("mode", ["raise-after-output", "raise-after-gpu-output", "throw-std", "bad-alloc"])
def test_failed_calls_leave_nothing_behind(probe, mode, no_leaks):
    def work():
        with pytest.raises((pixo.PixoError, MemoryError)):
            probe(mode, "x")

    no_leaks(work)


WARNINGS = [
    ("pixo:binnixcgpu:inputHasNaNs", ()),
    ("pixo:validate:tooManyInputs", ("probe",)),
]


def test_warnings_reach_python(probe):
    with pytest.warns(pixo.PixoWarning) as record:
        out = pixo.call("probe", "warn")
    assert out.shape == (1, 1)  # the call still returns its output
    got = [(w.message.identifier, w.message.arguments) for w in record]
    assert got == WARNINGS
    for w in record:
        assert str(w.message).startswith(w.message.identifier + ": ")
        assert len(str(w.message)) > len(w.message.identifier) + 2
        assert w.filename == __file__  # attributed to the caller, not to the package


def test_warnings_as_errors(probe, no_leaks):
    def work():
        with warnings.catch_warnings():
            warnings.simplefilter("error", pixo.PixoWarning)
            with pytest.raises(pixo.PixoWarning) as err:
                probe("warn")
            assert err.value.identifier == WARNINGS[0][0]

    no_leaks(work)


def test_no_stale_warnings(probe):
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        probe("echo", 1.0)
    assert not [w for w in record if issubclass(w.category, pixo.PixoWarning)]
