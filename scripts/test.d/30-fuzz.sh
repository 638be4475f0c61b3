# Every libFuzzer target, built with clang under ASan and UBSan, runs for a bounded time.
set -euo pipefail
root="$(pwd)"
build="${BUILD:-build}-fuzz"
seconds="${FUZZ_SECONDS:-60}"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPEXIL_FUZZ=ON -DPEXIL_SANITIZE=address,undefined -DPEXIL_BUILD_TESTS=OFF \
  -DPEXIL_BUILD_BENCH=OFF >/dev/null
mapfile -t targets < <(ninja -C "$build" -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): .*/\1/p' | sort -u)
if [ "${#targets[@]}" -eq 0 ]; then
  echo "no fuzz targets"
  exit 0
fi
ninja -C "$build" -j "${JOBS:-$(nproc)}" "${targets[@]}"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for target in "${targets[@]}"; do
  binary=$(find "$build/desktop/fuzz" -type f -name "$target" -perm -u+x | head -n 1)
  name="${target#fuzz_}"
  corpus_seed=$(find "$root/desktop/fuzz" -type d -path "*/corpus/$name" | head -n 1)
  work=$(mktemp -d)
  echo "fuzzing $target for ${seconds}s"
  "$binary" -max_total_time="$seconds" -print_final_stats=0 "$work" ${corpus_seed:+"$corpus_seed"} 2>&1 | tail -n 3
  rm -rf "$work"
done
