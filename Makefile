# The two entry points: `make demo` sets up, builds and renders the demo contact sheet;
# `make test` sets up, builds and runs every test, then again under the sanitizers, then builds the
# Windows files and checks them.
PACKAGES := cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev libpng-dev pkg-config
# The MinGW-w64 cross compilers (POSIX threading flavour) for the Windows files.
WINDOWS_PACKAGES := g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
# The native build whose piplc and pecheck the Windows builds run and whose files they are checked against.
NATIVE_DIR ?= build
NATIVE := $(abspath $(NATIVE_DIR))

.PHONY: all setup setup-windows build windows test test-release test-sanitize test-windows demo bench clean

all: build

# Installs the given Debian packages, only those that are missing.
define install_missing
	@missing=""; for p in $(1); do \
	    dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	    echo "installing:$$missing"; \
	    $(SUDO) apt-get update -q && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends $$missing; \
	fi
endef

# Configures and builds one Windows build: $(1) the target triple, $(2) its build directory.
define windows_build
	cmake -S . -B $(2) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-$(1).cmake -DNIMBRA_PIPLC=$(NATIVE)/tools/piplc/piplc \
	    -DNIMBRA_PECHECK=$(NATIVE)/tools/pecheck/pecheck -DNIMBRA_NATIVE_PLUGINS=$(NATIVE)/plugins
	cmake --build $(2) -j $(JOBS)
endef

setup:
	$(call install_missing,$(PACKAGES))

setup-windows:
	$(call install_missing,$(PACKAGES) $(WINDOWS_PACKAGES))

build: setup
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

test-release: build
	ctest --preset default -j $(JOBS)

test-sanitize: setup
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

# Every deliverable as a Windows DLL: 32-bit x86 files in build-win32/plugins, and the same for x86-64
# in build-win64/plugins. The PiPL compiler comes from the native build.
windows: setup-windows
	@[ -f $(NATIVE)/CMakeCache.txt ] || cmake -S . -B $(NATIVE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(NATIVE) --target piplc pecheck -j $(JOBS)
	$(call windows_build,i686-w64-mingw32,build-win32)
	$(call windows_build,x86_64-w64-mingw32,build-win64)

# Checks every Windows file with pecheck against the native file of the same deliverable.
test-windows: windows
	cmake --build $(NATIVE) --target nimbra_plugins -j $(JOBS)
	ctest --test-dir build-win32 --output-on-failure -j $(JOBS)
	ctest --test-dir build-win64 --output-on-failure -j $(JOBS)

test: test-release test-sanitize test-windows

demo: build
	./build/tools/nimbra/nimbra demo -o demo.png
	@echo "wrote demo.png"

bench: build
	./build/bench/nimbra_bench

clean:
	rm -rf build build-sanitize build-win32 build-win64
