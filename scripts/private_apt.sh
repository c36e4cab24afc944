# Private apt states, sourced by the set-up and benchmark scripts: they fetch
# a source tarball or a package of a suite, component or architecture that
# the machine does not use, and leave the machine's apt configuration alone.
#
# The mirror is the machine's own: the first entry of its apt sources (the
# one-line format of sources.list and *.list, or the deb822 format of
# *.sources) that serves the Debian release it runs (its suite is the
# VERSION_CODENAME of /etc/os-release) with the component main. The private
# entry copies it with only the type, suite, component and architecture
# changed, so that a local mirror and its signing key keep working.
#
#   private_apt_state <dir> <type> <suite> <component> [<architecture>]
#       writes an apt state under <dir> with that one entry, and sets the
#       array private_apt_options to the options that make apt-get use it
#       (with an architecture, also for that architecture alone); returns
#       non-zero with a message on standard error when the machine has no
#       usable entry.

# The entry, rewritten, from a one-line sources file: options other than the
# architecture are kept.
private_apt_rewrite_list='
  { sub(/#.*/, "") }
  NF < 3 || ($1 != "deb" && $1 != "deb-src") { next }
  {
    options = ""; i = 2
    if ($2 ~ /^\[/) {
      line = $0; sub(/^[^[]*\[/, "", line); sub(/\].*/, "", line)
      n = split(line, words, /[ \t]+/)
      for (w = 1; w <= n; w++)
        if (words[w] != "" && words[w] !~ /^arch[-+]?=/) options = options " " words[w]
      while (i <= NF && $i !~ /\]$/) i++
      i++
    }
    uri = $i; suite = $(i + 1); main = 0
    for (c = i + 2; c <= NF; c++) if ($c == "main") main = 1
    if (suite != codename || !main) next
    if (arch != "") options = options " arch=" arch
    printf "%s %s%s %s %s\n", type, (options == "" ? "" : "[" substr(options, 2) "] "), uri, to_suite, component
    exit
  }'

# The entry, rewritten, from a deb822 sources file: every other field of its
# stanza (Signed-By with an inline key included) is kept.
private_apt_rewrite_sources='
  function finish() {
    if (enabled && uri != "" && has_type && has_suite && has_main) {
      printf "Types: %s\nURIs: %s\nSuites: %s\nComponents: %s\n", type, uri, to_suite, component
      if (arch != "") printf "Architectures: %s\n", arch
      printf "%s", kept
      found = 1
      exit
    }
    enabled = 1; uri = ""; has_type = has_suite = has_main = 0; kept = ""; field = ""
  }
  BEGIN { enabled = 1 }
  /^#/ { next }
  /^[ \t]*$/ { finish(); next }
  /^[ \t]/ { if (keep) kept = kept $0 "\n"; next }
  {
    field = tolower($1); sub(/:$/, "", field)
    value = $0; sub(/^[^:]*:[ \t]*/, "", value)
    n = split(value, words, /[ \t]+/)
    keep = 0
    if (field == "types") { for (w = 1; w <= n; w++) if (words[w] == "deb" || words[w] == "deb-src") has_type = 1 }
    else if (field == "uris") uri = words[1]
    else if (field == "suites") { for (w = 1; w <= n; w++) if (words[w] == codename) has_suite = 1 }
    else if (field == "components") { for (w = 1; w <= n; w++) if (words[w] == "main") has_main = 1 }
    else if (field == "enabled") enabled = tolower(words[1]) != "no"
    else if (field != "architectures") { keep = 1; kept = kept $0 "\n" }
  }
  END { if (!found) finish() }'

private_apt_state() {
  local dir=$1 type=$2 suite=$3 component=$4 arch=${5:-}
  local codename list parts file
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  eval "$(apt-config shell list Dir::Etc::SourceList/f parts Dir::Etc::SourceParts/d)"
  mkdir -p "$dir"/{lists/partial,cache/archives/partial,parts.d}
  rm -f "$dir/sources.list" "$dir/parts.d/private.sources"
  : >"$dir/sources.list"
  local files=("$list")
  for file in "$parts"/*.list "$parts"/*.sources; do files+=("$file"); done
  for file in "${files[@]}"; do
    [ -f "$file" ] || continue
    local program=$private_apt_rewrite_list target=$dir/sources.list
    if [[ $file == *.sources ]]; then
      program=$private_apt_rewrite_sources target=$dir/parts.d/private.sources
    fi
    awk -v codename="$codename" -v type="$type" -v to_suite="$suite" -v component="$component" \
        -v arch="$arch" "$program" "$file" >"$target"
    [ -s "$target" ] && break
    rm -f "$dir/parts.d/private.sources"
  done
  if [ ! -s "$dir/sources.list" ] && [ ! -f "$dir/parts.d/private.sources" ]; then
    echo "no apt source of this machine serves Debian '${codename:-?}' main" \
         "(looked in $list and $parts); add one to take the mirror from" >&2
    return 1
  fi
  private_apt_options=(-o "Dir::Etc::SourceList=$dir/sources.list" -o "Dir::Etc::SourceParts=$dir/parts.d"
                       -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache"
                       -o "APT::Sandbox::User=root")
  if [ -n "$arch" ]; then
    : >"$dir/status"
    private_apt_options+=(-o "APT::Architecture=$arch" -o "APT::Architectures::=$arch"
                          -o "Dir::State::status=$dir/status")
  fi
}
