// One table of valid calls of every module, for the tests that exercise all
// modules alike (calls on several threads at once, failures followed by other
// calls), and the outcome of a call as one comparable value: its outputs bit
// for bit (cells and device data included), its error and its warnings.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <cuda_runtime.h>

#include "pixo_test.h"

namespace pixo::test {

// The arguments of one call of a module.
struct ModuleCall {
    int nOut = 1;
    std::vector<pixo::host::Array> inputs;

    std::vector<const pixo::host::Array*> arguments() const {
        std::vector<const pixo::host::Array*> p;
        for (const auto& a : inputs) p.push_back(&a);
        return p;
    }
};

// A module and several different valid calls of it (built on demand: arrays
// need the host). Where the module looks for NaN (or infinity) in its image,
// one of the calls holds some, so that one call raises an error or a warning
// that the others do not.
struct ModuleCase {
    std::string module;
    std::function<std::vector<ModuleCall>()> calls;
};
inline std::ostream& operator<<(std::ostream& os, const ModuleCase& c) { return os << c.module; }
inline std::string caseName(const testing::TestParamInfo<ModuleCase>& info) { return info.param.module; }

// What a call gave: every output's class, shape and bytes (the error's
// identifier, arguments and text instead when it failed), and the warnings it
// issued.
struct Outcome {
    std::vector<std::string> outputs;
    std::string error;
    std::vector<std::string> warnings;
    bool operator==(const Outcome&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    os << (o.error.empty() ? "success" : "error " + o.error) << ", " << o.outputs.size() << " outputs (";
    for (const auto& s : o.outputs) os << s.size() << " bytes ";
    os << "), warnings:";
    for (const auto& w : o.warnings) os << " " << w;
    return os;
}

namespace detail {

inline size_t elementCount(const hxArray* a) {
    size_t n = 1;
    for (size_t d : a->dims) n *= d;
    return n;
}

// Class, complexity, residency, shape and data of an array, cells' elements included.
inline void describe(const hxArray* a, std::string& out) {
    if (a == nullptr) {
        out += "<none>";
        return;
    }
    out += std::to_string(int(a->classID)) + (a->complex ? "c" : "r") + (a->onDevice ? "d" : "h") + "[";
    for (size_t d : a->dims) out += std::to_string(d) + ",";
    out += "]";
    if (a->classID == hxCELL_CLASS) {
        for (const hxArray* e : a->cells) describe(e, out);
        return;
    }
    const size_t bytes = elementCount(a) * hxElementSize(a->classID);
    if (bytes == 0) return;
    const size_t at = out.size();
    if (a->onDevice) {
        // Complex device data are interleaved pairs.
        const size_t total = a->complex ? 2 * bytes : bytes;
        out.resize(at + total);
        EXPECT_EQ(cudaMemcpy(out.data() + at, a->realData, total, cudaMemcpyDeviceToHost), cudaSuccess);
    } else {
        out.append(static_cast<const char*>(a->realData), bytes);
        if (a->complex) out.append(static_cast<const char*>(a->imagData), bytes);
    }
}

inline std::string errorText(const pixo::host::HostError& e) {
    std::string s = e.identifier + "(";
    for (const auto& a : e.arguments) s += pixo::host::argToString(a) + ",";
    return s + ") " + e.text;
}

}  // namespace detail

// Calls the module on this thread and records the outcome. Warnings left by
// earlier calls of the thread are dropped first; `afterCall` runs as soon as
// the call has returned or raised, before its outputs are read.
inline Outcome outcomeOf(const std::string& module, int nOut, const std::vector<const hxArray*>& inputs,
                         const std::function<void()>& afterCall = {}) {
    (void)pixo::host::takeWarnings();
    Outcome o;
    std::vector<pixo::host::Array> out;
    try {
        out = pixo::host::call(module, nOut, inputs);
    } catch (const pixo::host::HostError& e) {
        o.error = detail::errorText(e);
    }
    if (afterCall) afterCall();
    for (const auto& a : out) {
        o.outputs.emplace_back();
        detail::describe(a.get(), o.outputs.back());
    }
    for (const auto& w : pixo::host::takeWarnings()) {
        std::string s = w.identifier + "(";
        for (const auto& a : w.arguments) s += pixo::host::argToString(a) + ",";
        o.warnings.push_back(s + ")");
    }
    return o;
}
inline Outcome outcomeOf(const std::string& module, const ModuleCall& call,
                         const std::function<void()>& afterCall = {}) {
    std::vector<const hxArray*> inputs;
    for (const auto& a : call.inputs) inputs.push_back(a.get());
    return outcomeOf(module, call.nOut, inputs, afterCall);
}

namespace cases {

using pixo::host::Array;
namespace ph = pixo::host;

inline Array scalar(double v) { return ph::makeScalar(v); }
inline Array row(const std::vector<double>& v) { return ph::makeArray<double>({1, v.size()}, v); }
inline Array text(const std::string& s) { return ph::makeString(s); }

// A random M-by-N device image (see randomData), `nans` of its elements NaN
// (floating classes).
template <class T> Array gpuRandom(size_t M, size_t N, unsigned seed, size_t nans = 0) {
    std::vector<T> v = randomData<T>(M * N, seed);
    if constexpr (std::is_floating_point_v<T>)
        for (size_t k = 0; k < nans; ++k) v[(k * 7919 + seed) % v.size()] = std::numeric_limits<T>::quiet_NaN();
    return gpuImage<T>(M, N, v);
}

// A logical device image with the given share of ones.
inline Array gpuMask(size_t M, size_t N, unsigned seed, double ones) {
    std::mt19937 gen(seed);
    std::bernoulli_distribution d(ones);
    std::vector<bool> v(M * N);
    for (size_t i = 0; i < v.size(); ++i) v[i] = d(gen);
    return gpuImage<bool>(M, N, v);
}

// Labels 0..L (a third background), some NaN.
inline Array gpuLabels(size_t M, size_t N, unsigned seed, int L, size_t nans) {
    std::mt19937 gen(seed);
    std::vector<double> v(M * N);
    for (auto& x : v) x = gen() % 3 == 0 ? 0.0 : double(1 + gen() % unsigned(L));
    for (size_t k = 0; k < nans; ++k) v[(k * 7919 + seed) % v.size()] = std::numeric_limits<double>::quiet_NaN();
    return gpuImage<double>(M, N, v);
}

// A marker below a mask for reconstruction: the mask with most pixels cleared.
inline std::vector<Array> markerAndMask(size_t M, size_t N, unsigned seed) {
    std::vector<double> mask = randomData<double>(M * N, seed), marker(M * N, 0.0);
    for (size_t i = 0; i < mask.size(); i += 97) marker[i] = mask[i];
    std::vector<Array> v;
    v.push_back(gpuImage<double>(M, N, marker));
    v.push_back(gpuImage<double>(M, N, mask));
    return v;
}

inline ModuleCall make(int nOut, std::vector<Array> inputs) { return ModuleCall{nOut, std::move(inputs)}; }
template <class... A> std::vector<Array> list(A&&... a) {
    std::vector<Array> v;
    (v.push_back(std::forward<A>(a)), ...);
    return v;
}

}  // namespace cases

// Every module, each with two or more different valid calls.
inline const std::vector<ModuleCase>& moduleCases() {
    using namespace cases;
    static const std::vector<ModuleCase> table{
        {"lintapgpuvek",
         [] {
             std::vector<ModuleCall> v;
             v.push_back(make(1, list(gpuRandom<double>(150, 90, 1), gpuRandom<double>(3, 3, 2), text("replicate"), scalar(0))));
             v.push_back(make(1, list(gpuRandom<double>(90, 150, 3, 20), gpuRandom<double>(3, 3, 4), text("constant"), scalar(2.5))));
             v.push_back(make(1, list(gpuRandom<uint8_t>(120, 100, 5), gpuRandom<double>(3, 3, 6), text("replicate"), scalar(0))));
             return v;
         }},
        {"nbrcodegpuvek",
         [] {
             std::vector<double> t1(512), t2(512);
             for (size_t i = 0; i < 512; ++i) t1[i] = double(i % 3), t2[i] = double((i * 7) % 5 == 0);
             std::vector<ModuleCall> v;
             v.push_back(make(1, list(gpuMask(130, 110, 1, 0.5), gpuImage<double>(512, 1, t1))));
             v.push_back(make(1, list(gpuMask(110, 130, 2, 0.3), gpuImage<double>(512, 1, t2))));
             return v;
         }},
        {"georebuildgpuvek",
         [] {
             std::vector<ModuleCall> v;
             std::vector<Array> a = markerAndMask(140, 120, 1), b = markerAndMask(120, 140, 2);
             v.push_back(make(1, list(std::move(a[0]), std::move(a[1]), scalar(8))));
             v.push_back(make(1, list(std::move(b[0]), std::move(b[1]), scalar(4))));
             return v;
         }},
        {"crestfindgpuvek",
         [] {
             std::vector<ModuleCall> v;
             v.push_back(make(1, list(gpuRandom<uint8_t>(140, 120, 1), scalar(8))));
             v.push_back(make(1, list(gpuRandom<double>(120, 140, 2), scalar(4))));
             return v;
         }},
        {"ccmarkgpuvek",
         [] {
             std::vector<ModuleCall> v;
             v.push_back(make(2, list(gpuMask(300, 300, 1, 0.6), scalar(4))));
             v.push_back(make(2, list(gpuMask(300, 300, 2, 0.6), scalar(4))));
             // NaN is foreground.
             v.push_back(make(2, list(gpuLabels(280, 310, 3, 1, 40), scalar(8))));
             return v;
         }},
        {"blobstatgpuvek",
         [] {
             std::vector<ModuleCall> v;
             v.push_back(make(2, list(gpuLabels(120, 100, 1, 40, 0), scalar(40))));
             // NaN is in no list.
             v.push_back(make(2, list(gpuLabels(100, 130, 2, 25, 30), scalar(25))));
             return v;
         }},
        {"rankwingpuvek",
         [] {
             std::vector<ModuleCall> v;
             v.push_back(make(1, list(gpuRandom<double>(200, 180, 1), row({3, 3}))));
             // NaN or infinity: refused.
             v.push_back(make(1, list(gpuRandom<double>(180, 200, 2, 3), row({3, 3}))));
             {
                 std::vector<float> inf = randomData<float>(150 * 160, 3);
                 inf[777] = std::numeric_limits<float>::infinity();
                 v.push_back(make(1, list(gpuImage<float>(150, 160, inf), row({5, 5}))));
             }
             v.push_back(make(1, list(gpuRandom<float>(160, 150, 4), row({5, 5}))));
             return v;
         }},
        {"binnixgpuvek",
         [] {
             std::vector<ModuleCall> v;
             v.push_back(make(2, list(gpuRandom<double>(200, 180, 1), scalar(64))));
             // NaN: counted in the first bin, with a warning.
             v.push_back(make(2, list(gpuRandom<double>(180, 200, 2, 5), scalar(64))));
             v.push_back(make(2, list(gpuRandom<uint8_t>(300, 300, 3), scalar(256))));
             return v;
         }},
        {"ridgethingpuvek",
         [] {
             std::vector<ModuleCall> v;
             for (unsigned s : {1u, 2u}) {
                 const size_t M = s == 1 ? 120 : 100, N = s == 1 ? 100 : 120;
                 Array fx = scalar(1), fy = scalar(s == 1 ? 1 : 0.5), diagonal = ph::makeScalarOf<bool>(s == 2);
                 v.push_back(make(1, list(gpuRandom<double>(M, N, 10 * s), gpuRandom<double>(M, N, 10 * s + 1),
                                          gpuRandom<double>(M, N, 10 * s + 2), std::move(fx), std::move(fy),
                                          std::move(diagonal), scalar(0), scalar(s == 1 ? 0 : 0.2))));
             }
             return v;
         }},
        {"signflipgpuvek",
         [] {
             std::vector<ModuleCall> v;
             v.push_back(make(1, list(gpuImage<double>(130, 110, randomData<double>(130 * 110, 1, -1, 1)), scalar(0))));
             v.push_back(make(1, list(gpuImage<float>(110, 130, randomData<float>(110 * 130, 2, -1, 1)), scalar(0.1))));
             return v;
         }},
        {"nearfggpuvek",
         [] {
             std::vector<ModuleCall> v;
             v.push_back(make(2, list(gpuMask(150, 130, 1, 0.02))));
             v.push_back(make(2, list(gpuMask(130, 150, 2, 0.2))));
             return v;
         }},
        {"bytefillvek",
         [] {
             std::vector<ModuleCall> v;
             v.push_back(make(1, list(gpuRandom<uint8_t>(60, 50, 1), row({2, 3}), ph::makeScalarOf<uint8_t>(7), text("both"))));
             v.push_back(make(1, list(gpuRandom<uint8_t>(50, 60, 2), row({4, 1}), ph::makeScalarOf<uint8_t>(200), text("pre"))));
             return v;
         }},
        {"zoomixgpuvek",
         [] {
             std::vector<ModuleCall> v;
             v.push_back(make(1, list(gpuRandom<double>(70, 60, 1), scalar(1.5))));
             v.push_back(make(1, list(gpuRandom<float>(80, 90, 2), scalar(0.5))));
             return v;
         }},
        {"raysumgpuvek",
         [] {
             std::vector<ModuleCall> v;
             v.push_back(make(2, list(gpuRandom<double>(40, 40, 1), row({0, 10, 20, 30, 45, 90, 135}))));
             v.push_back(make(2, list(gpuRandom<uint8_t>(30, 50, 2), row({5, 50, 95, 170}))));
             return v;
         }},
        {"backprojgpuvek",
         [] {
             std::vector<ModuleCall> v;
             v.push_back(make(1, list(scalar(40), row({0.0, 0.5, 1.0, 1.5, 2.0, 2.5}), gpuRandom<double>(61, 6, 1),
                                      ph::makeScalarOf<bool>(true))));
             v.push_back(make(1, list(scalar(30), row({0.1, 0.9, 1.7}), gpuRandom<float>(45, 3, 2),
                                      ph::makeScalarOf<bool>(false))));
             return v;
         }},
        {"swivixgpuvek",
         [] {
             std::vector<ModuleCall> v;
             v.push_back(make(1, list(gpuRandom<uint8_t>(60, 50, 1), scalar(33), text("bilinear"), row({60, 50}))));
             v.push_back(make(1, list(gpuRandom<float>(50, 60, 2), scalar(-20), text("nearest"), row({70, 70}))));
             return v;
         }},
        {"shapeopvekgpu",
         [] {
             // A padded image (one pixel on every side), a full 3x3 mask
             // centred on it, a result of the unpadded size.
             std::vector<ModuleCall> v;
             for (unsigned s : {1u, 2u}) {
                 const size_t M = s == 1 ? 60 : 50, N = s == 1 ? 50 : 60;
                 v.push_back(make(1, list(gpuRandom<uint8_t>(M + 2, N + 2, s), gpuMask(3, 3, 10 + s, 1.0), row({1, 1}),
                                          row({0, 0}), row({double(M), double(N)}), text(s == 1 ? "erode" : "dilate"))));
             }
             // The image itself, outside it the operation's identity: a full
             // mask (the bordered primitive) and one with holes (a padded
             // scratch copy of what the result reads).
             v.push_back(make(1, list(gpuRandom<uint8_t>(45, 55, 3), gpuMask(3, 3, 13, 1.0), row({1, 1}), row({-1, -1}),
                                      row({45, 55}), text("erode"), text("unpadded"))));
             v.push_back(make(1, list(gpuRandom<uint8_t>(55, 45, 4), gpuMask(5, 5, 14, 0.5), row({2, 2}), row({-2, -2}),
                                      row({55, 45}), text("dilate"), text("unpadded"))));
             return v;
         }},
        {"lumafwdgpuvek",
         [] {
             std::vector<ModuleCall> v;
             v.push_back(make(1, list(deviceArray<uint8_t>({40, 30, 3}, randomData<uint8_t>(40 * 30 * 3, 1)))));
             v.push_back(make(1, list(deviceArray<uint8_t>({30, 40, 3}, randomData<uint8_t>(30 * 40 * 3, 2)))));
             // Channels first, each pixel's channels side by side.
             v.push_back(make(1, list(deviceArray<uint8_t>({3, 35, 20}, randomData<uint8_t>(3 * 35 * 20, 5)), text("interleaved"))));
             return v;
         }},
        {"lumainvgpuvek",
         [] {
             std::vector<ModuleCall> v;
             v.push_back(make(1, list(deviceArray<uint8_t>({40, 30, 3}, randomData<uint8_t>(40 * 30 * 3, 3)))));
             v.push_back(make(1, list(deviceArray<uint8_t>({30, 40, 3}, randomData<uint8_t>(30 * 40 * 3, 4)))));
             // Channels first, each pixel's channels side by side.
             v.push_back(make(1, list(deviceArray<uint8_t>({3, 35, 20}, randomData<uint8_t>(3 * 35 * 20, 6)), text("interleaved"))));
             return v;
         }},
        {"zoomixvek",
         [] {
             // 40 outputs along dimension 1 of a 30-row image, 4 taps each.
             std::vector<ModuleCall> v;
             for (unsigned s : {1u, 2u}) {
                 const size_t P = 4, N = 40, rows = 30;
                 std::vector<double> w = randomData<double>(P * N, s), x(P * N);
                 for (size_t i = 0; i < x.size(); ++i) x[i] = double(1 + (i * 7 + s) % rows);
                 v.push_back(make(1, list(ph::makeArray<double>({rows, 20}, randomData<double>(rows * 20, 10 + s)),
                                          ph::makeArray<double>({P, N}, w), ph::makeArray<double>({P, N}, x), scalar(1))));
             }
             return v;
         }},
        {"raysumc",
         [] {
             std::vector<ModuleCall> v;
             v.push_back(make(2, list(ph::makeArray<double>({30, 30}, randomData<double>(900, 1)), row({0, 15, 30, 60, 90}))));
             v.push_back(make(2, list(ph::makeArray<double>({20, 40}, randomData<double>(800, 2)), row({10, 100, 170}))));
             return v;
         }},
        {"pairgapvek",
         [] {
             // Observations are columns.
             std::vector<ModuleCall> v;
             v.push_back(make(1, list(ph::makeArray<double>({5, 60}, randomData<double>(300, 1)), text("euc"))));
             v.push_back(make(1, list(ph::makeArray<double>({3, 50}, randomData<double>(150, 2)), text("cit"))));
             return v;
         }},
    };
    return table;
}

}  // namespace pixo::test
