# The two commands of the README: `make demo` and `make test`.
JOBS ?= $(shell nproc)
CTEST_FLAGS ?= --output-on-failure -j $(JOBS)

.PHONY: all deps demo test test-native test-i386 test-win32 build-native build-i386 build-win32 install clean

all: build-native

deps:
	@scripts/install-deps

build-native build-i386 build-win32: build-%: deps
	cmake --preset $* >/dev/null
	cmake --build --preset $* -j $(JOBS)

test-native: build-native
	ctest --preset native $(CTEST_FLAGS)

test-i386: build-i386
	ctest --preset i386 $(CTEST_FLAGS)

# The Windows DLL and its tests, run under Wine.
test-win32: build-win32
	ctest --preset win32 $(CTEST_FLAGS)

test: test-native test-i386 test-win32
	@echo "make test: all suites passed"

# Every example picture rendered to out/ as SVG and PNG.
demo: deps build-native
	@mkdir -p out
	@build/native/bin/picview render build/native/examples/*.pic -d out -f svg
	@build/native/bin/picview render build/native/examples/*.pic -d out -f png
	@ls -1 out/*.svg out/*.png

# The module, its headers and CMake/pkg-config files, picview and its man page.
PREFIX ?= /usr/local
install: build-native
	cmake --install build/native --prefix $(PREFIX)

clean:
	rm -rf build out
