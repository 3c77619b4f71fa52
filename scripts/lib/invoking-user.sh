# shellcheck shell=bash
# Sourced by the scripts that start the program. When a script was started
# through sudo, as_invoking_user SCRIPT ARGS... installs nothing itself but
# runs SCRIPT again as the user who asked, so that the program and its build
# never run as root. sudo keeps DISPLAY and XAUTHORITY; the user's session
# folder and bus are found again where systemd puts them. Otherwise it
# returns and the script goes on as it is.
as_invoking_user() {
  if [[ $(id -u) -ne 0 || -z ${SUDO_USER:-} || $SUDO_USER == root ]]; then
    return 0
  fi
  local uid
  uid=$(id -u "$SUDO_USER")
  if [[ -z ${XDG_RUNTIME_DIR:-} && -d /run/user/$uid ]]; then
    export XDG_RUNTIME_DIR=/run/user/$uid
    if [[ -S $XDG_RUNTIME_DIR/bus ]]; then
      export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
    fi
  fi
  exec runuser -u "$SUDO_USER" -- "$@"
}
