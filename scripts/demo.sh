#!/usr/bin/env bash
# Shows the program at work on this display: the real program, built as
# shipped, against a small demo panel served over HTTPS on this machine
# alone, inside private network and mount namespaces (root, or user
# namespaces, are needed for them). The panel speaks a text through native
# speech and streams a demo installer that installs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
# As scripts/run.sh: started through sudo, it installs as root and shows the
# program as the user who asked, who then needs user namespaces.
source scripts/lib/invoking-user.sh
if [[ $(id -u) -eq 0 && -n ${SUDO_USER:-} ]]; then
  scripts/setup.sh demo
fi
as_invoking_user "$PWD/scripts/demo.sh" "$@"

scripts/setup.sh demo
cmake --preset program >/dev/null
cmake --build --preset program
panel_url=$(sed -n 's/^ORVEK_PANEL_URL:STRING=//p' build/program/CMakeCache.txt)
exec /usr/bin/python3 scripts/demo/demo.py --binary build/program/src/main/orvek-rirazozevara \
     --panel-url "$panel_url" "$@"
