# shellcheck shell=sh disable=SC2034
# Sourced by install.sh and uninstall.sh: where the data folder (which holds "install.json") and
# the menu entries of the current user lie. Test runs keep both below WAVECASK_TEST_ROOT.
share=${XDG_DATA_HOME:-$HOME/.local/share}
if [ -n "${WAVECASK_TEST_ROOT:-}" ]; then
  data="$WAVECASK_TEST_ROOT/AppData/Wavecask"
  menu="$WAVECASK_TEST_ROOT/applications"
else
  data="${XDG_CONFIG_HOME:-$HOME/.config}/Wavecask"
  menu="$share/applications"
fi
