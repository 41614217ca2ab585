#!/usr/bin/env bash
# The Debian packages: builds them (packaging/build-debs.sh), checks their
# control fields and contents, runs lintian on them, unpacks them into a
# throw-away folder and builds and runs the examples there against the
# packaged simulator (examples/test_installed.sh --prefix).
set -euo pipefail
cd "$(dirname "$0")/../.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "--- build"
packaging/build-debs.sh "$work/debs"

# The one version figure, and what the packages must carry from it.
version=$(sed -n 's/^project(Tavix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no project(Tavix VERSION ...) in CMakeLists.txt"
major=${version%%.*}
release=$version-1
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
lib=usr/lib/$multiarch

deb() { echo "$work/debs/$1_${release}_$2.deb"; }
field() { dpkg-deb -f "$1" "$2"; }

echo "--- control fields"
# Each package's architecture and section.
declare -A archs=([libtavix1]=$arch [libtavix-dev]=$arch [tavix-tools]=$arch
                  [python3-tavix]=all)
declare -A sections=([libtavix1]=libs [libtavix-dev]=libdevel
                     [tavix-tools]=electronics [python3-tavix]=python)
# Packages named in Depends (filled in by dpkg-shlibdeps for the binaries),
# and the exact dependency on the library of the same build.
declare -A depends=([libtavix1]="libc6 libstdc++6" [libtavix-dev]=""
                    [tavix-tools]="libc6 libstdc++6" [python3-tavix]="python3:any")
ls "$work/debs"
[ "$(find "$work/debs" -name '*.deb' | wc -l)" -eq ${#archs[@]} ] ||
  fail "not exactly the ${#archs[@]} packages"
for package in "${!archs[@]}"; do
  file=$(deb "$package" "${archs[$package]}")
  [ -f "$file" ] || fail "no $(basename "$file")"
  [ "$(field "$file" Package)" = "$package" ] || fail "$file: Package"
  [ "$(field "$file" Version)" = "$release" ] || fail "$file: Version"
  [ "$(field "$file" Section)" = "${sections[$package]}" ] ||
    fail "$package: Section $(field "$file" Section)"
  deps=", $(field "$file" Depends),"
  for name in ${depends[$package]}; do
    [[ $deps == *", $name "* || $deps == *", $name,"* ]] ||
      fail "$package depends on '$deps', not on $name"
  done
  if [ "$package" != libtavix1 ]; then
    grep -qF ", libtavix1 (= $release)," <<<"$deps" ||
      fail "$package depends on '$deps', not on libtavix1 (= $release)"
  fi
  echo "  $package: $(field "$file" Architecture), ${sections[$package]}:" \
    "$(field "$file" Depends)"
done

echo "--- contents"
# Each package's files (paths without the leading ./), and paths it must
# hold; nothing of one package may be in another.
contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./||; s|/$||'; }
declare -A must=(
  [libtavix1]="$lib/libtavix.so.$major $lib/libtavix.so.$version"
  [libtavix-dev]="usr/include/tavix.h usr/include/tavix.hpp
    usr/include/tavix_limits.h $lib/libtavix.so
    $lib/pkgconfig/tavix.pc $lib/cmake/Tavix/TavixConfig.cmake
    $lib/cmake/Tavix/TavixConfigVersion.cmake
    $lib/cmake/Tavix/TavixTargets.cmake"
  [tavix-tools]="usr/bin/tavix usr/bin/tavix-sim
    usr/share/man/man1/tavix.1.gz usr/share/man/man1/tavix-sim.1.gz
    usr/share/doc/tavix-tools/cli.md usr/share/doc/tavix-tools/channels.md
    usr/share/doc/tavix-tools/modbus.md usr/share/doc/tavix-tools/log.md
    usr/share/doc/tavix-tools/scpi.md"
  [python3-tavix]="$(cd python && find tavix -name '*.py' -not -path '*/__pycache__/*' |
    sed 's|^|usr/lib/python3/dist-packages/|')
    usr/lib/python3/dist-packages/tavix/tavix.h
    usr/lib/python3/dist-packages/tavix/tavix_limits.h")
all=$work/all-files
: >"$all"
for package in "${!archs[@]}"; do
  file=$(deb "$package" "${archs[$package]}")
  contents "$file" >"$work/$package.files"
  for path in ${must[$package]} usr/share/doc/$package/copyright \
      usr/share/doc/$package/changelog.Debian.gz \
      usr/share/doc/$package/changelog.gz; do
    grep -qxF "$path" "$work/$package.files" || fail "$package lacks $path"
  done
  ! grep -vE '^(usr|usr/.*)$' "$work/$package.files" ||
    fail "$package has files outside /usr"
  ! grep -E '^usr/local|/build/|__pycache__|\.pyc$' "$work/$package.files" ||
    fail "$package has files of a build"
  # Directories may be shared; files not.
  dpkg-deb -c "$file" | awk '$1 !~ /^d/ {print $6}' >>"$all"
done
! sort "$all" | uniq -d | grep . || fail "files in more than one package"
# The runtime has no development files, the others no library.
! grep -E '\.so$|include/' "$work/libtavix1.files" ||
  fail "libtavix1 holds development files"
! grep -E '\.so\.' "$work/libtavix-dev.files" ||
  fail "libtavix-dev holds the shared library"
! grep -E '\.so' "$work/python3-tavix.files" ||
  fail "python3-tavix holds a copy of the library"
dpkg-deb --ctrl-tarfile "$(deb libtavix1 "$arch")" | tar -xO ./shlibs |
  grep -qxF "libtavix $major libtavix1 (>= $version)" ||
  fail "libtavix1's shlibs file"
echo "  every package holds its files, none another's"

echo "--- lintian"
# Left out, each for a reason a local build cannot change:
#   initial-upload-closes-no-bugs: no Debian bug asks for these packages;
#   maintscript-calls-ldconfig: CPack adds ldconfig to the library's
#     scripts; its ldconfig trigger does the work.
lintian --fail-on error,warning --pedantic \
  --suppress-tags initial-upload-closes-no-bugs,maintscript-calls-ldconfig \
  "$work"/debs/*.deb
echo "  lintian: no errors or warnings"

echo "--- unpacked: the examples and tools on the packages' files"
root=$work/root
for file in "$work"/debs/*.deb; do dpkg-deb -x "$file" "$root"; done
# Every package under the MIT licence (Expat, as Debian names it), with the
# upstream changelog of this version.
for package in "${!archs[@]}"; do
  doc=$root/usr/share/doc/$package
  sed -n '/^Files: \*$/,/^$/p' "$doc/copyright" | grep -qx 'License: Expat' ||
    fail "$package: its copyright file gives no MIT licence"
  zcat "$doc/changelog.gz" | grep -q "^## \[$version\]" ||
    fail "$package: its changelog.gz has no entry for $version"
done
for binary in "$root/$lib/libtavix.so.$version" "$root/usr/bin/tavix" \
    "$root/usr/bin/tavix-sim"; do
  ! readelf -d "$binary" | grep -E 'RPATH|RUNPATH' ||
    fail "$binary has a library search path"
  readelf -d "$binary" | grep -q BIND_NOW || fail "$binary: not bound now"
  readelf -lW "$binary" | grep -q GNU_RELRO || fail "$binary: no RELRO"
done
LD_LIBRARY_PATH=$root/$lib "$root/usr/bin/tavix" --help >/dev/null
# Every page the tool's help sends the user to is in the package, and the
# manual page is the tool's own (ENVIRONMENT, every subcommand).
named=$(for sub in "" bridge log modbus watch da; do
  LD_LIBRARY_PATH=$root/$lib "$root/usr/bin/tavix" $sub --help; done |
  grep -o '/usr/share/doc/tavix-tools/[A-Za-z0-9_.]*\.md' | sort -u)
[ -n "$named" ] || fail "the tool's help names no page"
for page in $named; do
  [ -f "$root$page" ] || fail "the help names $page, which no package holds"
done
# Every example an installed page links to is in tavix-tools, where the
# link leads from the installed page.
linked=0
for page in "$root"/usr/share/doc/tavix-tools/*.md; do
  for target in $(grep -o '](\(\.\./\)*examples/[^)]*)' "$page" |
      sed 's/^](//; s/)$//'); do
    path=$(realpath -m --relative-to="$root" "$(dirname "$page")/$target")
    grep -qxF "$path" "$work/tavix-tools.files" ||
      fail "$(basename "$page") links to $target, not in tavix-tools ($path)"
    linked=$((linked + 1))
  done
done
[ "$linked" -gt 0 ] || fail "no installed page links to an example"
echo "  the pages' $linked links to examples resolve in tavix-tools"
zcat "$root/usr/share/man/man1/tavix.1.gz" | grep -q '^\.SH ENVIRONMENT' ||
  fail "tavix.1 has no ENVIRONMENT"
zcat "$root/usr/share/man/man1/tavix.1.gz" | grep -qF 'tavix eeprom load' ||
  fail "tavix.1 lacks a subcommand"
bash examples/test_installed.sh --prefix "$root/usr" "$root/usr/bin/tavix-sim"
echo "--- packages: all passed"
