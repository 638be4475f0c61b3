# The web client's unit tests (node's test runner) and its browser tests.
set -euo pipefail
cd web
npm test
