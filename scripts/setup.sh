#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running Corvel
# needs. Idempotent, and silent when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  # The linker: several times quicker than the default one on our large
  # test executables.
  lld
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-websockets-dev qt6-tools-dev-tools
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-dialogs
  qml6-module-qtquick-layouts qml6-module-qtquick-templates qml6-module-qtquick-window
  qml6-module-qtqml-workerscript
  # The type information of QtQml and QtQml.Models (Timer, Binding,
  # Connections, Instantiator…): without it the QML compiler cannot type
  # what uses them, and leaves it to be interpreted.
  qml6-module-qtqml qml6-module-qtqml-models
  # The folder panel that Qt Quick Dialogs draws itself lists folders with it.
  qml6-module-qt-labs-folderlistmodel
  qcoro-qt6-dev nlohmann-json3-dev libicu-dev libsecret-1-dev libssl-dev libcurl4-openssl-dev
  # Inline markdown of message text.
  libmd4c-dev
  # Web pages are inflated by the download itself, to tell a cut one.
  zlib1g-dev
  # The desktop's bell, rung when a quit is refused twice.
  libxcb1-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  dbus dbus-x11 gnome-keyring libsecret-tools
  xvfb xauth
  # The download tests make their own certificate authority.
  openssl
  # The stand-in gh of the publish tests answers its --jq queries with the
  # same language gh evaluates.
  jq
  fonts-jetbrains-mono fonts-materialdesignicons-webfont
  # The project shell is a zsh login shell.
  zsh
  # The crash tests kill a child at a chosen system call: strace refuses the
  # call and sends the signal, with nothing in the code under test.
  strace
  # Voice: system speech through speech-dispatcher and espeak-ng, the microphone
  # and playback through Qt Multimedia on PulseAudio, MP3 replies decoded by
  # mpg123, on-device recognition by PocketSphinx with its US English model.
  qt6-speech-dev qt6-speech-speechd-plugin speech-dispatcher espeak-ng qt6-multimedia-dev
  libmpg123-dev libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us
  # The voice tests play into a null sink and record from a pipe source.
  pulseaudio pulseaudio-utils
  # The static site preview's confined web view.
  qt6-webengine-dev qml6-module-qtwebengine
  # Using the window as a person would under Xvfb before a view is called
  # done: xdotool types and clicks, xwd (x11-apps) takes the screen and
  # ImageMagick turns it into a picture.
  xdotool x11-apps imagemagick
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The connector tests talk to real MCP peers from npm: the official SDK's
# client and its reference server, pinned by tests/mcp-peers/package-lock.json
# and installed into that folder only.
mcp_peers="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/mcp-peers"
mcp_peers_stamp="$mcp_peers/node_modules/.corvel-installed-lock"
if [ -f "$mcp_peers/package-lock.json" ] && ! cmp -s "$mcp_peers/package-lock.json" "$mcp_peers_stamp"; then
  # Debian's Node.js and npm, unless a Node.js of another origin is already
  # installed (Debian's npm would conflict with it).
  if ! command -v npm >/dev/null 2>&1 && ! command -v node >/dev/null 2>&1; then
    echo "setup: installing nodejs npm"
    export DEBIAN_FRONTEND=noninteractive
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
  fi
  if command -v npm >/dev/null 2>&1; then
    echo "setup: installing the MCP test peers"
    (cd "$mcp_peers" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error >/dev/null)
    cp "$mcp_peers/package-lock.json" "$mcp_peers_stamp"
  else
    echo "setup: npm is missing; the MCP peer tests will be skipped" >&2
  fi
fi
