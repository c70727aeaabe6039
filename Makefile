# Thornquill: the two commands of the Quick start, and the benchmarks.
#   make run    install what is missing, build, start the program on the sample blocklist
#   make test   install what is missing, build, run every test (also under sanitizers)
#   make bench  build and run the benchmarks
#   make install  build, then install the program, its desktop entry and icons under PREFIX

BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_GEN  := -G Ninja
# ccache, when present, makes rebuilds in several checkouts cheap.
LAUNCHER   := $(shell command -v ccache >/dev/null 2>&1 && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
CMAKE_OPTS := -DTQ_WERROR=ON $(LAUNCHER)
PREFIX     ?= /usr/local

.PHONY: all deps configure build run test test-main test-sanitize bench screenshots install clean

all: build

deps:
	@./scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_OPTS)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@./scripts/run.sh $(BUILD)

test: test-main test-sanitize

test-main: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

$(ASAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DTQ_QT_FREE_ONLY=ON -DTQ_SANITIZE=ON -DTQ_BENCH=OFF $(CMAKE_OPTS)

test-sanitize: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@./bench/run_benchmarks.sh $(BUILD)

# Every window, dialog and menu at 96 and 144 dpi as PNG files in $(BUILD)/screenshots.
screenshots: build
	@./scripts/screenshots.sh $(BUILD)

# DESTDIR is honoured for staged installs (packaging).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
