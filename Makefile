# The two commands of the README: `make demo` and `make test`.
JOBS ?= $(shell nproc)
CTEST_FLAGS ?= --output-on-failure -j $(JOBS)

.PHONY: wheel
.PHONY: all deps deps-demo deps-web deps-bench demo demo-web demo-pictures demo-page build-demo
.PHONY: test test-native test-i386 test-win32 build-native build-i386 build-win32 build-install install uninstall deb clean
.PHONY: test-sanitize test-valgrind test-fuzz-smoke build-sanitize build-fuzz fuzz bench
.PHONY: test-web build-web bench-web update-references

all: build-native

# What each build installs first (scripts/install-deps has the groups): the
# demo's and make install's builds only their own packages, the page those
# and emscripten, every other build everything make test needs; make bench
# adds the bench group.
deps:
	@scripts/install-deps demo web test

deps-demo:
	@scripts/install-deps demo

deps-web:
	@scripts/install-deps demo web

deps-bench:
	@scripts/install-deps bench

build-native build-i386 build-win32 build-sanitize build-fuzz: deps
build-demo build-install: deps-demo
build-web: deps-web
build-native build-i386 build-win32 build-sanitize build-fuzz build-web build-install build-demo: build-%:
	cmake --preset $* >/dev/null
	cmake --build --preset $* -j $(JOBS)

test-native: build-native
	ctest --preset native $(CTEST_FLAGS)

test-i386: build-i386
	ctest --preset i386 $(CTEST_FLAGS)

# The Windows DLL and its tests, run under Wine, each once: scripts/wine-run
# tells Wine's own crash on the way out of a passed test program from a
# failure, by its signature.
test-win32: build-win32
	ctest --preset win32 $(CTEST_FLAGS)

# The whole test suite under ASan and UBSan, with the fuzz seed corpus replayed.
test-sanitize: build-sanitize
	ctest --preset sanitize $(CTEST_FLAGS)

# The module as a host loads it, under Valgrind's memcheck: no errors, no leaks.
test-valgrind: build-native
	valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
	  build/native/bin/picfilter_module_tests --gtest_brief=1

# The viewer in WebAssembly: the npm package against native picview under
# Node's test runner, and the page in headless Chromium. What the browser
# tests need comes from web/tests/package-lock.json, installed once; Chromium
# is Debian's, so puppeteer downloads none.
WEB_TEST_MODULES := web/tests/node_modules/.package-lock.json
$(WEB_TEST_MODULES): web/tests/package.json web/tests/package-lock.json
	cd web/tests && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error

# Each test may take WEB_TEST_SECONDS. Node 18 (Debian 12's) has no
# --test-timeout: there the whole run is held to it instead, by timeout(1).
# Asked of the node on PATH when the tests run, after deps has installed one.
WEB_TEST_SECONDS := 600
WEB_TEST_RUNNER = $(shell node --test-timeout=1 -e 0 >/dev/null 2>&1 \
  && echo "node --test --test-timeout=$(WEB_TEST_SECONDS)000" \
  || echo "timeout --kill-after=10 $(WEB_TEST_SECONDS) node --test")

test-web: build-web build-native $(WEB_TEST_MODULES)
	$(WEB_TEST_RUNNER) web/tests/

# The page's size and its time to a chart in Chromium, and the module's read
# rate natively and in WebAssembly (docs/performance.md). Not in make test.
bench-web: build-web build-native $(WEB_TEST_MODULES)
	cmake --build --preset web --target picfilter_read_rate -j $(JOBS)
	node bench/web-bench.mjs

# Each fuzz target for a short bounded run on its seeds; `make fuzz` runs each
# for FUZZ_SECONDS and keeps the grown corpus in build/fuzz/corpus.
FUZZ_SECONDS ?= 300
test-fuzz-smoke: build-fuzz
	fuzz/run --smoke 30

fuzz: build-fuzz
	fuzz/run $(FUZZ_SECONDS)

# picview's times per file and batch speed-up, its SVG against rsvg-convert,
# one process a file against rsvg-convert and a process start side by side
# (BENCH_BEFORE: another build's directory, such as main's, beside it),
# instructions per byte under callgrind, module throughput against the limit
# loop, and one "ratio MIX VALUE" line per mix at the end. Not in make test.
BENCH_FLAGS ?= --benchmark_repetitions=10 --benchmark_min_time=0.05 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
BENCH_BEFORE ?=
bench: build-native deps-bench
	bench/process-times build/native $(BENCH_BEFORE)
	bench/render-times build/native
	bench/svg-times build/native
	bench/thumbnail-times build/native
	bench/instructions build/native/bin
	build/native/bin/picfilter_bench $(BENCH_FLAGS)

# The renderer test's reference images (host/tests/reference) written anew
# from this build, for a change meant to alter how pictures look; look at
# them before committing. The test itself only compares.
update-references: build-native
	cmake --build --preset native --target update_references

test: test-native test-i386 test-win32 test-sanitize test-valgrind test-fuzz-smoke test-web
	@echo "make test: all suites passed"

# Every example picture rendered to out/ as SVG and PNG by a build without
# tests, with the charts themselves beside them to open in the page, and the
# page that opens charts in a browser where emscripten is installed; make
# demo-web installs it and writes the page in any case.
demo: demo-pictures
	@if command -v emcc >/dev/null 2>&1; then $(MAKE) --no-print-directory demo-page; \
	else echo "make demo: no emcc, so no out/picview.html (make demo-web installs emscripten and writes it)"; fi

demo-web: demo-pictures demo-page

demo-pictures: build-demo
	@mkdir -p out
	@build/demo/bin/picview render build/demo/examples/*.pic -d out -f svg
	@build/demo/bin/picview render build/demo/examples/*.pic -d out -f png
	@cp build/demo/examples/*.pic out/
	@ls -1 out/*.pic out/*.svg out/*.png

demo-page: build-web
	@mkdir -p out
	@cp build/web/picview.html out/
	@ls -1 out/picview.html

# The module, its headers and CMake/pkg-config files, picview and its man page,
# the MIME type, magic, thumbnailer and completion, built in build/install
# without tests, benchmarks or examples; the list of what went where is kept
# for make uninstall.
PREFIX ?= /usr/local
install: build-install
	cmake --install build/install --prefix $(PREFIX)
	cp build/install/install_manifest.txt build/install_manifest.txt

# Takes away what the last make install from this tree installed.
uninstall:
	cmake -DMANIFEST=build/install_manifest.txt -P cmake/uninstall.cmake

# The Python package picfilter as a wheel, in build/native/wheel/ (Debian's
# python3-build, without fetching anything).
wheel: build-native
	cmake --build --preset native --target wheel

# The Debian package of the native build, in build/native/package/.
deb: build-native
	cmake --build --preset native --target deb

clean:
	rm -rf build out
