# The two entry points: `make demo` sets up, builds and renders the demo contact sheet;
# `make test` sets up, builds and runs every test, then again under the sanitizers.
PACKAGES := cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev libpng-dev pkg-config
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all setup build test test-release test-sanitize demo bench clean

all: build

# Installs the Debian packages the build needs, only those that are missing.
setup:
	@missing=""; for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	    echo "installing:$$missing"; \
	    $(SUDO) apt-get update -q && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends $$missing; \
	fi

build: setup
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

test-release: build
	ctest --preset default -j $(JOBS)

test-sanitize: setup
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

test: test-release test-sanitize

demo: build
	./build/tools/nimbra/nimbra demo -o demo.png
	@echo "wrote demo.png"

bench: build
	./build/bench/nimbra_bench

clean:
	rm -rf build build-sanitize
