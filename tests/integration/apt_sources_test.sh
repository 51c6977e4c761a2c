#!/usr/bin/env bash
# The entries the setup scripts add to apt (scripts/apt-sources.sh): deb-src for the release's
# suites and bookworm-backports, each from an archive the sample configuration names, in both
# of apt's file forms; nothing at all where no archive is configured.
set -u
source "$(dirname "$0")/lib.sh"
source "$repo/scripts/apt-sources.sh"

# sample NAME: a fresh apt folder for one case, as KELVRA_APT_DIR.
sample() {
  export KELVRA_APT_DIR="$scratch/$1"
  mkdir -p "$KELVRA_APT_DIR/sources.list.d"
}

check() {
  if [[ "$2" == "$3" ]]; then pass; else failcase "$1" "got:  $(printf %q "$2")" "want: $(printf %q "$3")"; fi
}

# What a fresh machine of this kind has: deb822 stanzas with comment lines inside.
sample deb822
cat >"$KELVRA_APT_DIR/sources.list.d/debian.sources" <<'EOF'
Types: deb
# the archive as it was on the day the image was made
URIs: http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
# Another vendor's archive, one switched off, one with its suites on two lines and its key
# inline, and a file apt ignores.
cat >"$KELVRA_APT_DIR/sources.list.d/vendor.sources" <<'EOF'
Types: deb
URIs: https://vendor.example/apt
Suites: stable
Components: main

types: deb deb-src
uris: http://off.example/debian
suites: bookworm
components: main
enabled: no

Types: deb
URIs: http://keyed.example/debian
Suites: bookworm-proposed-updates
	bookworm-updates
Components: main contrib
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NdOcHwPIJlgPu6JGLgtL8s
 -----END PGP PUBLIC KEY BLOCK-----
EOF
printf 'Types: deb\nURIs: http://ignored.example/debian\nSuites: bookworm\n' \
  >"$KELVRA_APT_DIR/sources.list.d/old.sources.disabled"

check "deb822: deb-src from the configured archives, the release's suites only" \
  "$(apt_source_entries bookworm)" "$(cat <<'EOF'
Types: deb-src
URIs: http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://keyed.example/debian
Suites: bookworm-updates
Components: main contrib
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NdOcHwPIJlgPu6JGLgtL8s
 -----END PGP PUBLIC KEY BLOCK-----
EOF
)"
check "deb822: backports from the first archive of the release" \
  "$(apt_backports_entry bookworm)" "$(cat <<'EOF'
Types: deb
URIs: http://mirror.example/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
)"
apt_has_entries deb-src && failcase "deb822: a switched-off deb-src is none" || pass

# The one-line form, in sources.list and in a .list file, with options, comments and a
# deb-src entry already there.
sample one-line
cat >"$KELVRA_APT_DIR/sources.list" <<'EOF'
# deb http://commented.example/debian bookworm main
deb [ arch=amd64,i386 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg ] http://mirror.example/debian bookworm main contrib # the mirror
deb-src http://mirror.example/debian bookworm main
deb [trusted=yes] file:/srv/local ./
EOF
cat >"$KELVRA_APT_DIR/sources.list.d/security.list" <<'EOF'
deb	http://security.example/debian-security	bookworm-security main
EOF
printf 'deb http://ignored.example/debian bookworm main\n' \
  >"$KELVRA_APT_DIR/sources.list.d/old.list.save"

check "one-line: deb-src from the configured archives, options as fields" \
  "$(apt_source_entries bookworm)" "$(cat <<'EOF'
Types: deb-src
URIs: http://mirror.example/debian
Suites: bookworm
Components: main contrib
Architectures: amd64 i386
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main
EOF
)"
check "one-line: backports from the release's archive" \
  "$(apt_backports_entry bookworm)" "$(cat <<'EOF'
Types: deb
URIs: http://mirror.example/debian
Suites: bookworm-backports
Components: main contrib
Architectures: amd64 i386
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
)"
apt_has_entries deb-src && pass || failcase "one-line: the deb-src line is found"

# Nothing configured, or only other releases and vendors: nothing to add, which the setup
# scripts report instead of guessing an archive.
sample none
check "no sources: no deb-src" "$(apt_source_entries bookworm)" ""
check "no sources: no backports" "$(apt_backports_entry bookworm)" ""
sample other
printf 'deb http://mirror.example/debian trixie main\ndeb https://vendor.example/apt bookworm-tools main\n' \
  >"$KELVRA_APT_DIR/sources.list"
check "another release: no deb-src" "$(apt_source_entries bookworm)" ""
check "another release: no backports" "$(apt_backports_entry bookworm)" ""

finish
