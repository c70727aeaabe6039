# Thornquill: the two commands of the Quick start, and the benchmarks. Each goal first
# installs the Debian packages it lacks (scripts/install-deps.sh --for GOALS: run, test,
# ship or bench), so make run does without the test, packaging and Windows tools.
#   make run    install what is missing, build the program, start it on the sample blocklist
#   make test   install what is missing, build, run every test (also under sanitizers)
#   make bench  build and run the benchmarks
#   make install  build, then install the program, its desktop entry and icons under PREFIX
#   make package  build the Debian package; make test-package checks it
#   make fuzz   build the libFuzzer targets (clang) and run each for FUZZ_SECONDS
#   make windows  build thornquill.exe (Win32 windows), tqtool.exe and the Qt-free parts with mingw-w64
#   make test-windows  build them and test them under wine64 (on a virtual display when there is none)
#   make screenshots-windows  every Windows window under wine as PNG files in build-windows/screenshots

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
WIN_BUILD  ?= build-windows
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := fuzz_address fuzz_line_parser fuzz_reader fuzz_lookup fuzz_export fuzz_table_edits fuzz_settings \
		fuzz_protocol fuzz_service fuzz_state
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_GEN  := -G Ninja
# ccache, when present, makes rebuilds in several checkouts cheap.
LAUNCHER   := $(shell command -v ccache >/dev/null 2>&1 && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
CMAKE_OPTS := -DTQ_WERROR=ON $(LAUNCHER)
PREFIX     ?= /usr/local

.PHONY: all deps configure configure-program configure-bench build build-program build-bench run test test-main test-sanitize test-fuzz windows test-windows screenshots-windows fuzz fuzz-build package test-package bench screenshots install clean

all: build

# The packages of the goals given (no goal: all, the test set).
deps:
	@./scripts/install-deps.sh --for $(or $(MAKECMDGOALS),all)

# $(BUILD) serves the program alone and the full build. A folder not configured yet is
# configured for the goal: without tests and benchmarks for the program's goals (run,
# install, screenshots, package), so they need neither GoogleTest nor Google Benchmark
# and build only the program; a folder configured already is used as it is. build (and
# with it make test) turns a folder configured without tests into the full build once;
# bench adds the benchmarks. Switching costs one cmake run, nothing built twice.
CONFIGURE  := cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_OPTS)
CACHE_HAS   = grep -qx '$(1)' $(BUILD)/CMakeCache.txt 2>/dev/null

configure-program: deps
	@[ -f $(BUILD)/build.ninja ] || { echo "$(CONFIGURE) -DTQ_TESTS=OFF -DTQ_BENCH=OFF"; \
		$(CONFIGURE) -DTQ_TESTS=OFF -DTQ_BENCH=OFF; }

configure: deps
	@if [ ! -f $(BUILD)/build.ninja ] || $(call CACHE_HAS,TQ_TESTS:BOOL=OFF); then \
		echo "$(CONFIGURE) -DTQ_TESTS=ON -DTQ_BENCH=ON"; $(CONFIGURE) -DTQ_TESTS=ON -DTQ_BENCH=ON; fi

configure-bench: deps
	@if [ ! -f $(BUILD)/build.ninja ]; then \
		echo "$(CONFIGURE) -DTQ_TESTS=OFF -DTQ_BENCH=ON"; $(CONFIGURE) -DTQ_TESTS=OFF -DTQ_BENCH=ON; \
	elif $(call CACHE_HAS,TQ_BENCH:BOOL=OFF); then \
		echo "$(CONFIGURE) -DTQ_BENCH=ON"; $(CONFIGURE) -DTQ_BENCH=ON; fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

build-program: configure-program
	cmake --build $(BUILD) -j $(JOBS)

build-bench: configure-bench
	cmake --build $(BUILD) -j $(JOBS)

run: build-program
	@./scripts/run.sh $(BUILD)

test: test-main test-sanitize test-fuzz test-windows

test-main: build
	cd $(BUILD) && ctest -LE package --output-on-failure -j $(JOBS) --timeout 600

$(ASAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DTQ_QT_FREE_ONLY=ON -DTQ_SANITIZE=ON -DTQ_BENCH=OFF $(CMAKE_OPTS)

test-sanitize: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 600

package: build-program
	cd $(BUILD) && cpack -G DEB

# Unpacks and lints the package (a cpack run and lintian: about a minute).
test-package: build-program
	cd $(BUILD) && ctest -L package --output-on-failure

# The fuzz targets: Qt-free libraries only, built with clang and libFuzzer (no tests).
$(FUZZ_BUILD)/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DTQ_QT_FREE_ONLY=ON -DTQ_FUZZ=ON -DTQ_TESTS=OFF -DTQ_BENCH=OFF $(CMAKE_OPTS)

fuzz-build: deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all

# Every seed corpus once: a regression run of seconds.
test-fuzz: fuzz-build
	cd $(FUZZ_BUILD) && ctest -L fuzz --output-on-failure --timeout 120

# Each target for FUZZ_SECONDS on a copy of its seeds; findings land in $(FUZZ_BUILD)/findings.
fuzz: fuzz-build
	@failed=""; for t in $(FUZZ_TARGETS); do \
		mkdir -p $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/findings/$$t; \
		echo "== $$t ($(FUZZ_SECONDS) s)"; \
		$(FUZZ_BUILD)/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
			-artifact_prefix=$(FUZZ_BUILD)/findings/$$t/ \
			$(FUZZ_BUILD)/corpus/$$t fuzz/corpus/$$t || failed="$$failed $$t"; \
	done; \
	if [ -n "$$failed" ]; then echo "fuzz findings in:$$failed (see $(FUZZ_BUILD)/findings)"; exit 1; fi

# Windows: the Qt-free libraries, the Windows platform files and tqtool.exe, cross-built
# (-O1 and no debug information: the quickest build) and run under wine64.
$(WIN_BUILD)/build.ninja: | deps
	cmake -S . -B $(WIN_BUILD) $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
		-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" $(CMAKE_OPTS)

windows: deps $(WIN_BUILD)/build.ninja
	cmake --build $(WIN_BUILD) -j $(JOBS)

# The windows need a display: without one, the whole run (the wine prefix and server
# included, which keep the display they were started with) gets a virtual one.
XVFB_RUN = $(if $(DISPLAY),,$(shell command -v xvfb-run >/dev/null 2>&1 && echo "xvfb-run -a -s '-screen 0 1280x1024x24'"))

test-windows: windows
	@# The wine prefix and server are made once, before any test runs beside another.
	$(XVFB_RUN) sh -c '$(WIN_BUILD)/wine-run $(WIN_BUILD)/tqtool.exe --help >/dev/null && \
		cd $(WIN_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600'

# Every Windows window and panel under wine, as PNG files in $(WIN_BUILD)/screenshots.
screenshots-windows: windows
	rm -rf $(WIN_BUILD)/screenshots $(WIN_BUILD)/screenshot-run && mkdir -p $(WIN_BUILD)/screenshot-run
	cp $(WIN_BUILD)/thornquill.exe data/thornset.p2p $(WIN_BUILD)/screenshot-run/
	$(XVFB_RUN) $(WIN_BUILD)/wine-run $(WIN_BUILD)/screenshot-run/thornquill.exe --screenshots $(WIN_BUILD)/screenshots
	@ls $(WIN_BUILD)/screenshots

bench: build-bench
	@./bench/run_benchmarks.sh $(BUILD)

# Every window, dialog and menu at 96 and 144 dpi as PNG files in $(BUILD)/screenshots.
screenshots: build-program
	@./scripts/screenshots.sh $(BUILD)

# DESTDIR is honoured for staged installs (packaging).
install: build-program
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WIN_BUILD)
