#include "convert.h"

#include <Python.h>

#include "hx/gpu.h"
#include "layout_copy.h"
#include "pixo/device_array.h"

#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace pixo::python {

namespace {

struct ClassOf {
    hxClassID cls;
    bool complex;
};

// The class of a NumPy element type, or TypeError.
ClassOf classOfDtype(const py::dtype& dt) {
    const char kind = dt.kind();
    const auto size = dt.itemsize();
    switch (kind) {
    case 'b':
        return {hxLOGICAL_CLASS, false};
    case 'f':
        if (size == 8) return {hxDOUBLE_CLASS, false};
        if (size == 4) return {hxSINGLE_CLASS, false};
        break;
    case 'c':
        if (size == 16) return {hxDOUBLE_CLASS, true};
        if (size == 8) return {hxSINGLE_CLASS, true};
        break;
    case 'i':
        if (size == 1) return {hxINT8_CLASS, false};
        if (size == 2) return {hxINT16_CLASS, false};
        if (size == 4) return {hxINT32_CLASS, false};
        if (size == 8) return {hxINT64_CLASS, false};
        break;
    case 'u':
        if (size == 1) return {hxUINT8_CLASS, false};
        if (size == 2) return {hxUINT16_CLASS, false};
        if (size == 4) return {hxUINT32_CLASS, false};
        if (size == 8) return {hxUINT64_CLASS, false};
        break;
    default:
        break;
    }
    throw py::type_error("NumPy arrays of element type " + py::str(static_cast<py::handle>(dt)).cast<std::string>() +
                         " have no host class");
}

// Host dimensions of a NumPy shape: 0-d is 1-by-1, 1-d of length n is 1-by-n,
// otherwise the shape itself without trailing singletons beyond the second.
std::vector<size_t> hostDims(const py::array& arr) {
    std::vector<size_t> dims;
    const auto nd = arr.ndim();
    if (nd == 0) return {1, 1};
    if (nd == 1) return {1, static_cast<size_t>(arr.shape(0))};
    for (py::ssize_t d = 0; d < nd; ++d) dims.push_back(static_cast<size_t>(arr.shape(d)));
    while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
    return dims;
}

// True when the element type is in the machine's byte order ('=' native, '|'
// not applicable, or the explicit little-endian mark on this little-endian
// machine), read from the descriptor without a Python attribute lookup.
bool isNative(const py::dtype& dt) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "byte order marks below assume little-endian");
    const char order = dt.byteorder();
    return order == '=' || order == '|' || order == '<';
}

// NumPy itself and the types tested per argument, looked up once (kept for
// the process's life): importing an imported module still costs a trip
// through the import machinery, several times per call with list arguments.
py::handle numpy() {
    static PyObject* module = py::module_::import("numpy").release().ptr();
    return module;
}
py::handle numpyType(const char* name) { return py::object(numpy().attr(name)).release(); }

// NumPy's scalar base type.
py::handle numpyGeneric() {
    static py::handle generic = numpyType("generic");
    return generic;
}

StridedLayout layoutOf(const py::array& arr) {
    StridedLayout l;
    l.elemBytes = static_cast<size_t>(arr.itemsize());
    for (py::ssize_t d = 0; d < arr.ndim(); ++d) {
        l.shape.push_back(static_cast<size_t>(arr.shape(d)));
        l.strides.push_back(static_cast<ptrdiff_t>(arr.strides(d)));
    }
    return l;
}

// Large copies release the GIL: they run on the device's workers, and other
// Python threads may go on meanwhile.
constexpr size_t kReleaseGilBytes = size_t(1) << 20;

// Arrays of at most this many elements, in at most four dimensions, are
// copied element by element: the tiled copy's set-up (its lists of axes and
// strides) costs more than copying them (a filter's nine coefficients, say).
constexpr py::ssize_t kSmallCopyElements = 256;
constexpr py::ssize_t kSmallCopyDims = 4;

bool gatheredSmall(const py::array& arr, char* out) {
    const py::ssize_t nd = arr.ndim();
    if (arr.size() > kSmallCopyElements || nd > kSmallCopyDims) return false;
    py::ssize_t shape[kSmallCopyDims] = {1, 1, 1, 1}, strides[kSmallCopyDims] = {0, 0, 0, 0};
    for (py::ssize_t d = 0; d < nd; ++d) {
        shape[d] = arr.shape(d);
        strides[d] = arr.strides(d);
    }
    const size_t elem = static_cast<size_t>(arr.itemsize());
    const char* src = static_cast<const char*>(arr.data());
    for (py::ssize_t l = 0; l < shape[3]; ++l)
        for (py::ssize_t k = 0; k < shape[2]; ++k)
            for (py::ssize_t j = 0; j < shape[1]; ++j)
                for (py::ssize_t i = 0; i < shape[0]; ++i) {
                    std::memcpy(out, src + i * strides[0] + j * strides[1] + k * strides[2] + l * strides[3], elem);
                    out += elem;
                }
    return true;
}

// Copies every element of `arr` into `out` in column-major order (first index
// fastest), whatever the array's strides.
void gatherColumnMajor(const py::array& arr, char* out) {
    if (gatheredSmall(arr, out)) return;
    const StridedLayout l = layoutOf(arr);
    const char* src = static_cast<const char*>(arr.data());
    if (static_cast<size_t>(arr.nbytes()) >= kReleaseGilBytes) {
        py::gil_scoped_release unlocked;
        copyToColumnMajor(src, l, out);
    } else {
        copyToColumnMajor(src, l, out);
    }
}

host::Array cellFromObjectArray(const py::array& arr) {
    std::vector<size_t> dims = hostDims(arr);
    py::list flat = arr.attr("ravel")("F").attr("tolist")();
    std::vector<host::Array> elements;
    elements.reserve(flat.size());
    for (py::handle e : flat) elements.push_back(toOwnedArray(e));
    return host::makeCell(dims, std::move(elements));
}

host::Array fromNumpy(py::array arr) {
    const char kind = arr.dtype().kind();
    if (kind == 'O') return cellFromObjectArray(arr);
    if (!isNative(arr.dtype()))
        arr = arr.attr("astype")(arr.dtype().attr("newbyteorder")("="));
    const ClassOf c = classOfDtype(arr.dtype());
    const std::vector<size_t> dims = hostDims(arr);
    const size_t n = static_cast<size_t>(arr.size());
    const size_t elemBytes = static_cast<size_t>(arr.itemsize());
    static const char none[16] = {};
    if (n == 0) return host::makeArray(c.cls, dims, none, c.complex ? none : nullptr);
    if (!c.complex) {
        // Column-major already (Fortran order, or one dimension): the host takes
        // the data as they are.
        if (arr.flags() & py::array::f_style) return host::makeArray(c.cls, dims, arr.data());
        // Otherwise reordered straight into the new array (one copy).
        host::Array a = host::makeEmpty(c.cls, dims);
        gatherColumnMajor(arr, static_cast<char*>(hxGetData(a.get())));
        return a;
    }
    // Complex: NumPy interleaves (re, im); the host keeps two planes.
    const size_t half = elemBytes / 2;
    std::vector<char> both(n * elemBytes), re(n * half), im(n * half);
    gatherColumnMajor(arr, both.data());
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(re.data() + i * half, both.data() + i * elemBytes, half);
        std::memcpy(im.data() + i * half, both.data() + i * elemBytes + half, half);
    }
    return host::makeArray(c.cls, dims, re.data(), im.data());
}

bool isNumberLike(py::handle e, bool& isBool, bool& isComplex) {
    PyObject* p = e.ptr();
    if (PyBool_Check(p)) {
        isBool = true;
        return true;
    }
    if (PyLong_Check(p) || PyFloat_Check(p)) return true;
    if (PyComplex_Check(p)) {
        isComplex = true;
        return true;
    }
    static const py::handle boolType = numpyType("bool_"), complexType = numpyType("complexfloating"),
                            numberType = numpyType("number");
    if (py::isinstance(e, boolType)) {
        isBool = true;
        return true;
    }
    if (py::isinstance(e, complexType)) {
        isComplex = true;
        return true;
    }
    return py::isinstance(e, numberType);
}

// A list or tuple: numbers and booleans only make a row vector (double, complex
// double, or logical when all are booleans); anything else makes a 1-by-n cell.
host::Array fromSequence(py::sequence seq) {
    const size_t n = seq.size();
    if (n == 0) return host::makeArray(hxDOUBLE_CLASS, {0, 0}, "", nullptr);
    // Plain floats and ints (the common window sizes and offsets): the double
    // row straight away, as NumPy would convert them.
    {
        std::vector<double> values;
        values.reserve(n);
        for (py::handle e : seq) {
            PyObject* p = e.ptr();
            if (!PyFloat_CheckExact(p) && !PyLong_CheckExact(p)) break;
            const double v = PyFloat_AsDouble(p);
            if (v == -1.0 && PyErr_Occurred()) {
                PyErr_Clear();  // an int beyond double's range: NumPy's rules below decide
                break;
            }
            values.push_back(v);
        }
        if (values.size() == n) return host::makeArray(hxDOUBLE_CLASS, {1, n}, values.data());
    }
    bool numbers = true, allBool = true, anyComplex = false;
    for (py::handle e : seq) {
        bool isBool = false, isComplex = false;
        if (!isNumberLike(e, isBool, isComplex)) {
            numbers = false;
            break;
        }
        allBool = allBool && isBool;
        anyComplex = anyComplex || isComplex;
    }
    if (numbers) {
        const char* dt = allBool ? "bool" : anyComplex ? "complex128" : "float64";
        return fromNumpy(numpy().attr("asarray")(seq, dt));
    }
    std::vector<host::Array> elements;
    elements.reserve(n);
    for (py::handle e : seq) elements.push_back(toOwnedArray(e));
    return host::makeCell({1, n}, std::move(elements));
}

Argument built(host::Array a) {
    Argument arg;
    arg.array = a.get();
    arg.built = std::move(a);
    return arg;
}

// True for a NumPy array whose bytes are already a device array's: numeric or
// logical in native byte order, column-major and contiguous, not empty.
bool lendable(const py::array& arr) {
    const char kind = arr.dtype().kind();
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f' && kind != 'c') return false;
    return isNative(arr.dtype()) && (arr.flags() & py::array::f_style) && arr.size() > 0;
}

Argument lentOrCopied(const py::array& arr) {
    const ClassOf c = classOfDtype(arr.dtype());
    Argument arg;
    arg.lent = host::LentArray::lend(c.cls, hostDims(arr), c.complex, arr.data());
    if (arg.lent.get()) {
        arg.array = arg.lent.get();
        return arg;
    }
    return built(deviceCopyOf(arr));
}

// The class of each exact NumPy scalar type of a real element type (numpy.uint8,
// numpy.float64, ...), found once: a table of type objects is cheaper than
// reading the scalar's dtype attribute. NumPy scalars are in the machine's
// byte order. Null for any other type.
const ClassOf* realScalarClass(PyTypeObject* type) {
    struct Entry {
        PyTypeObject* type;
        ClassOf cls;
    };
    static const std::vector<Entry> table = [] {
        std::vector<Entry> t;
        for (const char* name : {"bool_", "float64", "float32", "int8", "uint8", "int16", "uint16", "int32", "uint32",
                                 "int64", "uint64"}) {
            py::handle type = numpyType(name);
            t.push_back({reinterpret_cast<PyTypeObject*>(type.ptr()),
                         classOfDtype(py::dtype::from_args(py::reinterpret_borrow<py::object>(type)))});
        }
        return t;
    }();
    for (const Entry& e : table)
        if (e.type == type) return &e.cls;
    return nullptr;
}

// A 1-by-1 array of class `c` holding the bytes of the NumPy number `p`; none
// when its buffer is not one element of that class.
std::optional<host::Array> scalarBytes(PyObject* p, const ClassOf& c) {
    Py_buffer view;
    alignas(8) char bytes[8];
    if (PyObject_GetBuffer(p, &view, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();
        return std::nullopt;
    }
    const bool fits = view.len == py::ssize_t(hxElementSize(c.cls)) && view.len <= py::ssize_t(sizeof bytes);
    if (fits) std::memcpy(bytes, view.buf, size_t(view.len));
    PyBuffer_Release(&view);
    if (!fits) return std::nullopt;
    return host::makeArray(c.cls, {1, 1}, bytes);
}

}  // namespace

Argument lentArgument(py::handle obj) {
    if (py::isinstance<py::array>(obj)) {
        py::array arr = py::reinterpret_borrow<py::array>(obj);
        if (lendable(arr)) return lentOrCopied(arr);
    }
    static PyTypeObject* const deviceArrayType = reinterpret_cast<PyTypeObject*>(py::type::of<DeviceArrayRef>().ptr());
    if (PyObject_TypeCheck(obj.ptr(), deviceArrayType)) return toArgument(obj);
    return built(deviceCopyOf(obj));
}

py::object lendOrCopy(py::handle a) {
    if (py::isinstance<py::array>(a)) {
        py::array arr = py::reinterpret_borrow<py::array>(a);
        if (lendable(arr)) return py::cast(LentInput{std::move(arr)});
    }
    static PyTypeObject* const deviceArrayType = reinterpret_cast<PyTypeObject*>(py::type::of<DeviceArrayRef>().ptr());
    if (PyObject_TypeCheck(a.ptr(), deviceArrayType)) return py::reinterpret_borrow<py::object>(a);
    DeviceArrayRef ref;
    ref.owner = std::make_shared<host::Array>(deviceCopyOf(a));
    ref.array = ref.owner->get();
    return py::cast(std::move(ref));
}

Argument toArgument(py::handle obj) {
    PyObject* p = obj.ptr();
    // The Array type looked up once: pybind11's own test finds it by name on
    // every call.
    static PyTypeObject* const arrayType = reinterpret_cast<PyTypeObject*>(py::type::of<ArrayRef>().ptr());
    if (PyObject_TypeCheck(p, arrayType)) {
        Argument arg;
        arg.array = obj.cast<ArrayRef&>().array;
        return arg;
    }
    static PyTypeObject* const lentType = reinterpret_cast<PyTypeObject*>(py::type::of<LentInput>().ptr());
    if (PyObject_TypeCheck(p, lentType)) return lentOrCopied(obj.cast<LentInput&>().array);
    if (p == Py_None) return built(host::makeArray(hxDOUBLE_CLASS, {0, 0}, "", nullptr));
    if (PyBool_Check(p)) {
        const uint8_t v = (p == Py_True) ? 1 : 0;
        return built(host::makeArray(hxLOGICAL_CLASS, {1, 1}, &v));
    }
    if (PyLong_Check(p) || PyFloat_Check(p)) {
        const double v = PyFloat_AsDouble(p);
        if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        return built(host::makeScalar(v));
    }
    if (PyComplex_Check(p)) {
        const double re = PyComplex_RealAsDouble(p), im = PyComplex_ImagAsDouble(p);
        return built(host::makeArray(hxDOUBLE_CLASS, {1, 1}, &re, &im));
    }
    if (PyUnicode_Check(p)) {
        Py_ssize_t n = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(p, &n);
        if (utf8 == nullptr) throw py::error_already_set();
        // An option word: the host's shared array of it, read-only for every call.
        Argument arg;
        arg.array = host::sharedText(std::string_view(utf8, static_cast<size_t>(n)));
        if (arg.array != nullptr) return arg;
        return built(host::makeString(std::string(utf8, static_cast<size_t>(n))));
    }
    if (py::isinstance<py::array>(obj)) return built(fromNumpy(py::reinterpret_borrow<py::array>(obj)));
    if (const ClassOf* c = realScalarClass(Py_TYPE(p))) {
        // A real NumPy number of an exact scalar type (a fill value, say):
        // its bytes straight into a 1-by-1 array.
        if (auto a = scalarBytes(p, *c)) return built(std::move(*a));
    }
    if (py::isinstance(obj, numpyGeneric())) {
        // Any other NumPy number (a subclass, complex): the general path,
        // or its bytes when it has a real element type of the machine's order.
        py::object dt = obj.attr("dtype");
        if (py::isinstance<py::dtype>(dt)) {
            const py::dtype d = py::reinterpret_borrow<py::dtype>(dt);
            const char kind = d.kind();
            if ((kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f') && isNative(d)) {
                if (auto a = scalarBytes(p, classOfDtype(d))) return built(std::move(*a));
            }
        }
        return built(fromNumpy(numpy().attr("asarray")(obj)));
    }
    if (PyList_Check(p) || PyTuple_Check(p)) return built(fromSequence(py::reinterpret_borrow<py::sequence>(obj)));
    if (py::hasattr(obj, "__array__")) return built(fromNumpy(numpy().attr("asarray")(obj)));
    throw py::type_error("cannot pass a value of type " +
                         py::str(obj.get_type().attr("__name__")).cast<std::string>() + " to a module");
}

host::Array deviceCopyOf(py::handle obj) {
    py::object value = py::reinterpret_borrow<py::object>(obj);
    if (!py::isinstance<py::array>(value) && py::isinstance(value, numpyGeneric()))
        value = numpy().attr("asarray")(value);
    if (py::isinstance<py::array>(value)) {
        py::array arr = py::reinterpret_borrow<py::array>(value);
        const char kind = arr.dtype().kind();
        if (kind != 'O' && isNative(arr.dtype())) {
            // Straight into device memory: NumPy's complex layout (re, im
            // interleaved) is the device's too, so every class takes one copy.
            const ClassOf c = classOfDtype(arr.dtype());
            const std::vector<size_t> dims = hostDims(arr);
            void* data = nullptr;
            host::Array a = host::makeUninitialisedDeviceArray(c.cls, dims, c.complex, &data);
            if (arr.size() == 0) return a;
            gatherColumnMajor(arr, static_cast<char*>(data));
            return a;
        }
    }
    Argument arg = toArgument(obj);
    Borrowed b(arg.array);
    return host::toGPU(b.get());
}

host::Array paddedDeviceCopyOf(const py::array& arr, size_t beforeRows, size_t beforeCols, size_t afterRows,
                               size_t afterCols, unsigned char fill) {
    const ClassOf c = classOfDtype(arr.dtype());
    if (arr.itemsize() != 1 || c.complex || !(arr.flags() & py::array::f_style) || arr.ndim() < 2)
        throw py::type_error("padded copies take Fortran-order arrays of at least two dimensions of one-byte elements");
    std::vector<size_t> dims = hostDims(arr);
    const size_t rows = dims[0], cols = dims[1];
    size_t pages = 1;
    for (size_t d = 2; d < dims.size(); ++d) pages *= dims[d];
    dims[0] += beforeRows + afterRows;
    dims[1] += beforeCols + afterCols;
    void* data = nullptr;
    host::Array a = host::makeUninitialisedDeviceArray(c.cls, dims, false, &data);
    if (dims[0] * dims[1] * pages == 0) return a;
    const char* src = static_cast<const char*>(arr.data());
    auto copy = [&] {
        copyIntoPadded(src, rows, cols, pages, static_cast<char*>(data), {beforeRows, beforeCols},
                       {afterRows, afterCols}, fill);
    };
    if (dims[0] * dims[1] * pages >= kReleaseGilBytes) {
        py::gil_scoped_release unlocked;
        copy();
    } else {
        copy();
    }
    return a;
}

host::Array toOwnedArray(py::handle obj) {
    Argument arg = toArgument(obj);
    if (arg.built) return std::move(arg.built);
    Borrowed b(arg.array);
    return hxIsGPUArray(arg.array) ? host::toGPU(b.get()) : host::toHost(b.get());
}

namespace {

py::object dtypeNamed(hxClassID cls, bool complex) {
    const char* name = nullptr;
    switch (cls) {
    case hxLOGICAL_CLASS: name = "bool"; break;
    case hxDOUBLE_CLASS: name = complex ? "complex128" : "float64"; break;
    case hxSINGLE_CLASS: name = complex ? "complex64" : "float32"; break;
    case hxINT8_CLASS: name = "int8"; break;
    case hxUINT8_CLASS: name = "uint8"; break;
    case hxINT16_CLASS: name = "int16"; break;
    case hxUINT16_CLASS: name = "uint16"; break;
    case hxINT32_CLASS: name = "int32"; break;
    case hxUINT32_CLASS: name = "uint32"; break;
    case hxINT64_CLASS: name = "int64"; break;
    case hxUINT64_CLASS: name = "uint64"; break;
    default: return py::none();
    }
    return py::dtype(std::string(name));
}

}  // namespace

py::object dtypeOf(hxClassID cls, bool complex) {
    // Looked up once per class (kept for the process's life).
    static PyObject* cache[2][64] = {};
    const auto c = static_cast<size_t>(cls);
    if (c >= 64) return dtypeNamed(cls, complex);
    PyObject*& slot = cache[complex ? 1 : 0][c];
    if (slot == nullptr) slot = dtypeNamed(cls, complex).release().ptr();
    return py::reinterpret_borrow<py::object>(slot);
}

std::vector<size_t> visibleDims(const hxArray* a) {
    std::vector<size_t> dims(hxGetDimensions(a), hxGetDimensions(a) + hxGetNumberOfDimensions(a));
    while (dims.size() < 2) dims.push_back(1);
    while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
    return dims;
}

py::tuple dimsTuple(const std::vector<size_t>& dims) {
    py::tuple t(dims.size());
    for (size_t i = 0; i < dims.size(); ++i) t[i] = py::int_(dims[i]);
    return t;
}

namespace {

// The byte strides of a column-major array of these dimensions.
std::vector<py::ssize_t> fortranStrides(const std::vector<size_t>& dims, py::ssize_t itemsize) {
    std::vector<py::ssize_t> strides;
    py::ssize_t stride = itemsize;
    for (size_t d : dims) {
        strides.push_back(stride);
        stride *= static_cast<py::ssize_t>(d);
    }
    return strides;
}

py::object charToPython(const hxArray* a) {
    const std::vector<size_t> dims = visibleDims(a);
    const size_t n = hxGetNumberOfElements(a);
    const size_t unit = hxElementSize(hxCHAR_CLASS);
    const char* data = static_cast<const char*>(hxGetData(a));
    auto decode = [&](const std::string& bytes) -> py::str {
        PyObject* s = unit == 2 ? PyUnicode_DecodeUTF16(bytes.data(), static_cast<py::ssize_t>(bytes.size()),
                                                        "replace", nullptr)
                                : PyUnicode_DecodeUTF8(bytes.data(), static_cast<py::ssize_t>(bytes.size()),
                                                       "replace");
        if (!s) throw py::error_already_set();
        return py::reinterpret_steal<py::str>(s);
    };
    const size_t rows = dims[0];
    if (rows <= 1 || n == 0) return decode(n ? std::string(data, n * unit) : std::string());
    // Several rows: one string per row.
    py::list out;
    const size_t cols = n / rows;
    for (size_t r = 0; r < rows; ++r) {
        std::string row;
        for (size_t c = 0; c < cols; ++c) row.append(data + (c * rows + r) * unit, unit);
        out.append(decode(row));
    }
    return out;
}

py::object numericToNumpy(const std::shared_ptr<host::Array>& owner, const hxArray* a) {
    const hxClassID cls = hxGetClassID(a);
    const bool complex = hxIsComplex(a);
    py::object dt = dtypeOf(cls, complex);
    if (dt.is_none())
        throw py::type_error(std::string("arrays of class ") + hxClassName(cls) + " cannot be returned to Python");
    py::dtype dtype = py::reinterpret_borrow<py::dtype>(dt);
    const std::vector<size_t> dims = visibleDims(a);
    const std::vector<py::ssize_t> shape(dims.begin(), dims.end()), strides = fortranStrides(dims, dtype.itemsize());
    const size_t n = hxGetNumberOfElements(a);
    if (n == 0) return py::array(dtype, shape, strides);
    if (!complex) {
        // A view of the host array's own column-major data; the NumPy array keeps
        // the host array alive.
        auto* keep = new std::shared_ptr<host::Array>(owner);
        py::capsule base(keep, [](void* p) { delete static_cast<std::shared_ptr<host::Array>*>(p); });
        return py::array(dtype, shape, strides, hxGetData(a), base);
    }
    py::array out(dtype, shape, strides);
    const size_t half = static_cast<size_t>(dtype.itemsize()) / 2;
    const char* re = static_cast<const char*>(hxGetData(a));
    const char* im = static_cast<const char*>(hxGetImagData(a));
    char* dst = static_cast<char*>(out.mutable_data());
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(dst + 2 * i * half, re + i * half, half);
        std::memcpy(dst + (2 * i + 1) * half, im + i * half, half);
    }
    return out;
}

}  // namespace

namespace {

// True when the data of `a`, held by `owner` alone, may become a NumPy
// array's memory (see takeAsNumpy).
bool handedOverWhole(const std::shared_ptr<host::Array>& owner, const hxArray* a) {
    return owner && owner.use_count() == 1 && owner->get() == a && !dtypeOf(hxGetClassID(a), hxIsComplex(a)).is_none() &&
           !hxIsSparse(a) && hxGetNumberOfElements(a) != 0 && host::canHandOverDeviceData(a);
}

// A Fortran-order NumPy array over the device data of the array `keep` holds
// (handedOverWhole was true): the capsule becomes the block's one owner.
py::object numpyOverDeviceData(std::shared_ptr<host::Array>&& owner) {
    const hxArray* a = owner->get();
    py::dtype dtype = py::reinterpret_borrow<py::dtype>(dtypeOf(hxGetClassID(a), hxIsComplex(a)));
    const std::vector<size_t> dims = visibleDims(a);
    const std::vector<py::ssize_t> shape(dims.begin(), dims.end()), strides = fortranStrides(dims, dtype.itemsize());
    void* data = hxGetData(a);
    auto* keep = new std::shared_ptr<host::Array>(std::move(owner));
    py::capsule base(keep, [](void* p) { delete static_cast<std::shared_ptr<host::Array>*>(p); });
    return py::array(dtype, shape, strides, data, base);
}

}  // namespace

py::object takeAsNumpy(DeviceArrayRef& r) {
    const hxArray* a = r.array;
    if (!handedOverWhole(r.owner, a)) return orderedCopy(r, 'F');
    // The DeviceArray is emptied before the NumPy array exists, so the two
    // never share the memory.
    void* none = nullptr;
    auto emptied = std::make_shared<host::Array>(
        host::makeUninitialisedDeviceArray(hxGetClassID(a), {0, 0}, hxIsComplex(a), &none));
    std::shared_ptr<host::Array> taken = std::move(r.owner);
    r.owner = std::move(emptied);
    r.array = r.owner->get();
    return numpyOverDeviceData(std::move(taken));
}

py::object takenResult(host::Array&& out) {
    auto owner = std::make_shared<host::Array>(std::move(out));
    const hxArray* a = owner->get();
    // Host arrays as fromArray makes them (numeric ones over their own data),
    // device elements of a cell brought back.
    if (!hxIsGPUArray(a)) return fromArray(owner, a, true);
    if (handedOverWhole(owner, a)) return numpyOverDeviceData(std::move(owner));
    ArrayRef r;
    r.owner = std::move(owner);
    r.array = a;
    py::object copy = orderedCopy(r, 'F');
    // Char and cell device arrays: their data brought back as fromArray does.
    return copy.is_none() ? fromArray(r.owner, a, true) : copy;
}

py::object orderedCopy(const ArrayRef& r, char order, bool swapFirstTwo) {
    const hxArray* a = r.array;
    const hxClassID cls = hxGetClassID(a);
    const bool complex = hxIsComplex(a);
    py::object dt = dtypeOf(cls, complex);
    if (dt.is_none() || hxIsSparse(a) || (order != 'C' && order != 'F')) return py::none();
    py::dtype dtype = py::reinterpret_borrow<py::dtype>(dt);
    std::vector<size_t> dims = visibleDims(a);
    if (swapFirstTwo) std::swap(dims[0], dims[1]);
    std::vector<py::ssize_t> shape(dims.begin(), dims.end()), strides(dims.size());
    py::ssize_t stride = dtype.itemsize();
    for (size_t i = 0; i < dims.size(); ++i) {
        const size_t d = order == 'F' ? i : dims.size() - 1 - i;
        strides[d] = stride;
        stride *= static_cast<py::ssize_t>(dims[d]);
    }
    py::array out(dtype, shape, strides);
    const size_t n = hxGetNumberOfElements(a);
    if (n == 0) return std::move(out);
    const size_t elemBytes = static_cast<size_t>(dtype.itemsize());
    // Element (i, j, ...) of the array is element (j, i, ...) of a swapped
    // result: the copy writes the result through its first two axes exchanged.
    StridedLayout layout = layoutOf(out);
    if (swapFirstTwo) {
        std::swap(layout.shape[0], layout.shape[1]);
        std::swap(layout.strides[0], layout.strides[1]);
    }
    char* dst = static_cast<char*>(out.mutable_data());
    std::vector<char> interleaved;
    const char* src = nullptr;
    std::unique_ptr<const hxGPUArray, void (*)(const hxGPUArray*)> device(nullptr, hxGPUDestroyGPUArray);
    if (hxIsGPUArray(a)) {
        // The device's memory is host memory: read in place, in the device's
        // own layout (complex elements interleaved as NumPy's are).
        device.reset(hxGPUArray::extractFromInput(a));
        src = static_cast<const char*>(hxGPUGetDataReadOnly(device.get()));
    } else if (complex) {
        const size_t half = elemBytes / 2;
        interleaved.resize(n * elemBytes);
        const char* re = static_cast<const char*>(hxGetData(a));
        const char* im = static_cast<const char*>(hxGetImagData(a));
        for (size_t i = 0; i < n; ++i) {
            std::memcpy(interleaved.data() + i * elemBytes, re + i * half, half);
            std::memcpy(interleaved.data() + i * elemBytes + half, im + i * half, half);
        }
        src = interleaved.data();
    } else {
        src = static_cast<const char*>(hxGetData(a));
    }
    if (n * elemBytes >= kReleaseGilBytes) {
        py::gil_scoped_release unlocked;
        copyFromColumnMajor(src, dst, layout);
    } else {
        copyFromColumnMajor(src, dst, layout);
    }
    return std::move(out);
}

py::object fromArray(const std::shared_ptr<host::Array>& owner, const hxArray* a, bool gather) {
    if (!a) return py::none();
    if (hxIsGPUArray(a)) {
        if (!gather) {
            DeviceArrayRef ref;
            ref.owner = owner;
            ref.array = a;
            return py::cast(std::move(ref));
        }
        Borrowed b(a);
        auto copy = std::make_shared<host::Array>(host::toHost(b.get()));
        return fromArray(copy, copy->get(), true);
    }
    const hxClassID cls = hxGetClassID(a);
    if (cls == hxCELL_CLASS) {
        const std::vector<size_t> dims = visibleDims(a);
        const size_t n = hxGetNumberOfElements(a);
        py::list elements;
        for (size_t i = 0; i < n; ++i) elements.append(fromArray(owner, hxGetCell(a, i), gather));
        size_t nonSingleton = 0;
        for (size_t d : dims) nonSingleton += (d != 1);
        if (nonSingleton <= 1) return elements;
        // A cell matrix: an object array of the cell's shape.
        py::array out = numpy().attr("empty")(n, "object");
        for (size_t i = 0; i < n; ++i) out.attr("__setitem__")(i, elements[i]);
        return out.attr("reshape")(dimsTuple(dims), py::arg("order") = "F");
    }
    if (cls == hxCHAR_CLASS) return charToPython(a);
    return numericToNumpy(owner, a);
}

}  // namespace pixo::python
