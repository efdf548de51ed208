# Thin wrapper over CMake. `make demo` and `make test` install what is missing first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
GENERATOR  := -G Ninja

# Sanitizer reports end the run with a failure.
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
TSAN_ENV := TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

.PHONY: all deps build build-asan build-tsan test demo fuzz fuzz-replay bench package fresh-check clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD)

build-asan: deps
	@cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DGRIDS_SANITIZE=address \
	  -DGRIDS_PYTHON=OFF >/dev/null
	@cmake --build $(ASAN_BUILD)

# Only the test of reading on several threads, under ThreadSanitizer.
build-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRIDS_SANITIZE=thread -DGRIDS_GNOME=OFF \
	  -DGRIDS_KDE=OFF -DGRIDS_PYTHON=OFF >/dev/null
	@cmake --build $(TSAN_BUILD) --target threads_tests

test: build build-asan build-tsan
	ctest --test-dir $(BUILD) --output-on-failure -j2
	$(SANITIZER_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j2
	$(TSAN_ENV) ctest --test-dir $(TSAN_BUILD) --output-on-failure -R '^ThreadsTest[.]'

demo: build
	@scripts/demo.sh $(BUILD)

# The README's two commands in a fresh minimal Debian root (needs root; CI runs it).
fresh-check:
	@scripts/fresh-debian-check.sh

# Debian packages of the install tree (build/grids*_VERSION_ARCH.deb: grids, grids-kde,
# grids-gnome), held to lintian: any error or warning fails.
package: build
	@rm -f $(BUILD)/*.deb
	@cmake --build $(BUILD) --target package
	lintian --fail-on error,warning $(BUILD)/*.deb

# Large inputs against GDAL; installs gdal-bin and hyperfine when missing.
bench: build
	@bench/run.sh $(BUILD)

fuzz:
	@scripts/install-deps.sh fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DGRIDS_FUZZ=ON -DGRIDS_TESTS=OFF -DGRIDS_WERROR=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD)
	@echo "Fuzz targets are in $(FUZZ_BUILD)/bin; run one with a corpus folder, e.g."
	@echo "  $(FUZZ_BUILD)/bin/fuzz_read_raster -max_total_time=60 examples/"

# Every kept finding through the fuzz target that found it (tests/crashers/TARGET/).
fuzz-replay: fuzz
	@for folder in tests/crashers/*/; do \
	  target=$$(basename $$folder); \
	  ls $$folder* >/dev/null 2>&1 || continue; \
	  echo "fuzz_$$target: $$(ls $$folder | wc -l) inputs"; \
	  $(FUZZ_BUILD)/bin/fuzz_$$target -runs=1 $$folder* >/dev/null 2>&1 || { echo "fuzz_$$target failed"; exit 1; }; \
	done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
