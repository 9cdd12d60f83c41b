#!/usr/bin/env bash
# The MBROLA voices the written-form and language tests speak with: diphone
# voices that espeak-ng drives (`espeak-ng -v mb-us1`), closer to a
# person's than its own formant voices. Debian ships the voices in its
# non-free component and the mbrola program in contrib; this enables both
# for the tests alone, in a sources file of its own: the tool's own set-up
# (setup.sh --tool) never changes a user's apt sources.
set -euo pipefail

voices=(mbrola-us1 mbrola-us2 mbrola-de6 mbrola-fr4 mbrola-es2 mbrola-es3 mbrola-it3)
missing=()
for p in mbrola "${voices[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
sources=/etc/apt/sources.list.d/zentrova-tests-non-free.sources
if [ ! -e "$sources" ]; then
  $sudo_cmd tee "$sources" >/dev/null <<'SOURCES'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: contrib non-free
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
fi
$sudo_cmd apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
