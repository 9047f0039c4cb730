#!/usr/bin/env bash
# The desktop wrappers leave nothing behind and end with their command's status, even when the
# document portal has mounted its file system in their run folder and still serves it.
set -euo pipefail
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
record=$(mktemp)
said=$(mktemp)
trap 'rm -f "$record" "$said"' EXIT
for wrappers in "with-desktop" "with-desktop with-keyring"; do
  command=()
  for wrapper in $wrappers; do command+=("$scripts/$wrapper"); done
  : >"$record"
  status=0
  "${command[@]}" bash -c '
    dbus-update-activation-environment XDG_RUNTIME_DIR >/dev/null 2>&1 || true
    point=$(gdbus call --session --dest org.freedesktop.portal.Documents --object-path /org/freedesktop/portal/documents \
      --method org.freedesktop.portal.Documents.GetMountPoint 2>/dev/null) || { echo "skip: no document portal" >"$1"; exit 0; }
    echo "$HOME $XDG_RUNTIME_DIR" >"$1"' _ "$record" >/dev/null 2>"$said" || status=$?
  if grep -q '^skip:' "$record"; then
    echo "$wrappers: $(cat "$record")"
    exit 77
  fi
  if [ "$status" -ne 0 ]; then
    echo "$wrappers: ended with $status after its command succeeded; it said:" >&2
    cat "$said" >&2
    exit 1
  fi
  for folder in $(cat "$record"); do
    [ ! -e "$folder" ] || { echo "$wrappers: left $folder behind" >&2; exit 1; }
  done
done
echo "every private home removed"
