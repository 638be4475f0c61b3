# The native unit, integration and GUI tests of the main build.
set -euo pipefail
ctest --test-dir "${BUILD:-build}" -j "${JOBS:-$(nproc)}" --output-on-failure --timeout 600
