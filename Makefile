# The two commands of the README:
#   make run    builds and runs the show (ARGS="--headless ..." passes options)
#   make test   builds and runs the whole test suite
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
ARGS ?=
CMAKE_FLAGS ?=

.PHONY: all deps build run test test-sanitize install package bench web test-web clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/karvonia $(ARGS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKARVONIA_SANITIZE=ON -DKARVONIA_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -LE slow

# PREFIX=DIR installs there instead of the configured prefix (/usr/local); DESTDIR stages.
PREFIX ?=
install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix "$(PREFIX)")

# The Debian package, $(BUILD)/karvonia_VERSION_ARCH.deb (CPack, dependencies by dpkg-shlibdeps).
package: build
	cmake --build $(BUILD) --target package

bench: deps
	bench/run

# The intro on a web page, in $(WEB_BUILD)/site: Debian's emscripten (installed when missing),
# nothing downloaded; karvonia.dat and the text font come from the native build.
WEB_BUILD ?= build-web
web: deps $(BUILD)/CMakeCache.txt
	@scripts/install-deps --web
	cmake --build $(BUILD) -j $(JOBS) --target karvonia_data karvonia_font karvonia_built_in_texts
	emcmake cmake -S web -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release -DKARVONIA_NATIVE_BUILD=$(abspath $(BUILD))
	cmake --build $(WEB_BUILD) -j $(JOBS)

# The page in headless Chromium (Playwright from npm, as web/test/package-lock.json pins it,
# installed again when the lock file changes); not part of make test. NODE=PATH runs it on
# another node (.ci/run: Debian's own, by scripts/debian-node).
NODE ?= node
test-web: web
	cd web/test && { cmp -s package-lock.json node_modules/.installed-lock 2>/dev/null || \
	  { npm ci --no-audit --no-fund && cp package-lock.json node_modules/.installed-lock; }; }
	$(NODE) web/test/page_test.mjs $(abspath $(WEB_BUILD))/site

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
