#!/usr/bin/env bash
# Runs a Windows program under Wine in $WINEPREFIX (made by testing/wine.sh):
#   WINEPREFIX=DIR testing/wine_run.sh PROGRAM.exe [ARGS...]
# Exits with the program's exit status.
set -euo pipefail
if [ -z "${WINEPREFIX:-}" ]; then
  echo "$0: WINEPREFIX is not set; make a prefix with testing/wine.sh start DIR" >&2
  exit 2
fi
export WINEDEBUG=-all
# ZORV_WINE_DLL_OVERRIDES adds overrides of a test's own (e.g. "xmllite=n,b").
export WINEDLLOVERRIDES="mscoree,mshtml=${ZORV_WINE_DLL_OVERRIDES:+;$ZORV_WINE_DLL_OVERRIDES}"
unset DISPLAY WAYLAND_DISPLAY
exec wine "$@"
