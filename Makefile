# Thin wrapper over CMake/CTest. Each target configures and builds first.
BUILD ?= build
SANITIZE_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
DEB_BUILD ?= build-deb
WINDOWS_BUILD ?= build-windows
MACOS_BUILD ?= build-macos
WEB_BUILD ?= build-web
WEB_PORT ?= 8026
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# WERROR=ON (as CI builds) makes every compiler warning an error.
WERROR ?= OFF

# CMake's own Makefiles, run from here, announce no directory they enter.
MAKEFLAGS += --no-print-directory

# Any finding ends the process that made it, with a report on its standard
# error: a test then fails, also when the finding was in a forked child or
# in a program that a pseudo-terminal test started.
SANITIZER_ENV = ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1 \
                UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1

.PHONY: all build test test-sanitize fuzz fuzz-smoke demo bench bench-web deb windows test-windows macos test-macos web serve-web test-web web-screenshot clean

all: build

build:
	./scripts/ensure-tools
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUMPUTIL_WERROR=$(WERROR) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole test suite built with AddressSanitizer and UBSan.
test-sanitize:
	./scripts/ensure-tools
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUMPUTIL_SANITIZE=ON -DDUMPUTIL_WERROR=$(WERROR) >/dev/null
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS)

# The libFuzzer targets of fuzz/ (clang).
fuzz:
	./scripts/ensure-tools fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DDUMPUTIL_FUZZ=ON -DDUMPUTIL_WERROR=$(WERROR) >/dev/null
	cmake --build $(FUZZ_BUILD) --target fuzz_targets -j $(JOBS)

# Each fuzz target for FUZZ_SECONDS over its committed corpus.
fuzz-smoke: fuzz
	./fuzz/run-smoke $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The build's own lines go to $(BUILD)/demo-build.log (its warnings and
# errors still to the screen), so that the demo's lines stand alone.
demo:
	@./scripts/ensure-tools
	@echo "== building in $(BUILD) (its lines go to $(BUILD)/demo-build.log)"
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUMPUTIL_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) >$(BUILD)/demo-build.log || \
	  { tail -n 20 $(BUILD)/demo-build.log; exit 1; }
	@./tests/demo/run-demo $(BUILD)

# Real loads at every link rate against the emulated instrument, printed as
# a Markdown table (about 20 minutes); e.g. BENCH_ARGS="--rows 115200
# --length 102399" for a quick try.
bench: build
	$(BUILD)/load_bench $(BENCH_ARGS)

# The page's load of the largest image at /B4 against native dumputil's.
bench-web: build web
	./scripts/ensure-tools web-test
	node bench/web_load.mjs $(BUILD) $(BENCH_WEB_ARGS)

# The Debian package, $(DEB_BUILD)/dumputil_<version>_<arch>.deb, built
# with all of the distribution's hardening flags and without the tests.
BUILDFLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
deb:
	./scripts/ensure-tools deb
	cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DDUMPUTIL_WERROR=$(WERROR) \
	  -DCMAKE_CXX_FLAGS="$$($(BUILDFLAGS) CPPFLAGS) $$($(BUILDFLAGS) CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(BUILDFLAGS) LDFLAGS)" >/dev/null
	cmake --build $(DEB_BUILD) -j $(JOBS) --target package

# The Windows program, cross-built with mingw-w64: $(WINDOWS_BUILD)/dumputil.exe
# and $(WINDOWS_BUILD)/dumputil-windows.zip, the program with the README.
windows:
	./scripts/ensure-tools windows
	cmake -S . -B $(WINDOWS_BUILD) --toolchain cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DDUMPUTIL_WERROR=$(WERROR) >/dev/null
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target dumputil_zip

# The Windows unit tests under Wine, then dumputil.exe end to end under Wine
# against q7sim, which is built for Linux in $(WINDOWS_BUILD)/linux. The
# Wine prefix is $(WINDOWS_BUILD)/wine (scripts/wine-env); its server is
# stopped at the end. A test that fails is run once more, and passes only
# if it passes then (ctest lists both runs): Wine has been seen, once in
# many runs, to end a test program before it printed a line; the same
# tests run natively in make test, where no second run is given.
test-windows: windows
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	cmake -S . -B $(WINDOWS_BUILD)/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUMPUTIL_WERROR=$(WERROR) \
	  -DDUMPUTIL_WINDOWS_BUILD=$(abspath $(WINDOWS_BUILD)) >/dev/null
	cmake --build $(WINDOWS_BUILD)/linux -j $(JOBS) --target wine_windows
	./scripts/wine-env $(WINDOWS_BUILD)
	status=0; \
	(cd $(WINDOWS_BUILD) && ctest --output-on-failure -j $(JOBS) --repeat until-pass:2) || status=1; \
	(cd $(WINDOWS_BUILD)/linux && ctest --output-on-failure -L wine --repeat until-pass:2) || status=1; \
	./scripts/wine-env $(WINDOWS_BUILD) stop; \
	exit $$status

# The macOS programs, cross-built with zig's clang for Intel and Apple
# silicon, always with warnings as errors ($(MACOS_BUILD)/x86_64 and
# $(MACOS_BUILD)/arm64), joined into universal programs in $(MACOS_BUILD)
# and packed into $(MACOS_BUILD)/dumputil-macos.tar.gz.
macos:
	./scripts/ensure-tools macos
	for arch in x86_64 arm64; do \
	  cmake -S . -B $(MACOS_BUILD)/$$arch --toolchain cmake/zig-macos.cmake --no-warn-unused-cli -DDUMPUTIL_MACOS_ARCH=$$arch \
	    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DDUMPUTIL_WERROR=ON >/dev/null && \
	  cmake --build $(MACOS_BUILD)/$$arch -j $(JOBS) || exit 1; \
	done
	./scripts/macos-package $(MACOS_BUILD)

# Each program Mach-O for both architectures, linking only libSystem, IOKit
# and CoreFoundation, its arm64 slice signed; the archive's contents.
test-macos: macos
	./scripts/check-macos $(MACOS_BUILD)

# The web page and the core compiled for it, always with warnings as errors:
# $(WEB_BUILD)/site holds index.html, its scripts and dumputil.wasm, for any
# static host with https; then the module's imports and exports are checked.
web:
	./scripts/ensure-tools web
	cmake -S . -B $(WEB_BUILD) --toolchain cmake/wasm32-wasi.cmake -DCMAKE_BUILD_TYPE=MinSizeRel -DDUMPUTIL_WERROR=ON >/dev/null
	cmake --build $(WEB_BUILD) -j $(JOBS) --target site
	./scripts/check-web $(WEB_BUILD)/site

# The site on http://127.0.0.1:$(WEB_PORT)/ for a try on this machine: a
# page from localhost counts as secure, as Web Serial asks.
serve-web: web
	node scripts/serve-web.mjs $(WEB_BUILD)/site $(WEB_PORT)

# The browser tests of tests/web: Debian's chromium, headless, drives the
# test's own pages (and the site of build-web/site) through a stand-in
# serial port relayed to this build's q7sim on its socket line.
test-web: build web
	./scripts/ensure-tools web-test
	node tests/web/run-web-tests.mjs $(BUILD)

# The page after a whole load into the emulated Q7/Q9 of its rehearsal
# port, as headless Chromium shows it: docs/web-page.png.
web-screenshot: build web
	./scripts/ensure-tools web-test
	node tests/web/run-web-tests.mjs $(BUILD) --only "rehearsal port: a whole load" --screenshot docs/web-page.png

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) $(DEB_BUILD) $(WINDOWS_BUILD) $(MACOS_BUILD) $(WEB_BUILD)
