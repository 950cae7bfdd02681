// Memory sets and copies, plain, pitched and to/from device variables. Every
// device byte a call would touch must lie inside one live allocation;
// otherwise the call refuses with cudaErrorInvalidValue and writes nothing.
// The default stream is always idle, so the Async forms complete at once.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "internal.h"

using namespace pixo::device;
using detail::fail;

namespace {

// Only the default stream exists: no call hands out other stream handles.
cudaError_t checkStream(cudaStream_t stream) {
    return stream == nullptr ? cudaSuccess : cudaErrorInvalidResourceHandle;
}

bool validKind(cudaMemcpyKind kind) {
    return kind >= cudaMemcpyHostToHost && kind <= cudaMemcpyDefault;
}

// Byte span of `height` rows of `width` bytes, `pitch` apart; false on overflow.
bool span2D(size_t pitch, size_t width, size_t height, size_t& span) {
    size_t rows;
    return !__builtin_mul_overflow(pitch, height - 1, &rows) && !__builtin_add_overflow(rows, width, &span);
}

// Checks one side of a copy: device memory must lie in one allocation, host
// memory must at least not be null.
cudaError_t checkSide(const void* p, size_t span, bool device) {
    if (device) return isDeviceRange(p, span) ? cudaSuccess : cudaErrorInvalidValue;
    return p != nullptr ? cudaSuccess : cudaErrorInvalidValue;
}

bool dstIsDevice(const void* dst, size_t span, cudaMemcpyKind kind) {
    return kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice ||
           (kind == cudaMemcpyDefault && detail::touchesDevice(dst, span));
}

bool srcIsDevice(const void* src, size_t span, cudaMemcpyKind kind) {
    return kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice ||
           (kind == cudaMemcpyDefault && detail::touchesDevice(src, span));
}

cudaError_t checkCopy(void* dst, size_t dspan, const void* src, size_t sspan, cudaMemcpyKind kind) {
    if (cudaError_t s = checkSide(dst, dspan, dstIsDevice(dst, dspan, kind))) return s;
    return checkSide(src, sspan, srcIsDevice(src, sspan, kind));
}

// Large sets and copies are spread over the device's workers in bands of rows
// (a contiguous range counts as rows of 64 KiB), as a device's copy engines
// would use its full bandwidth. Copies between overlapping ranges stay serial
// (memmove). ThreadSanitizer builds stay serial: the library's task hand-over
// is not instrumented there.
#if defined(__SANITIZE_THREAD__)
constexpr size_t kParallelBytes = SIZE_MAX;
#else
constexpr size_t kParallelBytes = size_t(1) << 20;
#endif
constexpr size_t kContiguousRow = size_t(64) << 10;

struct RowJob {
    unsigned char* dst;
    const unsigned char* src;  // null for a set
    size_t dpitch, spitch;
    size_t width;   // bytes per row
    size_t total;   // bytes in all (the last row may be shorter for contiguous ranges)
    int value;
};

void rowBand(void* context, size_t begin, size_t end) {
    const RowJob& j = *static_cast<const RowJob*>(context);
    for (size_t r = begin; r < end; ++r) {
        const size_t n = std::min(j.width, j.total - r * j.width);
        if (j.src == nullptr) std::memset(j.dst + r * j.dpitch, j.value, n);
        else std::memcpy(j.dst + r * j.dpitch, j.src + r * j.spitch, n);
    }
}

// Runs `job` over `rows` rows, in parallel when it is large.
void runRows(RowJob job, size_t rows) {
    if (job.total >= kParallelBytes && detail::effectiveWorkers() > 1 && rows > 1) {
        detail::runParallel(rows, workerThreads(), rowBand, &job);
    } else {
        rowBand(&job, 0, rows);
    }
}

void setBytes(void* dst, int value, size_t count) {
    runRows(RowJob{static_cast<unsigned char*>(dst), nullptr, kContiguousRow, 0, kContiguousRow, count, value},
            (count + kContiguousRow - 1) / kContiguousRow);
}

}  // namespace

void pixo::device::hostSideFill(void* p, int value, size_t bytes) {
    if (bytes) setBytes(p, value, bytes);
}

namespace {

bool overlap(const void* a, size_t an, const void* b, size_t bn) {
    const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x < y + bn && y < x + an;
}

cudaError_t memset1D(void* devPtr, int value, size_t count) {
    if (count == 0) return cudaSuccess;
    if (!isDeviceRange(devPtr, count)) return fail(cudaErrorInvalidValue);
    setBytes(devPtr, value, count);
    return cudaSuccess;
}

cudaError_t memset2D(void* devPtr, size_t pitch, int value, size_t width, size_t height) {
    if (width > pitch) return fail(cudaErrorInvalidValue);
    if (width == 0 || height == 0) return cudaSuccess;
    size_t span;
    if (!span2D(pitch, width, height, span) || !isDeviceRange(devPtr, span)) return fail(cudaErrorInvalidValue);
    auto* row = static_cast<unsigned char*>(devPtr);
    if (width == pitch) {
        setBytes(row, value, span);
    } else {
        runRows(RowJob{row, nullptr, pitch, 0, width, width * height, value}, height);
    }
    return cudaSuccess;
}

// Overlapping ranges (possible device to device) are copied as if through a
// temporary: memmove rather than memcpy.
cudaError_t memcpy1D(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
    if (!validKind(kind)) return fail(cudaErrorInvalidMemcpyDirection);
    if (count == 0) return cudaSuccess;
    if (cudaError_t s = checkCopy(dst, count, src, count, kind)) return fail(s);
    if (overlap(dst, count, src, count)) {
        std::memmove(dst, src, count);
    } else {
        runRows(RowJob{static_cast<unsigned char*>(dst), static_cast<const unsigned char*>(src), kContiguousRow,
                       kContiguousRow, kContiguousRow, count, 0},
                (count + kContiguousRow - 1) / kContiguousRow);
    }
    return cudaSuccess;
}

cudaError_t memcpy2D(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width, size_t height,
                     cudaMemcpyKind kind) {
    if (!validKind(kind)) return fail(cudaErrorInvalidMemcpyDirection);
    if (width > dpitch || width > spitch) return fail(cudaErrorInvalidValue);
    if (width == 0 || height == 0) return cudaSuccess;
    size_t dspan, sspan;
    if (!span2D(dpitch, width, height, dspan) || !span2D(spitch, width, height, sspan))
        return fail(cudaErrorInvalidValue);
    if (cudaError_t s = checkCopy(dst, dspan, src, sspan, kind)) return fail(s);
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(src);
    if (overlap(d, dspan, s, sspan)) {
        for (size_t r = 0; r < height; ++r, d += dpitch, s += spitch) std::memmove(d, s, width);
    } else if (dpitch == width && spitch == width) {
        runRows(RowJob{d, s, kContiguousRow, kContiguousRow, kContiguousRow, dspan, 0},
                (dspan + kContiguousRow - 1) / kContiguousRow);
    } else {
        runRows(RowJob{d, s, dpitch, spitch, width, width * height, 0}, height);
    }
    return cudaSuccess;
}

}  // namespace

cudaError_t cudaMemset(void* devPtr, int value, size_t count) {
    if (cudaError_t s = detail::countCall(Op::Memset)) return fail(s);
    return memset1D(devPtr, value, count);
}

cudaError_t cudaMemsetAsync(void* devPtr, int value, size_t count, cudaStream_t stream) {
    if (cudaError_t s = detail::countCall(Op::Memset)) return fail(s);
    if (cudaError_t s = checkStream(stream)) return fail(s);
    return memset1D(devPtr, value, count);
}

cudaError_t cudaMemset2D(void* devPtr, size_t pitch, int value, size_t width, size_t height) {
    if (cudaError_t s = detail::countCall(Op::Memset)) return fail(s);
    return memset2D(devPtr, pitch, value, width, height);
}

cudaError_t cudaMemset2DAsync(void* devPtr, size_t pitch, int value, size_t width, size_t height,
                              cudaStream_t stream) {
    if (cudaError_t s = detail::countCall(Op::Memset)) return fail(s);
    if (cudaError_t s = checkStream(stream)) return fail(s);
    return memset2D(devPtr, pitch, value, width, height);
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
    if (cudaError_t s = detail::countCall(Op::Memcpy)) return fail(s);
    return memcpy1D(dst, src, count, kind);
}

cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, cudaMemcpyKind kind, cudaStream_t stream) {
    if (cudaError_t s = detail::countCall(Op::Memcpy)) return fail(s);
    if (cudaError_t s = checkStream(stream)) return fail(s);
    return memcpy1D(dst, src, count, kind);
}

cudaError_t cudaMemcpy2D(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width, size_t height,
                         cudaMemcpyKind kind) {
    if (cudaError_t s = detail::countCall(Op::Memcpy)) return fail(s);
    return memcpy2D(dst, dpitch, src, spitch, width, height, kind);
}

cudaError_t cudaMemcpy2DAsync(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width,
                              size_t height, cudaMemcpyKind kind, cudaStream_t stream) {
    if (cudaError_t s = detail::countCall(Op::Memcpy)) return fail(s);
    if (cudaError_t s = checkStream(stream)) return fail(s);
    return memcpy2D(dst, dpitch, src, spitch, width, height, kind);
}

namespace pixo::device {

// A device variable is an ordinary global of its module: only its bounds are
// checked on that side. The other side is host memory, or device memory for
// device-to-device copies (and for cudaMemcpyDefault when it is one).
cudaError_t symbolCopy(void* symbol, size_t symbolSize, void* hostBuf, size_t count, size_t offset,
                       cudaMemcpyKind kind, bool toSymbol) {
    if (cudaError_t s = detail::countCall(Op::Symbol)) return fail(s);
    if (symbol == nullptr) return fail(cudaErrorInvalidSymbol);
    bool kindOk = kind == cudaMemcpyDeviceToDevice || kind == cudaMemcpyDefault ||
                  kind == (toSymbol ? cudaMemcpyHostToDevice : cudaMemcpyDeviceToHost);
    if (!kindOk) return fail(cudaErrorInvalidMemcpyDirection);
    if (offset > symbolSize || count > symbolSize - offset) return fail(cudaErrorInvalidValue);
    if (count == 0) return cudaSuccess;
    bool bufDevice = kind == cudaMemcpyDeviceToDevice ||
                     (kind == cudaMemcpyDefault && detail::touchesDevice(hostBuf, count));
    if (cudaError_t s = checkSide(hostBuf, count, bufDevice)) return fail(s);
    auto* var = static_cast<unsigned char*>(symbol) + offset;
    if (toSymbol) {
        std::memmove(var, hostBuf, count);
    } else {
        std::memmove(hostBuf, var, count);
    }
    return cudaSuccess;
}

}  // namespace pixo::device
