#!/usr/bin/env sh
# How many end-to-end test files run side by side: one per core this process may use, and no
# more than one per 2 GB of available memory (an app with its engine's processes and its X
# server takes up to about 1 GB while a large document is open). E2E_JOBS overrides it.
if [ -n "${E2E_JOBS:-}" ]; then echo "$E2E_JOBS"; exit 0; fi
cores=$(nproc)
memory=$(awk '/^MemAvailable:/ { print int($2 / (2 * 1024 * 1024)) }' /proc/meminfo)
jobs=$((cores < memory ? cores : memory))
echo $((jobs < 1 ? 1 : jobs))
