// Input checks of the GPU library.
#include <algorithm>
#include <climits>

#include "internal.h"

namespace hxgpu {

namespace {
// Clamps the index to LONG_MAX so it fits the long that the error message takes.
long position(size_t argumentIndex) {
    return argumentIndex > static_cast<size_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(argumentIndex);
}
}  // namespace

void validateClass(const hxArray* a, const std::vector<hxClassID>& allowed, const std::string& functionName,
                   const std::string& variableName, size_t argumentIndex) {
    // A null array never passes, and a class passes if it appears anywhere in the list.
    if (a && std::find(allowed.begin(), allowed.end(), a->classID) != allowed.end()) return;
    // Builds the allowed class names as "A, B, C" for the error message.
    std::string names;
    for (hxClassID c : allowed) {
        if (!names.empty()) names += ", ";
        names += hxClassName(c);
    }
    pixo::host::detail::raise(validate::badClass(functionName, variableName, position(argumentIndex), names));
}

// Attribute codes this library does not know are not checked.
void validateAttributes(const hxArray* a, const std::vector<gpuattribute::AttributeEnum>& attributes,
                        const std::string& functionName, const std::string& variableName, size_t argumentIndex) {
    // Attributes are checked in list order, and the first one that fails is raised with its word
    // ("real", "nonsparse", "2d", "nonempty"). A null array fails every known attribute.
    for (gpuattribute::AttributeEnum attr : attributes) {
        const char* failed = nullptr;
        switch (attr) {
        case gpuattribute::real:
            if (!a || a->complex) failed = "real";
            break;
        case gpuattribute::nonsparse:
            if (!a || a->sparse) failed = "nonsparse";
            break;
        case gpuattribute::twoD:
            // Only more than two dimensions fails here, so arrays with fewer than two also pass.
            if (!a || a->dims.size() > 2) failed = "2d";
            break;
        case gpuattribute::nonempty:
            if (!a || hxGetNumberOfElements(a) == 0) failed = "nonempty";
            break;
        }
        if (failed)
            pixo::host::detail::raise(
                validate::badAttribute(functionName, variableName, position(argumentIndex), failed));
    }
}

}  // namespace hxgpu
