#!/usr/bin/env bash
# A stand-in for the vendor's launcher script, for tests. Run with
# MUSE_LAUNCHER_INSTALL=1 it "installs" the CLI: it records its environment,
# prints progress, writes the launcher's version file and exits. Run any
# other way it is the muse command and hands over to fake-muse.
#
# Settings come from .fake-launcher beside the installed file, one key=value
# a line (the install run's environment is fixed, so nothing else reaches it):
#   version=1.4.0-R4161.1   what the install writes to .muse-version
#   exit=0                  the install's exit status
#   sleep=0                 seconds the install waits before finishing
#   steps=0                 numbered progress lines printed before the wait
#   fake_muse=/path         the fake CLI that plain runs hand over to
here=$(cd "$(dirname "$0")" && pwd)
version=1.4.0-R4161.1
exit_status=0
pause=0
steps=0
fake_muse=
if [ -f "$here/.fake-launcher" ]; then
  while IFS='=' read -r key value; do
    case "$key" in
      version) version=$value ;;
      exit) exit_status=$value ;;
      sleep) pause=$value ;;
      steps) steps=$value ;;
      fake_muse) fake_muse=$value ;;
    esac
  done < "$here/.fake-launcher"
fi

if [ "${MUSE_LAUNCHER_INSTALL:-}" = 1 ]; then
  env | sort > "$here/.fake-launcher.env"
  pwd > "$here/.fake-launcher.cwd"
  printf 'Downloading Muse Code\r 50%%\r100%%\n'
  printf '   \n'
  i=1
  while [ "$i" -le "$steps" ]; do
    echo "step $i of $steps"
    i=$((i + 1))
  done
  if [ "$pause" != 0 ]; then sleep "$pause"; fi
  if [ "$exit_status" != 0 ]; then
    echo "install failed: disk full" >&2
    exit "$exit_status"
  fi
  printf '%s\n' "$version" > "$here/.muse-version"
  echo "Installed Muse Code $version"
  exit 0
fi

if [ -z "$fake_muse" ]; then
  echo "muse launcher: nothing installed" >&2
  exit 127
fi
exec "$fake_muse" "$@"
