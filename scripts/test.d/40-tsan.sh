# The mesh's threads under ThreadSanitizer: its test programs (CTest label "mesh") built
# and run in a build of their own.
set -euo pipefail
build="${BUILD:-build}-tsan"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPEXIL_SANITIZE=thread -DPEXIL_BUILD_BENCH=OFF >/dev/null
mapfile -t programs < <(ninja -C "$build" -t targets all | sed -n 's/^\(mesh_[A-Za-z0-9_]*tests\): .*/\1/p' | sort -u)
ninja -C "$build" -j "${JOBS:-$(nproc)}" "${programs[@]}"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
ctest --test-dir "$build" -L mesh -j "${JOBS:-$(nproc)}" --output-on-failure --timeout 600
