# Two entry points that work on a fresh machine:
#   make demo   set-up, release build, the translator on the sample jobs
#   make test   set-up, sanitizer build, every test
BUILD_RELEASE := build/release
BUILD_TEST := build/test
BUILD_WINDOWS := build/windows
JOBS ?= $(shell nproc)

.PHONY: all setup demo test release build-test windows clean

all: release

setup:
	./scripts/setup

# Built twice: once recording how the translator runs on the corpus in
# tests/data, then again optimised for what that run did.
release: setup windows
	cmake -S . -B $(BUILD_RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF -DKORVANE_PGO=generate
	cmake --build $(BUILD_RELEASE) -j $(JOBS) --target korvane_qelto
	./scripts/pgo-train $(BUILD_RELEASE)
	cmake -S . -B $(BUILD_RELEASE) -DKORVANE_PGO=use
	cmake --build $(BUILD_RELEASE) -j $(JOBS)

# The Windows deliverables, cross-built with mingw-w64; their tests run
# under wine.
windows: setup
	cmake -S . -B $(BUILD_WINDOWS) -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
	cmake --build $(BUILD_WINDOWS) -j $(JOBS)

demo: release
	./scripts/demo $(BUILD_RELEASE)/korvane_qelto

# -O1 -g1: the sanitizers' checks and stack traces with line numbers, at
# half the compile time of -O2 -g. The test programs' own sources, which
# mostly call into the product, at -O0: they are most of the build.
build-test: setup
	cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=ON \
		-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DKORVANE_TEST_CODE_FLAGS=-O0
	cmake --build $(BUILD_TEST) -j $(JOBS)

test: build-test windows
	cd $(BUILD_TEST) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)
	cd $(BUILD_WINDOWS) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf build
