# The README's commands. The work is done by the scripts; this file only names them.
.PHONY: build demo test clean

build:
	scripts/install-deps
	cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build/native -j $$(nproc)

demo:
	scripts/demo

test:
	scripts/test

clean:
	rm -rf build
