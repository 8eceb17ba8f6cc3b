# The two set-up commands: `make run` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)

.PHONY: all deps deps-run build build-run install deb run test test-normal test-sanitize test-thread test-fuzz test-windows windows bench bench-memory fuzz format format-check tidy clean

all: build

# Two package sets (scripts/install-deps): what the Linux window and the
# command line need to be built and run, and everything that the tests,
# the fuzz targets and the Windows lane need besides.
deps:
	@scripts/install-deps

deps-run:
	@scripts/install-deps --run

CMAKE_CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

# A build made first by `make run` has no tests; `make build` and
# `make test` configure the build with them (a no-op once they are on).
build: deps
	$(CMAKE_CONFIGURE) -DQUORVEX_BUILD_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-run: deps-run
	@if [ ! -f $(BUILD)/build.ninja ]; then $(CMAKE_CONFIGURE) -DQUORVEX_BUILD_TESTS=OFF; fi
	cmake --build $(BUILD) -j $(JOBS) --target quorvex quorvex-cli

# Installs quorvex, quorvex-cli (stripped), the menu entry, the icon, the
# manual pages and the shell completions under PREFIX (DESTDIR, when set, is
# put in front of every path, for packaging).
PREFIX ?= /usr/local
install: build-run
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

# The Debian package, from the same installation rules (cpack -G DEB).
deb: build-run
	cd $(BUILD) && cpack -G DEB

# Starts the window application (on a machine without a display:
# `xvfb-run make run`).
run: build-run
	@if [ -x $(BUILD)/ui/qt/quorvex ]; then $(BUILD)/ui/qt/quorvex; \
	else $(BUILD)/cli/quorvex-cli --help; fi

test: test-normal test-sanitize test-thread test-fuzz test-windows tidy format-check

test-normal: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer;
# any report fails the run.
$(ASAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEX_SANITIZE=ON -DQUORVEX_BUILD_TESTS=ON

test-sanitize: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && QT_QPA_PLATFORM=offscreen \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -LE no-sanitize

# The tests of the threads that work beside the run's own (the copy
# workers and the read-ahead's workers, each run compared with the run on
# one thread) under ThreadSanitizer; any report fails the run. Only their
# one test binary is built, so that the lane stays short on a small machine.
# ThreadSanitizer cannot map its shadow memory where the kernel spreads the
# address space over more than 28 random bits; there the tests run with the
# address space's randomisation turned off for them alone (setarch -R).
$(TSAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_THREAD_SANITIZE=ON \
	  -DQUORVEX_BUILD_TESTS=ON -DQUORVEX_BUILD_UI=OFF

test-thread: deps $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target engine_worker_tests
	@bits=$$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0); \
	if [ "$$bits" -gt 28 ]; then run="setarch $$(uname -m) -R"; else run=""; fi; \
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $$run $(TSAN_BUILD)/tests/engine/engine_worker_tests

# The fuzz targets, built with clang inside the normal build: a short run of
# each on the committed seed corpus as part of `make test`, a longer one with
# `make fuzz` (FUZZ_SECONDS per target). The short run uses a fixed seed so
# that it tries the same inputs wherever it runs. Only these two targets
# build the fuzz sub-build, which is not part of the build's default targets.
test-fuzz: build
	cmake --build $(BUILD) -j $(JOBS) --target quorvex_fuzz
	FUZZ_SEED=1 fuzz/run-fuzz $(BUILD)/fuzz/clang 10

# The Windows programs, cross-compiled with mingw-w64: `make windows` builds
# the 32-bit quorvex-cli.exe and the window application quorvex.exe in build-windows/.
WIN_BUILD     ?= build-windows
WIN64_BUILD   ?= build-windows-x64
WIN_TOOLCHAIN   = $(abspath cmake/toolchains/mingw-w64-i686.cmake)
WIN64_TOOLCHAIN = $(abspath cmake/toolchains/mingw-w64-x86_64.cmake)
WIN_CMAKE_ARGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_BUILD_UI=OFF \
  -DQUORVEX_NATIVE_CLI=$(abspath $(BUILD))/cli/quorvex-cli

$(WIN_BUILD)/build.ninja: | deps
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(WIN_TOOLCHAIN) $(WIN_CMAKE_ARGS)

$(WIN64_BUILD)/build.ninja: | deps
	cmake -S . -B $(WIN64_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(WIN64_TOOLCHAIN) $(WIN_CMAKE_ARGS)

windows: deps $(WIN_BUILD)/build.ninja
	cmake --build $(WIN_BUILD) -j $(JOBS) --target quorvex-cli quorvex

# The Windows suites under Wine. They run in the 32-bit build where this
# machine can run 32-bit programs at all; a kernel without 32-bit support
# (some virtual machines) cannot start 32-bit Wine, and then the suites run
# in the 64-bit build while the 32-bit program is still built. WIN_TEST_ARCH
# (i686 or x86_64) overrides the choice.
WIN_TEST_ARCH ?= $(shell if /usr/lib/wine/wine --version >/dev/null 2>&1; then echo i686; else echo x86_64; fi)
ifeq ($(WIN_TEST_ARCH),i686)
WIN_TEST_BUILD = $(WIN_BUILD)
else
WIN_TEST_BUILD = $(WIN64_BUILD)
endif

test-windows: build windows $(WIN_TEST_BUILD)/build.ninja
	@if [ "$(WIN_TEST_ARCH)" != i686 ]; then \
	  echo "test-windows: this machine cannot run 32-bit programs; the Windows suites run in the 64-bit build ($(WIN64_BUILD))"; fi
	cmake --build $(WIN_TEST_BUILD) -j $(JOBS)
	cd $(WIN_TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

# The static analysis of the project's own sources (.clang-tidy) over the
# normal build's compile_commands.json, failing on any finding; and their
# layout (.clang-format): `make format` lays every file out, `make
# format-check` names each file that differs and fails.
tidy: build
	scripts/tidy $(BUILD) $(JOBS)

format: deps
	scripts/format

format-check: deps
	scripts/format --check

FUZZ_SECONDS ?= 600
fuzz: build
	cmake --build $(BUILD) -j $(JOBS) --target quorvex_fuzz
	fuzz/run-fuzz $(BUILD)/fuzz/clang $(FUZZ_SECONDS)

# Benchmarks against the tools a user would use instead; never part of
# `make test`. A Release build with the benchmarks, their peers from
# scripts/install-deps --bench, then bench/compare, which writes
# bench/RESULTS.md and its plot. BENCH_ARGS go to bench/compare
# (for example --reps 3 --scale 2000,20000). BENCH_BASELINE, when set, is an
# earlier quorvex-cli that the cold runs time beside this one. Then
# bench/workers-vs-bare prints the copy workers against the bare copier with
# as many threads, warm and cold, and the index pass with 1 and 4 workers.
BENCH_BUILD ?= build-bench
BENCH_ARGS  ?=
BENCH_BASELINE ?=
bench:
	scripts/install-deps --bench
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEX_BUILD_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bench/compare --build $(BENCH_BUILD) --results bench/RESULTS.md $(if $(BENCH_BASELINE),--baseline $(BENCH_BASELINE)) \
	  --plot bench/time-per-file.png --json $(BENCH_BUILD)/bench-results.json $(BENCH_ARGS)
	bench/workers-vs-bare --build $(BENCH_BUILD)

# Peak memory against the input: decompression bombs, a 3 GiB entry, a
# 100 MB key and a tree of 1,000,000 files (MEMORY_ARGS go to
# bench/memory-bound, for example --files 20000 for a quick run).
MEMORY_ARGS ?=
bench-memory:
	scripts/install-deps --bench
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEX_BUILD_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target quorvex-cli make_cache_inputs child_peak
	bench/memory-bound --build $(BENCH_BUILD) $(MEMORY_ARGS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WIN_BUILD) $(WIN64_BUILD)
