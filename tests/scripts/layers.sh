#!/usr/bin/env bash
# The layer rule of src/ (includes, calls between folders, romset outside the machines); see
# tests/scripts/check_layers.py.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$here/check_layers.py" "$here/../.." "$2"
