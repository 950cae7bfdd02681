# Entry points. Every target installs what it needs first (idempotent).
BUILD ?= build
SAN_BUILD ?= build-sanitize
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)

.PHONY: all deps build demo check check-targets check-emulated check-sanitize check-tsan build-cuda check-cuda bench compare clean

all: build

deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

# The main job: real pipelines on real images, pictures and a page in $(BUILD)/demo
# (with the table of the last `make compare`, when there is one).
demo: build
	PYTHONPATH=$(BUILD)/python PIXO_MODULE_PATH=$(BUILD)/modules /usr/bin/python3 demo/demo.py --out $(BUILD)/demo --compare $(BUILD)/compare.json

# Build and pass every test (GoogleTest through CTest, and pytest).
check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The module tests again under each lower instruction set (PIXO_CPU_TARGET;
# `make check` runs the best the machine has): every copy of the vector code,
# the baseline's scalar paths included, is checked bit for bit against the
# same references.
# A target equal to the one `make check` already ran is left out, and so are
# the install tests (they build and install, not compute).
LOWER_TARGETS ?= avx2 baseline
check-targets: build
	best=$$(PYTHONPATH=$(BUILD)/python PIXO_MODULE_PATH=$(BUILD)/modules /usr/bin/python3 -c 'import pixo; print(pixo.cpu_target())'); \
	cd $(BUILD) && for t in $(LOWER_TARGETS); do \
	  if [ "$$t" = "$$best" ]; then echo "== PIXO_CPU_TARGET=$$t: the target make check ran"; continue; fi; \
	  echo "== PIXO_CPU_TARGET=$$t"; \
	  PIXO_CPU_TARGET=$$t ctest --output-on-failure -j $(JOBS) -E '^python_tests$$' -LE install || exit 1; \
	done

# A short set of module calls on emulated older processors (qemu-user): the
# same digests as the native run.
check-emulated: build
	scripts/check-emulated.sh $(BUILD)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer, built
# with the baseline copies only: the scalar paths the vector code stands in for
# elsewhere (check-tsan runs the best copies the machine has).
check-sanitize: deps
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPIXO_SANITIZE=address,undefined -DPIXO_BENCH=OFF -DPIXO_PYTHON=OFF -DPIXO_CPU_TARGET_MAX=baseline
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# The same tests under ThreadSanitizer (the device's blocks and the host's
# parallel loops must be free of data races). Races do not depend on the
# instruction set, and the vector copies are checked bit for bit by check and
# check-targets, so this build compiles the baseline copies only (a third of
# the compile time).
check-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPIXO_SANITIZE=thread -DPIXO_BENCH=OFF -DPIXO_PYTHON=OFF -DPIXO_CPU_TARGET_MAX=baseline
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" ctest --output-on-failure -j $(JOBS)

# The CUDA build: the platform on the real CUDA runtime and the modules that
# have CUDA kernels (cmake/cuda.cmake lists them), compiled with nvcc for the
# architectures the tests run on. Building needs only the toolkit; check-cuda
# runs the tests there and needs a GPU (tests of the CPU device's own controls
# skip themselves). Its directory is BUILD when given, else build-cuda (never
# the CPU build's).
CUDA_BUILD := $(if $(filter command line environment,$(origin BUILD)),$(BUILD),build-cuda)
NVCC ?= $(shell command -v nvcc 2>/dev/null || echo /usr/local/cuda/bin/nvcc)
build-cuda: deps
	cmake -S . -B $(CUDA_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPIXO_CUDA=ON -DCMAKE_CUDA_COMPILER=$(NVCC)
	cmake --build $(CUDA_BUILD) -j $(JOBS)

check-cuda: build-cuda
	cd $(CUDA_BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	cmake --build $(BUILD) --target bench

# Every module beside the libraries people would use instead, same inputs, one
# process, two threads: a table on stdout and $(BUILD)/compare.json.
compare: build
	PYTHONPATH=$(BUILD)/python PIXO_MODULE_PATH=$(BUILD)/modules /usr/bin/python3 \
	  bench/compare/compare.py --json $(BUILD)/compare.json

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) $(CUDA_BUILD)
