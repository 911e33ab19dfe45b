# The developer's entry points; CI runs `make test`.
JOBS ?= $(shell nproc)
CTEST_JOBS ?= $(JOBS)

.PHONY: deps demo play test build release asan tsan test-tsan bench fuzz format clean

deps:
	@bash tools/deps.sh

release: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)

build: release

demo: release
	bash tools/demo.sh build/release

# The same demo in a window (needs a display): the progress screen, then the game screen.
play: release
	bash tools/play.sh build/release

test: release asan
	ctest --preset release -j $(CTEST_JOBS)
	ctest --preset asan -j $(CTEST_JOBS)
	build/release/app/keel test demo/content

test-tsan: tsan
	ctest --preset tsan -j $(CTEST_JOBS)

bench: release
	bash bench/run.sh build/release

fuzz: deps
	@bash tools/deps.sh clang
	CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKEEL_FUZZ=ON -DKEEL_TESTS=OFF >/dev/null
	cmake --build build/fuzz --target fuzz_targets -j $(JOBS)
	bash fuzz/run.sh build/fuzz

format:
	@git ls-files '*.h' '*.cpp' | xargs -r clang-format -i

clean:
	rm -rf build
