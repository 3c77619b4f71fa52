#!/usr/bin/env bash
# Installs what building and running the program need, builds it and starts
# it. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."

# Installing may need root: setup.sh asks sudo for it when not root. Started
# through sudo, this installs as root, then builds and starts the program as
# the user who asked, never as root.
source scripts/lib/invoking-user.sh
if [[ $(id -u) -eq 0 && -n ${SUDO_USER:-} ]]; then
  scripts/setup.sh run
fi
as_invoking_user "$PWD/scripts/run.sh" "$@"

scripts/setup.sh run
cmake --preset program >/dev/null
cmake --build --preset program
exec build/program/src/main/orvek-rirazozevara "$@"
