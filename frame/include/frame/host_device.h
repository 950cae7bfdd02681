// Marks a function that both backends' kernels and the host call: compiled for
// the GPU as well under nvcc, an ordinary inline function elsewhere.
#pragma once

#ifdef __CUDACC__
#define PIXO_HOST_DEVICE __host__ __device__
#else
#define PIXO_HOST_DEVICE
#endif
