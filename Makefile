# The two entry points: `make demo` sets up, builds and renders the demo contact sheet;
# `make test` sets up, builds and runs every test, then again under the sanitizers, runs the fuzz targets
# (about 30 s each), then builds the Windows files and checks them, and compares renders by nimbra.exe
# under wine with the Linux ones.
PACKAGES := cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev libpng-dev libdeflate-dev pkg-config libacl1-dev libattr1-dev
# The MinGW-w64 cross compilers (POSIX threading flavour) for the Windows files; zlib for them, and
# dpkg-source, which unpacks the source packages of libpng and libdeflate for them (see LIBPNG_SOURCE).
WINDOWS_PACKAGES := g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev
# clang and its libFuzzer and sanitizer run times, for the fuzz targets of test-fuzz.
FUZZ_PACKAGES := clang libclang-rt-14-dev
# What runs the 64-bit Windows nimbra.exe here for the renders of test-windows.
WINE_PACKAGES := wine64
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
# The native build whose piplc and pecheck the Windows builds run and whose files they are checked against:
# `make build`'s, unless NATIVE_DIR names another (configured by `make windows` when it is not yet).
NATIVE_DIR ?= build
NATIVE := $(abspath $(NATIVE_DIR))
NATIVE_BUILD := $(if $(filter $(abspath build),$(NATIVE)),build)
# libpng and libdeflate for the Windows host and nimbra.exe: Debian's source packages, unpacked here.
WINDOWS_DEPS := build-windeps
LIBPNG_SOURCE := $(abspath $(WINDOWS_DEPS))/libpng
LIBDEFLATE_SOURCE := $(abspath $(WINDOWS_DEPS))/libdeflate
# nimbra.exe is built for x86-64, which wine runs here; NIMBRA_EXE_32=1 builds the 32-bit one too (it
# cannot run here, and costs about a minute more on two cores).
NIMBRA_EXE_32 ?= 0

.PHONY: all setup setup-windows setup-wine setup-fuzz build windows test test-release test-sanitize test-fuzz \
        test-windows demo bench format format-check clean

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

# Configures and builds one Windows build: $(1) the target triple, $(2) its build directory, $(3) 1 when
# the build makes the host and nimbra.exe too (from the sources of libpng and libdeflate).
define windows_build
	cmake -S . -B $(2) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-$(1).cmake -DNIMBRA_PIPLC=$(NATIVE)/tools/piplc/piplc \
	    -DNIMBRA_PECHECK=$(NATIVE)/tools/pecheck/pecheck -DNIMBRA_NATIVE_PLUGINS=$(NATIVE)/plugins \
	    -DNIMBRA_LIBPNG_SOURCE=$(if $(3),$(LIBPNG_SOURCE)) -DNIMBRA_LIBDEFLATE_SOURCE=$(if $(3),$(LIBDEFLATE_SOURCE)) \
	    -DNIMBRA_NATIVE_NIMBRA=$(NATIVE)/tools/nimbra/nimbra \
	    -DNIMBRA_RENDER_COMPARE=$(NATIVE)/tests/windows/render_compare
	cmake --build $(2) -j $(JOBS)
endef

# apt-get with lists of its own: the source packages of the suites this machine installs from. The
# system's sources name the archives; their deb lines become deb-src lines here, and the system's
# own lists and caches are left alone.
APT_SOURCES = -o Dir::Etc::SourceList=$(abspath $(WINDOWS_DEPS))/apt/sources.list \
    -o Dir::Etc::SourceParts=$(abspath $(WINDOWS_DEPS))/apt/sources.list.d \
    -o Dir::State::Lists=$(abspath $(WINDOWS_DEPS))/apt/lists -o Dir::Cache=$(abspath $(WINDOWS_DEPS))/apt/cache

setup:
	$(call install_missing,$(PACKAGES))

setup-windows:
	$(call install_missing,$(PACKAGES) $(WINDOWS_PACKAGES))

setup-wine:
	$(call install_missing,$(WINE_PACKAGES))

setup-fuzz:
	$(call install_missing,$(PACKAGES) $(FUZZ_PACKAGES))

# The apt lists of the source packages, made once for the fetches below.
$(WINDOWS_DEPS)/apt/updated: | setup-windows
	rm -rf $(WINDOWS_DEPS)/apt
	mkdir -p $(WINDOWS_DEPS)/apt/sources.list.d $(WINDOWS_DEPS)/apt/lists/partial $(WINDOWS_DEPS)/apt/cache
	sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > $(WINDOWS_DEPS)/apt/sources.list 2>/dev/null || true
	for f in /etc/apt/sources.list.d/*.sources; do \
	    [ -f "$$f" ] && sed 's/^Types:.*/Types: deb-src/' "$$f" > $(WINDOWS_DEPS)/apt/sources.list.d/$$(basename "$$f"); \
	done; \
	for f in /etc/apt/sources.list.d/*.list; do \
	    [ -f "$$f" ] && sed -n 's/^deb /deb-src /p' "$$f" > $(WINDOWS_DEPS)/apt/sources.list.d/$$(basename "$$f"); \
	done; true
	apt-get -q $(APT_SOURCES) update
	touch $@

# A library's source as Debian ships it (its patches applied), checked to be the version the Linux build
# links, so that both sides write the same PNG files: $(1) the source package, $(2) where it goes, $(3)
# the header and $(4) the macro that give its version, $(5) its pkg-config name. The newest in the
# suites; the release's own suite when an update's files cannot be had.
define fetch_source
	rm -rf $(WINDOWS_DEPS)/fetch $(2)
	mkdir -p $(WINDOWS_DEPS)/fetch
	cd $(WINDOWS_DEPS)/fetch && { apt-get -q $(APT_SOURCES) source $(1) || { \
	    echo "the newest $(1) source cannot be had; taking the release's own"; \
	    apt-get -q $(APT_SOURCES) source $(1)/$$(. /etc/os-release && echo $$VERSION_CODENAME); }; }
	want=$$(pkg-config --modversion $(5)); \
	got=$$(sed -n 's/^#define $(4)[[:space:]]*"\(.*\)"/\1/p' $(WINDOWS_DEPS)/fetch/*/$(3)); \
	echo "$(1) for Windows: $$got (Debian's source package); the Linux build's: $$want"; \
	[ "$$got" = "$$want" ] || { echo "$(1)'s source is $$got, but the Linux build links $$want"; exit 1; }
	mv $(WINDOWS_DEPS)/fetch/*/ $(2)
	rm -rf $(WINDOWS_DEPS)/fetch
endef

$(LIBPNG_SOURCE)/png.h: | $(WINDOWS_DEPS)/apt/updated
	$(call fetch_source,libpng1.6,$(LIBPNG_SOURCE),png.h,PNG_LIBPNG_VER_STRING,libpng)

$(LIBDEFLATE_SOURCE)/libdeflate.h: | $(WINDOWS_DEPS)/apt/updated
	$(call fetch_source,libdeflate,$(LIBDEFLATE_SOURCE),libdeflate.h,LIBDEFLATE_VERSION_STRING,libdeflate)

build: setup
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

test-release: build
	ctest --preset default -j $(JOBS)

test-sanitize: setup
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

# The fuzz targets (the PNG reader; the options and values of nimbra render), each for about 30 s.
test-fuzz: setup-fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz -j $(JOBS)

# Every deliverable as a Windows DLL: 32-bit x86 files in build-win32/plugins, and the same for x86-64
# in build-win64/plugins; nimbra.exe (x86-64) in build-win64/tools/nimbra. The PiPL compiler comes from
# the native build.
windows: setup-windows $(LIBPNG_SOURCE)/png.h $(LIBDEFLATE_SOURCE)/libdeflate.h $(NATIVE_BUILD)
	@[ -f $(NATIVE)/CMakeCache.txt ] || cmake -S . -B $(NATIVE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(NATIVE) --target piplc pecheck -j $(JOBS)
	$(call windows_build,i686-w64-mingw32,build-win32,$(filter 1,$(NIMBRA_EXE_32)))
	$(call windows_build,x86_64-w64-mingw32,build-win64,1)

# Checks every Windows file with pecheck against the native file of the same deliverable, the Linux
# nimbra's reading of them, and renders by the 64-bit nimbra.exe under wine against the Linux nimbra's.
test-windows: windows setup-wine
	cmake --build $(NATIVE) --target nimbra_plugins nimbra render_compare -j $(JOBS)
	wine=$$(dpkg -L wine64 | grep -m1 -E '/(bin|wine)/wine64$$'); \
	[ -x "$$wine" ] || { echo "no wine64 loader among the files of the package wine64"; exit 1; }; \
	cmake -S . -B build-win64 -DNIMBRA_WINE=$$wine
	ctest --test-dir build-win32 --output-on-failure -j $(JOBS)
	ctest --test-dir build-win64 --output-on-failure -j $(JOBS)

test: format-check test-release test-sanitize test-fuzz test-windows

demo: build
	./build/tools/nimbra/nimbra demo -o demo.png
	@echo "wrote demo.png"

bench: build
	./build/bench/nimbra_bench

# Formats every tracked C++ file as the project does (.clang-format, with Debian's clang-format).
format:
	$(call install_missing,clang-format)
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i

# Fails when a tracked C++ file is not formatted as `make format` leaves it, naming the files it would change.
format-check:
	$(call install_missing,clang-format)
	@git rev-parse --git-dir > /dev/null || { echo "format-check reads the files git tracks: run it in a clone"; exit 1; }
	@out=$$(git ls-files -z '*.cpp' '*.h' | xargs -0 -r clang-format --dry-run --Werror 2>&1) && \
	    { echo "format-check: every tracked C++ file as make format leaves it"; exit 0; }; \
	files=$$(printf '%s\n' "$$out" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u); \
	if [ -z "$$files" ]; then printf '%s\n' "$$out"; echo "clang-format could not check the files"; exit 1; fi; \
	echo "not formatted as .clang-format says; \`make format\` changes these files:"; \
	printf '%s\n' "$$files" | sed 's/^/    /'; \
	echo "(clang-format --dry-run FILE shows where)"; exit 1

clean:
	rm -rf build build-sanitize build-fuzz build-win32 build-win64 $(WINDOWS_DEPS)
