# Front door of the build. Everything real happens in CMake; these targets are
# the names the README, CI and the team rely on.
NATIVE := build/native
WIN32  := build/win32
JOBS   ?= $(shell nproc)

.PHONY: all win32 native test test-sanitize test-tsan fuzz demo deps bench install package clean

all: native

win32:
	cmake -S . -B $(WIN32) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
	cmake --build $(WIN32) -j $(JOBS)

native: win32
	cmake -S . -B $(NATIVE) >/dev/null
	cmake --build $(NATIVE) -j $(JOBS)

deps:
	bash tools/install-deps.sh

test: deps
	$(MAKE) native
	cd $(NATIVE) && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps win32
	cmake -S . -B build/sanitize -DSFX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build build/sanitize -j $(JOBS)
	cd build/sanitize && ctest --output-on-failure -j $(JOBS) -L native

# The threaded paths (the closers) under ThreadSanitizer: the core's tests of
# them and sfx-extract's, which closes on threads by default (not
# compare_checks: its memory limits leave no room for the sanitizer).
test-tsan: deps win32
	cmake -S . -B build/tsan -DSFX_TSAN=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build build/tsan -j $(JOBS)
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) \
		-R 'ClosersTest|ParallelTest|ExtractTest|ReplaceTest|compare_cli|compare_volumes'

# Each fuzz target for SECONDS seconds, in parallel (build/fuzz).
SECONDS ?= 600
fuzz: deps
	bash tests/fuzz/run.sh --parallel $(SECONDS)

demo: deps
	$(MAKE) native
	bash tools/demo.sh

bench: deps
	bash tools/bench.sh

# make install [PREFIX=/usr/local] [DESTDIR=staging-root]
PREFIX ?= /usr/local
install: native
	DESTDIR="$(DESTDIR)" cmake --install $(NATIVE) --prefix "$(PREFIX)"

# The Debian package, written into build/native.
package: native
	cd $(NATIVE) && cpack -G DEB

clean:
	rm -rf build
