# shellcheck shell=bash
#
# The machine's own apt sources, for the setup scripts that add entries of their own: an added
# entry always names an archive the machine is already configured with, never one of ours.
# Reads /etc/apt/sources.list and /etc/apt/sources.list.d/ (one-line *.list and deb822 *.sources
# files, as apt does; other names there are ignored). KELVRA_APT_DIR names another folder in
# place of /etc/apt, for the tests.

# apt_entries TYPE SUITES: every enabled entry of TYPE (deb or deb-src) with a suite matching the
# extended regular expression SUITES, as deb822 stanzas each followed by an empty line, with
# "Types: TYPE" and only the matching suites. The other fields are kept as configured (an
# inline key included); a one-line entry's options become their deb822 fields.
apt_entries() {
  local dir="${KELVRA_APT_DIR:-/etc/apt}" f
  local lists=() stanzas=()
  [[ -f "$dir/sources.list" ]] && lists+=("$dir/sources.list")
  for f in "$dir"/sources.list.d/*.list; do [[ -f "$f" ]] && lists+=("$f"); done
  for f in "$dir"/sources.list.d/*.sources; do [[ -f "$f" ]] && stanzas+=("$f"); done
  if ((${#lists[@]})); then
    awk -v type="$1" -v suites="$2" "$_apt_common"'
      {
        sub(/#.*/, "")
        line = $0
        # The options between "[" and "]", which may stand apart from their words.
        options = ""
        if (match(line, /\[[^]]*\]/)) {
          options = substr(line, RSTART + 1, RLENGTH - 2)
          line = substr(line, 1, RSTART - 1) " " substr(line, RSTART + RLENGTH)
        }
        n = split(line, word, /[ \t]+/)
        k = 0
        for (i = 1; i <= n; i++) if (word[i] != "") w[++k] = word[i]
        if (k < 3 || w[1] != type) next
        kept = matching(w[3])
        if (kept == "") next
        print "Types: " type
        print "URIs: " w[2]
        print "Suites: " kept
        components = ""
        for (i = 4; i <= k; i++) components = components (components == "" ? "" : " ") w[i]
        if (components != "") print "Components: " components
        m = split(options, option, /[ \t]+/)
        for (i = 1; i <= m; i++) {
          eq = index(option[i], "=")
          if (eq == 0) continue
          key = tolower(substr(option[i], 1, eq - 1))
          value = substr(option[i], eq + 1)
          gsub(/,/, " ", value)
          print field(key) ": " value
        }
        print ""
      }' "${lists[@]}"
  fi
  if ((${#stanzas[@]})); then
    awk -v type="$1" -v suites="$2" "$_apt_common"'
      function flush(   i, key, kept) {
        gsub(/[ \t]+/, " ", types)
        if (count && enabled != "no" && (" " types " ") ~ (" " type " ")) {
          kept = matching(suiteList)
          if (kept != "") {
            print "Types: " type
            for (i = 1; i <= count; i++) {
              key = tolower(substr(entry[i], 1, index(entry[i], ":") - 1))
              if (key == "types" || key == "enabled") continue
              print (key == "suites" ? "Suites: " kept : entry[i])
            }
            print ""
          }
        }
        count = 0
        types = suiteList = ""
        enabled = "yes"
      }
      FNR == 1 { flush() }
      /^#/ { next }
      /^[ \t]*$/ { flush(); next }
      # A continuation line belongs to the field before it.
      /^[ \t]/ {
        if (!count) next
        entry[count] = entry[count] "\n" $0
        if (key == "types") types = types " " $0
        else if (key == "suites") suiteList = suiteList " " $0
        next
      }
      {
        entry[++count] = $0
        key = tolower(substr($0, 1, index($0, ":") - 1))
        value = substr($0, index($0, ":") + 1)
        gsub(/^[ \t]+|[ \t]+$/, "", value)
        gsub(/[ \t]+/, " ", value)
        if (key == "types") types = value
        else if (key == "suites") suiteList = value
        else if (key == "enabled") enabled = tolower(value)
      }
      END { flush() }' "${stanzas[@]}"
  fi
}

# The awk functions both forms share: the suites of a list that match, and the deb822 name of a
# one-line option (apt reads field names in any letter case).
_apt_common='
  function matching(list,   n, i, s, out) {
    n = split(list, s, /[ \t]+/)
    out = ""
    for (i = 1; i <= n; i++) if (s[i] != "" && s[i] ~ suites) out = out (out == "" ? "" : " ") s[i]
    return out
  }
  function field(key,   suffix, parts, n, i, out) {
    suffix = ""
    if (key ~ /[+-]$/) {
      suffix = (key ~ /\+$/) ? "-Add" : "-Remove"
      key = substr(key, 1, length(key) - 1)
    }
    if (key == "arch") return "Architectures" suffix
    if (key == "lang") return "Languages" suffix
    if (key == "target") return "Targets" suffix
    n = split(key, parts, "-")
    out = ""
    for (i = 1; i <= n; i++) out = out (i > 1 ? "-" : "") toupper(substr(parts[i], 1, 1)) substr(parts[i], 2)
    return out suffix
  }
'

# apt_has_entries TYPE: whether any enabled entry of TYPE is configured.
apt_has_entries() { [[ -n "$(apt_entries "$1" '.')" ]]; }

# apt_source_entries CODENAME: deb-src entries for the release's own suites (CODENAME and its
# -updates and -security), from the deb entries the machine has for them, each from its own
# archive. Empty when none is configured.
apt_source_entries() {
  apt_entries deb "^$1(-updates|-security)?\$" | sed 's/^Types: deb$/Types: deb-src/'
}

# apt_backports_entry CODENAME: a deb entry for CODENAME-backports from the first archive the
# machine has for CODENAME itself. Empty when none is configured.
apt_backports_entry() {
  apt_entries deb "^$1\$" | awk -v suite="$1-backports" '
    /^$/ { if (!done) print; done = 1 }
    done { next }
    /^Suites: / { print "Suites: " suite; next }
    { print }'
}
