# The two commands of the README:
#   make run    builds and runs the show (ARGS="--headless ..." passes options)
#   make test   builds and runs the whole test suite
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
ARGS ?=
CMAKE_FLAGS ?=

.PHONY: all deps deps-run deps-test build run test test-sanitize install package bench web \
	test-web web-test-packages bench-web clean

all: build

# The Debian packages each kind of work needs, installed when missing (scripts/install-deps):
# deps is everything CI uses.
deps:
	@scripts/install-deps --all
deps-run:
	@scripts/install-deps --run
deps-test:
	@scripts/install-deps --test

$(BUILD)/CMakeCache.txt: | deps-run
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

# Everything configured: the tests too once GoogleTest is installed (make test).
build: deps-run $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Only the programs and the data file, before the window opens.
run: deps-run $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target karvonia karvonia-dat karvonia_data
	$(BUILD)/karvonia $(ARGS)

# Configured again, so that a build configured before GoogleTest was installed (by make run)
# finds it. The summary lists the skipped tests, each with what would run it.
test: deps-test $(BUILD)/CMakeCache.txt
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS); status=$$?; \
	  scripts/skipped-tests $(BUILD); exit $$status

test-sanitize: deps-test
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKARVONIA_SANITIZE=ON -DKARVONIA_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -LE slow

# The stripped programs, the data file, the man pages...: built first as the user; as root
# (sudo make install) only a finished, current build of the user's is installed.
# PREFIX=DIR installs there instead of the configured prefix (/usr/local); DESTDIR stages.
PREFIX ?=
install:
	@scripts/make-install $(BUILD) "$(PREFIX)"

# The Debian package, $(BUILD)/karvonia_VERSION_ARCH.deb (CPack, dependencies by dpkg-shlibdeps
# and SDL, which the window loads by name).
package: build
	cmake --build $(BUILD) --target package

bench:
	@scripts/install-deps --bench
	bench/run

# The intro on a web page, in $(WEB_BUILD)/site: Debian's emscripten (installed when missing),
# nothing downloaded; karvonia.dat and the text font come from the native build.
WEB_BUILD ?= build-web
web: deps-run $(BUILD)/CMakeCache.txt
	@scripts/install-deps --web
	cmake --build $(BUILD) -j $(JOBS) --target karvonia_data karvonia_font karvonia_built_in_texts
	cd web && { cmp -s package-lock.json node_modules/.installed-lock 2>/dev/null || \
	  { npm ci --no-audit --no-fund && cp package-lock.json node_modules/.installed-lock; }; }
	emcmake cmake -S web -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release -DKARVONIA_NATIVE_BUILD=$(abspath $(BUILD))
	cmake --build $(WEB_BUILD) -j $(JOBS)

# The page in headless Chromium (Playwright from npm, as web/test/package-lock.json pins it,
# installed again when the lock file changes); not part of make test. NODE=PATH runs it on
# another node (.ci/run: Debian's own, by scripts/debian-node).
NODE ?= node
test-web: web web-test-packages
	$(NODE) web/test/page_test.mjs $(abspath $(WEB_BUILD))/site
	$(NODE) web/test/studio_test.mjs $(abspath $(WEB_BUILD))/site $(abspath $(BUILD))

# The web tests' own packages (playwright-core), installed again when their lock file changes.
web-test-packages:
	cd web/test && { cmp -s package-lock.json node_modules/.installed-lock 2>/dev/null || \
	  { npm ci --no-audit --no-fund && cp package-lock.json node_modules/.installed-lock; }; }

# The studio's video export in headless Chromium: machine seconds per wall second for each format
# and size (figures only).
bench-web: web web-test-packages
	$(NODE) web/test/studio_bench.mjs $(abspath $(WEB_BUILD))/site

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
