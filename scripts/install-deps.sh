#!/usr/bin/env bash
# Installs what building, running and testing Nimbo Messenger needs, and only
# what is missing. Safe to run again; runs unattended as root or through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config ccache
  # Qt 6
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-websockets-dev qt6-multimedia-dev qt6-svg-dev qt6-5compat-dev qt6-tools-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-dialogs qml6-module-qtquick-window qml6-module-qtquick-templates
  qml6-module-qtqml-workerscript qml6-module-qtqml-models qml6-module-qt5compat-graphicaleffects
  qml6-module-qtmultimedia qml6-module-qttest qml6-module-qtquick-shapes
  qml6-module-qt-labs-platform qml6-module-qtcore qml6-module-qt-labs-folderlistmodel
  qt6-qpa-plugins qt6-image-formats-plugins libqt6svg6
  # async steps, crypto, credential store
  qcoro-qt6-dev libssl-dev qtkeychain-qt6-dev libsecret-1-0
  # media and calls
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-libav gstreamer1.0-nice gstreamer1.0-tools gstreamer1.0-plugins-base-apps
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  libnice-dev
  # sound server of the test session (a sine microphone, a null speaker)
  pulseaudio pulseaudio-utils
  # a browser as the foreign WebRTC peer of the call tests
  chromium
  # fonts and emoji data
  fonts-inter fonts-noto-color-emoji fonts-material-design-icons-iconfont fonts-dejavu-core
  unicode-data unicode-cldr-core
  # Markdown
  libmd4c-dev libmd4c-html0-dev
  # test environment: display, session bus, keyring, notifications
  xvfb xauth dbus dbus-x11 gnome-keyring libglib2.0-bin xdg-utils
  mesa-utils libgl1-mesa-dri
  # server
  nodejs
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -E "$@"; fi; }

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The reference server's own packages.
if [ -f server/package-lock.json ]; then
  stamp=server/node_modules/.nimbo-lock
  if [ ! -f "$stamp" ] || ! cmp -s server/package-lock.json "$stamp"; then
    # Native modules build against the headers that ship with Node.js, so no
    # download of headers is needed (the machine reaches only the registries).
    if [ -f /usr/include/node/node.h ]; then export npm_config_nodedir=/usr; fi
    (cd server && npm ci --no-audit --no-fund --loglevel=error)
    cp server/package-lock.json "$stamp"
  fi
fi
