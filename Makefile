# The two commands of the quick start. Each first installs whatever is missing.
.PHONY: setup test run bench native win32 clean

JOBS ?= $(shell nproc)

setup:
	@bash scripts/setup.sh

native: setup
	cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS)

win32: setup
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j $(JOBS)

test: native win32
	ctest --test-dir build/native --output-on-failure -j $(JOBS)
	bash scripts/wine-ctest.sh --output-on-failure -j $(JOBS)

run: win32
	bash scripts/run-host.sh

bench: setup
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	bash scripts/run-bench.sh

clean:
	rm -rf build
