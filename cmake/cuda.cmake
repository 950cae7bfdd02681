# The device backend a build is for. By default the CPU device
# (platform/device): kernels run on the host's cores. With PIXO_CUDA=ON the
# platform and the modules that have CUDA kernels are built with nvcc against
# the real CUDA runtime (platform/device/cuda), for a machine with a GPU.
#
# A module keeps one entry and one validation for both backends; only its
# launchers and kernels differ, chosen per backend with pixo_backend_sources.
# The CUDA build builds the modules listed in PIXO_CUDA_MODULES and the test
# programs of PIXO_CUDA_TESTS (plus tests/<module>_test.cpp of each listed
# module); tests that drive the CPU device's own controls skip themselves there.
option(PIXO_CUDA "Build for the CUDA device (nvcc, real CUDA runtime) instead of the CPU device" OFF)

# The modules that have CUDA kernels: the only ones the CUDA build builds.
set(PIXO_CUDA_MODULES lintapgpuvek)
# Platform test programs that run on the CUDA device as well.
set(PIXO_CUDA_TESTS host_test docs_examples_test convert_test)
foreach(module ${PIXO_CUDA_MODULES})
  list(APPEND PIXO_CUDA_TESTS ${module}_test)
endforeach()

# pixo_backend_sources(<variable> CPU <sources...> CUDA <sources...>) sets
# <variable> to the sources of the backend this build is for, to be handed to
# pixo_add_module with the module's other sources (so that they are compiled
# like the others):
#   pixo_backend_sources(kernels CPU lintap.cpp CUDA lintap.cu)
#   pixo_add_module(lintapgpuvek lintapgpuvek.cpp ${kernels})
function(pixo_backend_sources variable)
  cmake_parse_arguments(arg "" "" "CPU;CUDA" ${ARGN})
  if(PIXO_CUDA)
    set(${variable} ${arg_CUDA} PARENT_SCOPE)
  else()
    set(${variable} ${arg_CPU} PARENT_SCOPE)
  endif()
endfunction()

if(NOT PIXO_CUDA)
  return()
endif()

if(PIXO_SANITIZE)
  message(FATAL_ERROR "PIXO_CUDA and PIXO_SANITIZE do not go together: the sanitizers check the CPU build")
endif()

# nvcc from the environment (CUDACXX, PATH) or the toolkit's usual place.
if(NOT CMAKE_CUDA_COMPILER AND NOT DEFINED ENV{CUDACXX})
  find_program(PIXO_NVCC nvcc PATHS /usr/local/cuda/bin NO_CACHE)
  if(PIXO_NVCC)
    set(CMAKE_CUDA_COMPILER ${PIXO_NVCC})
  endif()
endif()
# Host code of .cu files is compiled by the same compiler as the rest.
set(CMAKE_CUDA_HOST_COMPILER ${CMAKE_CXX_COMPILER})
# The architectures the build is tested on (Ampere data-centre parts, sm_80;
# Ada, sm_89) as machine code, plus sm_89's PTX, which the driver compiles
# for any newer GPU. Each added architecture costs a full device compile of
# every kernel, so the list stays short.
set(PIXO_CUDA_ARCHITECTURES "80-real;89" CACHE STRING "CUDA architectures (CMAKE_CUDA_ARCHITECTURES form)")
set(CMAKE_CUDA_ARCHITECTURES ${PIXO_CUDA_ARCHITECTURES})
enable_language(CUDA)
find_package(CUDAToolkit REQUIRED)

# C++20 like the host code. CMake 3.25 predates nvcc's C++20 and knows no
# flag for it: name the flag (nvcc 12 and later take it) where CMake lacks it.
if(NOT CMAKE_CUDA20_STANDARD_COMPILE_OPTION)
  set(CMAKE_CUDA20_STANDARD_COMPILE_OPTION "-std=c++20")
  set(CMAKE_CUDA20_EXTENSION_COMPILE_OPTION "-std=c++20")
endif()
set(CMAKE_CUDA_STANDARD 20)
set(CMAKE_CUDA_STANDARD_REQUIRED ON)
set(CMAKE_CUDA_EXTENSIONS OFF)
# One runtime for the process: the host, the device library and every module
# share libcudart.so (a static copy per module would each have its own state).
set(CMAKE_CUDA_RUNTIME_LIBRARY Shared)
set(CMAKE_CUDA_FLAGS_RELEASE "-O3 -DNDEBUG")

# Thrust and CUB: the toolkit's CCCL.
find_path(PIXO_CCCL_INCLUDE_DIR thrust/version.h
  PATHS ${CUDAToolkit_INCLUDE_DIRS} PATH_SUFFIXES cccl NO_DEFAULT_PATH REQUIRED)

# The compile options set so far are the host compiler's (-march, warnings):
# keep them for C and C++ sources only, where nvcc would not understand them.
get_directory_property(pixo_host_options COMPILE_OPTIONS)
set(pixo_wrapped_options)
foreach(option ${pixo_host_options})
  list(APPEND pixo_wrapped_options "$<$<COMPILE_LANGUAGE:C,CXX>:${option}>")
endforeach()
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${pixo_wrapped_options}")

# Device code: the same bits as the CPU build. No contraction of a*b+c into a
# fused multiply-add (the code writes the ones it wants), correctly rounded
# division and square root, no flushing of subnormals. Each host thread has
# its own default stream, so calls on different threads do not serialise.
add_compile_options(
  "$<$<COMPILE_LANGUAGE:CUDA>:-fmad=false;-prec-div=true;-prec-sqrt=true;-ftz=false>"
  "$<$<COMPILE_LANGUAGE:CUDA>:--default-stream=per-thread;--expt-relaxed-constexpr>"
  "$<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-ffp-contract=off,-Wall,-Wextra>")
# The same default stream for runtime calls in code the host compiler builds
# (module entries, the host, the device library).
add_compile_definitions("$<$<COMPILE_LANGUAGE:C,CXX>:CUDA_API_PER_THREAD_DEFAULT_STREAM=1>")

# Only the modules with CUDA kernels (within PIXO_ONLY_MODULES when that is set).
if(PIXO_ONLY_MODULES)
  set(pixo_cuda_selected)
  foreach(module ${PIXO_ONLY_MODULES})
    if(module IN_LIST PIXO_CUDA_MODULES)
      list(APPEND pixo_cuda_selected ${module})
    endif()
  endforeach()
  set(PIXO_ONLY_MODULES ${pixo_cuda_selected})
else()
  set(PIXO_ONLY_MODULES ${PIXO_CUDA_MODULES})
endif()

# The Python package and the benchmarks drive the CPU device's controls; the
# CUDA build has neither yet.
set(PIXO_PYTHON OFF CACHE BOOL "Build the Python package" FORCE)
set(PIXO_BENCH OFF CACHE BOOL "Build the benchmarks" FORCE)
