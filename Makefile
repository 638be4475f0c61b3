# The two commands of the README. Both bootstrap first; both are idempotent.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test build bootstrap clean

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-pexil $(BUILD)

# Every suite: scripts/test.d/*.sh in order, each given the build folder. All run even
# when one fails; the command fails when any did.
test: build
	@BUILD=$(BUILD) JOBS=$(JOBS) scripts/test-all

clean:
	rm -rf $(BUILD) build-*
