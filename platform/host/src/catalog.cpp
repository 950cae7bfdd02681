// The message catalog: one text per message identifier, with placeholders
// {0}, {1}, ... replaced by the message's arguments.
#include <string_view>
#include <unordered_map>

#include "internal.h"
#include "pixo/host.h"

namespace {

// One catalog row: an identifier and its text, both pointing at string literals with static
// storage, so the lookup map can keep string_view keys and raw text pointers without copying
// either.
struct Entry {
    // Matched exactly, character for character, against BaseMsgID::identifier() in messageText and
    // against the string given to catalogHas.
    const char* identifier;
    // Template text: {k}, with k a run of decimal digits, is replaced by argument k when
    // messageText renders it; any other brace is copied as written.
    const char* text;
};

// Keep one line per identifier of msgids.def.
const Entry kCatalog[] = {
    // Device failures shared by the GPU modules.
    {"pixo:gpugeneric:cudaError", "A device operation failed: {0}."},
    {"pixo:gpugeneric:nppFailure", "A device image primitive failed with status {0}."},
    {"pixo:gpugeneric:nppTextureBindError",
     "The device image primitive could not bind the image to a texture."},

    // 3x3 linear filter.
    {"pixo:frame:tooFewInputs", "This operation needs {0} input arguments, but {1} were given."},
    {"pixo:frame:interrupted", "The operation was interrupted."},
    {"pixo:lintapgpu:badCoefficients", "The filter coefficients must be a real double GPU array of nine elements (3-by-3)."},
    {"pixo:lintapgpu:badLayout",
     "The image layout, when given as the fifth input, must be the text 'transposed' (the image is held as its transpose)."},

    // Shared argument validation.
    {"pixo:validate:gpuExpected2d", "Expected input number {0}, {1}, to be a two-dimensional GPU array."},
    {"pixo:validate:gpuExpectedReal", "Expected input number {0}, {1}, to be a real GPU array, but it is complex."},
    {"pixo:validate:imageNotGPUArray", "The image must be a GPU array."},
    {"pixo:validate:tooManyInputs", "Too many input arguments for {0}."},
    {"pixo:validate:tooManyOutputs", "Too many output arguments for {0}."},

    // Histogram.
    {"pixo:binnixcgpu:badInputImageType",
     "The image class is not supported: expected double, single, int8, uint8, int16, uint16, int32 or uint32."},
    {"pixo:binnixcgpu:badNumBins",
     "The number of bins must be a real, nonsparse numeric scalar in host memory holding an integer of at least 1."},
    {"pixo:binnixcgpu:inputHasNaNs", "The image contains NaN values; they are counted in the first bin."},

    // Connected-component labelling.
    {"pixo:ccmark:badConn", "The connectivity must be 4 or 8."},
    {"pixo:ccmark:badConnAttributes", "The connectivity must be a real double scalar."},
    {"pixo:ccmark:tooManyPixels",
     "The image has too many pixels to label: it must have fewer than 4294963200 (2^32 - 4096)."},

    // Region measurements.
    {"pixo:blobstatgpuvek:invalidLabelType", "The number of labels must be less than 4294967295."},
    {"pixo:blobstatgpuvek:invalidNumInputs",
     "Expected two input arguments: the label image and the number of labels."},
    {"pixo:blobstatgpuvek:invalidNumLabels", "The number of labels must be a single value of at least 1."},
    {"pixo:blobstatgpuvek:invalidType",
     "The label image must be real, of class double, single, int8, uint8, int16, uint16, int32 or uint32."},
    {"pixo:blobstatgpuvek:tooManyElements",
     "The label image has too many elements: it must have fewer than 4294967296 (2^32)."},

    // Median filter.
    {"pixo:rankwingpu:badFirstArg",
     "The image must be a real, two-dimensional GPU array of class logical, double, single, int8, uint8, int16, "
     "uint16, int32 or uint32, and a double or single image must not contain Inf or NaN values."},
    {"pixo:rankwingpu:badSecondArg",
     "The window size must be a real double vector [m n] of two elements with m and n from 3 to 15."},
    {"pixo:rankwingpu:nonsquareWindow", "The window must be square and of odd size: [m n] with m equal to n and odd."},
    {"pixo:rankwingpu:tooManyInputs",
     "Too many input arguments: expected the image and, optionally, the window size."},

    // Device resize.
    {"pixo:zoomixgpu:badInputImage",
     "The image must be a real GPU array of class double or single with no dimension of size 0."},
    {"pixo:zoomixgpu:badInputMethod", "The method must be \"bicubic\" or \"cubic\"."},
    {"pixo:zoomixgpu:badInputScale", "The scale must be a real, finite numeric scalar greater than 0."},
    {"pixo:zoomixgpu:customKernelNotSupportedOnGPU",
     "Custom interpolation kernels are not supported for GPU arrays."},
    {"pixo:zoomixgpu:expectedNonsparse", "The scale must not be sparse."},
    {"pixo:zoomixgpu:tooFewInputs", "Too few input arguments: expected the image and the scale."},
    {"pixo:zoomixgpu:tooManyInputs",
     "Too many input arguments: expected the image, the scale and, optionally, the method and the layout."},
    {"pixo:zoomixgpu:badLayout",
     "The image layout, when given as the fourth input, must be the text 'transposed' (the image is held as its transpose)."},
    {"pixo:zoomixgpu:outputTooLarge",
     "The resized image would be too large: its number of elements does not fit in memory addresses."},

    // Host resize along one dimension.
    {"pixo:resizeDim:badIndices",
     "The indices must be a nonsparse double matrix in host memory of positions within the image along the chosen "
     "dimension."},
    {"pixo:resizeDim:badWeights", "The weights must be a two-dimensional, nonsparse double matrix in host memory."},
    {"pixo:resizeDim:invalidDim", "The dimension to resize along must be a nonsparse double value in host memory."},
    {"pixo:resizeDim:invalidImage", "The image must be a nonsparse numeric array in host memory."},
    {"pixo:resizeDim:invalidInputClass",
     "The image class is not supported: expected logical, double, single, int8, uint8, int16, uint16, int32 or "
     "uint32."},
    {"pixo:resizeDim:notThreeArgs",
     "Expected four input arguments: the image, the weights, the indices and the dimension."},
    {"pixo:resizeDim:sizeMismatch", "The indices must be a two-dimensional matrix of the same size as the weights."},
    {"pixo:resizeDim:tooManyDims", "The image must have at most three dimensions."},

    // Radon transform (host and device).
    {"pixo:raysumc:badInputImage",
     "The image must be a two-dimensional GPU array of class logical, double, single, int8, uint8, int16, uint16, "
     "int32 or uint32."},
    {"pixo:raysumc:badTheta",
     "The angles must be a real, nonsparse double scalar or vector (a row or a column)."},
    {"pixo:raysumc:complexIntegralImage", "A complex image must be of class double or single."},
    {"pixo:raysumc:inputsIAndThetaMustBeDouble", "The image and the angles must be host arrays (not GPU arrays) of class double."},
    {"pixo:raysumc:inputsMustBeNonsparse", "The image and the angles must not be sparse."},
    {"pixo:raysumc:tooFewInputs", "Too few input arguments: expected the image and the angles."},
    {"pixo:raysumc:tooManyInputs", "Too many input arguments: expected the image and the angles."},
    {"pixo:raysumc:tooManyOutputs",
     "Too many output arguments: at most two, the projections and their radial coordinates."},

    // Device back-projection.
    {"pixo:backprojgpu:badSize",
     "The output size must be a real, finite, non-negative numeric scalar below 2147483648."},
    {"pixo:backprojgpu:badTheta", "The angles must be a real, nonsparse double array, in radians."},
    {"pixo:backprojgpu:badProjections",
     "The projections must be a real, nonsparse, two-dimensional double or single matrix with a column for "
     "every angle."},
    {"pixo:backprojgpu:tooManyInputs",
     "Too many input arguments: expected the output size, the angles, the projections and the interpolation "
     "selector."},

    // Distance transform.
    {"pixo:nearfggpu:badInputImage",
     "The image must be a real, two-dimensional GPU array of class logical, double, single, int8, uint8, int16, "
     "uint16, int32 or uint32."},
    {"pixo:nearfggpu:badInputMethod", "The method must be the text \"euclidean\"."},
    {"pixo:nearfggpu:badLayout",
     "The image layout, when given as the third input, must be the text 'transposed' (the image is held as its "
     "transpose)."},
    {"pixo:nearfggpu:tooManyElems", "The image has too many elements: at most 4294967295 are supported."},
    {"pixo:nearfggpu:tooManyInputs", "Too many input arguments: expected the image and, optionally, the method and the layout."},
    {"pixo:nearfggpu:tooManyOutputs",
     "Too many output arguments: at most two, the distances and the nearest-pixel indices."},

    // Binary 3x3 lookup.
    {"pixo:nbrcodegpu:badLookupTable", "The lookup table must be a real array of exactly 512 elements."},
    {"pixo:nbrcodegpu:badImage",
     "The image must be a real GPU array of class logical: turn a numeric image into one (nonzero is true) first."},
    {"pixo:georebuildgpu:markerSizeMismatch", "The marker must have the same size as the mask."},
    {"pixo:georebuildgpu:markerClassMismatch", "The marker must have the same class as the mask."},

    // Constant padding.
    {"pixo:bytefill:badImageClass", "The image to pad must be a real GPU array of class uint8 or logical."},
    {"pixo:bytefill:badPadAmount",
     "The pad amounts must be finite, non-negative numbers whose padded size can be represented."},

    // Gradient edge thinning.
    {"pixo:ridgethingpu:inputMismatch",
     "The gradient components must have the same size and class as the gradient magnitude."},

    // Rotation.
    {"pixo:swivixgpu:badOutputSize",
     "The output size must hold two finite, non-negative numbers: the output rows and columns."},
    {"pixo:swivixgpu:badAngle", "The angle must be a finite number of degrees."},
    {"pixo:swivixgpu:complexImage",
     "The image must be real: the rotation takes real images of class logical, uint8, uint16 or single."},
    {"pixo:swivixgpu:unsupportedClass",
     "The rotation takes images of class logical, uint8, uint16 or single only."},
    {"pixo:swivixgpu:tooLarge",
     "The image or the output is too large for the device's rotation: each side, in bytes, must be below "
     "2147483648."},
    {"pixo:swivixgpu:badLayout",
     "The image layout, when given as the fifth input, must be the text 'transposed' (the image is held as its transpose)."},

    // Erosion and dilation.
    {"pixo:shapeopgpu:badImage", "The padded image must be a real GPU array of class logical or uint8."},
    {"pixo:shapeopgpu:badMask",
     "The structuring element must be a real, non-empty, two-dimensional GPU array of class logical or uint8."},
    {"pixo:shapeopgpu:badOperation", "Unknown operation \"{0}\": expected \"dilate\" or \"erode\"."},
    {"pixo:shapeopgpu:badAnchor",
     "The anchor must hold two integers giving a position inside the structuring element (zero-based row and "
     "column)."},
    {"pixo:shapeopgpu:badGeometry",
     "The offset, the result size and the structuring element reach outside the padded image: the offset and the "
     "result size must be finite numbers (the size non-negative), and the element's set entries, placed at every "
     "result pixel, must lie inside the padded image: offset + first set row (column) at least 0, and offset + "
     "result size + last set row (column) at most the padded image's rows (columns)."},
    {"pixo:shapeopgpu:tooLarge",
     "The image is too large for the device's morphology: rows and columns must be below 2147483648."},
    {"pixo:shapeopgpu:badLayout",
     "The image layout, when given as the seventh input, must be the text 'unpadded' (the image is not padded and "
     "pixels outside it never win)."},

    // Colour-space conversion.
    {"pixo:lumagpu:badImage", "The image must be a real M-by-N-by-3 array of class uint8."},
    {"pixo:lumagpu:tooLarge",
     "The image is too large for the device's colour conversion: rows and columns must be below 2147483648 "
     "(an interleaved image's pixels per line below 715827883)."},
    {"pixo:lumagpu:badLayout",
     "The image layout, when given as the second input, must be the text 'interleaved' (the image is held "
     "channels first, each pixel's channels side by side)."},

    // Pairwise distances.
    {"quanto:pairgapvek:BadInputType", "The inputs must be host arrays (not GPU arrays), the data a matrix of class double or single."},
    {"quanto:pairgapvek:MixedInputTypes", "The metric parameter must be of the same class as the data."},
    {"quanto:pairgapvek:OutputTooLarge",
     "Too many observations: the n(n-1)/2 pairwise distances would not fit in one array."},
    {"quanto:pairgapvek:TooFewInputs", "Too few input arguments: expected the data and the metric name."},
    {"quanto:pairgapvek:TooManyOutputs", "Too many output arguments: the distances are the only output."},
    {"quanto:pairgapvek:MissingExponent", "The Minkowski distance needs its exponent as the third input."},
    {"quanto:pairgapvek:ParameterSizeMismatch",
     "The metric parameter has the wrong size: the weighted Euclidean distance needs one weight per variable and "
     "the Mahalanobis distance a square matrix with one row and one column per variable."},

    // The GPU array library and its validators.
    {"hxgpu:validate:badClass", "Function {0} expected input number {2}, {1}, to be one of these types:\n\n{3}"},
    {"hxgpu:validate:badAttribute", "Function {0} expected input number {2}, {1}, to be {3}."},
    {"hxgpu:array:notOnDevice", "The array is not a GPU array: its data are in host memory."},
    {"hxgpu:array:outOfMemory", "Out of device memory: {0} bytes could not be allocated."},
    {"hxgpu:array:unsupportedClass", "GPU arrays of class {0} are not supported."},

    // The host's calling machinery.
    {"pixo:host:badModuleName",
     "\"{0}\" is not a module name: name a module by its file name, without directories or a leading dot."},
    {"pixo:host:moduleNotFound", "The module {0} could not be loaded: {1}"},
    {"pixo:host:moduleException", "The module failed with an unexpected error: {0}"},
    {"pixo:host:outOfMemory", "Out of memory: the host could not allocate the memory the operation needs."},
    {"pixo:host:unsupportedClass", "Arrays of class {0} cannot be created this way."},
    {"pixo:host:cellIndexOutOfRange", "Cell index {0} is out of range for a cell array of {1} elements."},
    {"pixo:host:unsetInput", "Input {0} of the call is not set: every input must be an array."},
    {"pixo:host:tooManyOutputs", "A call may ask for at most {0} outputs, not {1}."},
};

// Builds a hash map from each catalog identifier to its text on the first call and returns that
// same map on every later call, so lookups avoid scanning kCatalog.
const std::unordered_map<std::string_view, const char*>& table() {
    // A function-local static is initialised once, and concurrent first callers wait for that to
    // finish; the map is allocated with new and never deleted, so no destructor runs at exit and
    // lookups made while other static objects are being destroyed still find it.
    static const auto* t = [] {
        auto* m = new std::unordered_map<std::string_view, const char*>;
        // Keys are views of the literals in kCatalog, not copies; emplace leaves an existing key
        // untouched, so if an identifier were listed twice the first row's text would win.
        for (const Entry& e : kCatalog) m->emplace(e.identifier, e.text);
        return m;
    }();
    return *t;
}

}  // namespace

namespace pixo::host {

// Renders one message argument as UTF-8 text: a long in decimal via std::to_string (-7 gives
// "-7"), a std::string unchanged, and the remaining case converted from UTF-16 by toUtf8.
std::string argToString(const MsgArg& a) {
    // get_if returns null unless the variant holds that alternative, so control falls through to
    // the next check.
    if (const long* v = std::get_if<long>(&a)) return std::to_string(*v);
    if (const std::string* s = std::get_if<std::string>(&a)) return *s;
    // std::get throws std::bad_variant_access if the variant holds none of the three types tried
    // here.
    return detail::toUtf8(std::get<std::u16string>(a));
}

// True only when the identifier is a catalog key exactly as written; messageText uses the same
// table, so for any identifier where this is false it produces its "Unknown message" fallback.
bool catalogHas(const std::string& identifier) { return table().count(identifier) != 0; }

// Looks the identifier up in the catalog and substitutes the arguments into its text; for an
// identifier not in the catalog it builds a fallback line from the identifier and the arguments,
// so the caller always gets some text.
std::string messageText(const resource_core::BaseMsgID& id) {
    // Arguments are counted from zero: placeholder {0} takes the first argument and {1} the
    // second.
    const auto& args = id.arguments();
    // table() is called twice here but builds the map only once; the std::string identifier
    // converts implicitly to the string_view key type.
    auto it = table().find(id.identifier());
    if (it == table().end()) {
        // Not in the catalog: name the identifier and list the arguments.
        std::string text = "Unknown message " + id.identifier();
        // The first argument is preceded by ": " and later ones by ", ": identifier "a:b" with
        // arguments 3 and "x" gives "Unknown message a:b: 3, x.", and with no arguments just
        // "Unknown message a:b.".
        for (size_t i = 0; i < args.size(); ++i) text += (i ? ", " : ": ") + argToString(args[i]);
        return text + ".";
    }
    // Substitute {k}; a placeholder without an argument stays as written.
    std::string_view src = it->second;
    // Built one character or one substituted argument at a time; the catalog text itself is never
    // modified.
    std::string out;
    for (size_t i = 0; i < src.size(); ++i) {
        if (src[i] == '{') {
            // This is the nearest closing brace after i, not a matching one: in "{{0}" the first
            // '{' sees the span "{0", which is not all digits, so that '{' is copied and the
            // second '{' then forms {0}.
            size_t close = src.find('}', i);
            // close > i + 1 demands at least one character between the braces: "{}" is copied
            // unchanged, as is a '{' with no later '}'.
            if (close != std::string_view::npos && close > i + 1) {
                size_t k = 0;
                bool digits = true;
                // Parses the characters between the braces as a decimal index; any non-digit, a
                // sign or a space included, makes the whole span literal, while leading zeros are
                // accepted, so {01} reads as argument 1.
                for (size_t j = i + 1; j < close; ++j) {
                    if (src[j] < '0' || src[j] > '9') { digits = false; break; }
                    // Digits accumulate left to right: "{12}" gives k = 1, then 1 * 10 + 2 = 12.
                    k = k * 10 + static_cast<size_t>(src[j] - '0');
                }
                // An index with no argument, such as {2} when only two arguments were given, stays
                // in the output as written; the same index may appear more than once and indices
                // may come in any order.
                if (digits && k < args.size()) {
                    // For example, "Cell index {0} is out of range for a cell array of {1}
                    // elements." with arguments 5 and 3 becomes "Cell index 5 is out of range for
                    // a cell array of 3 elements."
                    out += argToString(args[k]);
                    // Setting i to close and letting the loop's ++i step past it skips the whole
                    // placeholder, so its '}' is not copied.
                    i = close;
                    continue;
                }
            }
        }
        // Reached for ordinary characters and for any '{' that did not start a valid placeholder;
        // a lone '}' is copied as well.
        out.push_back(src[i]);
    }
    return out;
}

}  // namespace pixo::host
