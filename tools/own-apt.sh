# Sourced by the scripts that fetch Debian packages or their sources: apt-get
# with a sources list of the script's own, passed on its command line, so
# that the machine's apt configuration, lists and caches are never touched.
#   own_apt <dir> <sources.list line>...   then: apt-get "${apt_options[@]}" ...
own_apt() {
  local dir="$1"
  shift
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
  printf '%s\n' "$@" >"$dir/sources.list"
  apt_options=(
    -o "Dir::Etc::SourceList=$dir/sources.list"
    -o "Dir::Etc::SourceParts=/dev/null"
    -o "Dir::State::Lists=$dir/lists"
    -o "Dir::Cache=$dir/cache"
    -o "Dir::Cache::pkgcache="
    -o "Dir::Cache::srcpkgcache="
    # The unprivileged download user could not write into this tree.
    -o "APT::Sandbox::User=root"
  )
}

# own_apt_sources <work dir> <source package>...: the packages' Debian source
# (.dsc and its files) in <work dir>/sources, fetched once, from
# $AW_DEBIAN_MIRROR (deb.debian.org) and $AW_DEBIAN_SUITE (bookworm).
own_apt_sources() {
  local work="$1"
  shift
  local sources="$work/sources"
  [[ -f "$sources/.fetched" ]] && return 0
  own_apt "$work/apt" "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] \
${AW_DEBIAN_MIRROR:-http://deb.debian.org/debian} ${AW_DEBIAN_SUITE:-bookworm} main"
  rm -rf "$sources"
  mkdir -p "$sources"
  apt-get "${apt_options[@]}" -qq update
  (cd "$sources" && apt-get "${apt_options[@]}" -qq source --download-only "$@")
  touch "$sources/.fetched"
}
