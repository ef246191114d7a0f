#!/bin/bash
# Builds the Debian package as a release does, into build-deb/, and checks
# it: lintian on the .deb, lintian on a throwaway source package that
# carries the same copyright file (lintian checks the machine-readable
# layout of source packages only), the files a plain cmake --install puts
# into a scratch prefix, and that the README lists the package's
# dependencies. Any lintian tag but an experimental one fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh --build dpkg-dev file lintian git

dir=build-deb
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DLYRDUMP_HARDEN=ON \
    -DLYRDUMP_SANITIZE=OFF -DLYRDUMP_TESTS=OFF -DLYRDUMP_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null
rm -f "$dir"/lyrdump_*.deb
if ! (cd "$dir" && cpack -G DEB >cpack.log 2>&1); then
    cat "$dir/cpack.log" >&2
    exit 1
fi
deb=$(ls "$dir"/lyrdump_*.deb)
version=$(dpkg-deb -f "$deb" Version)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

lint=(lintian --pedantic --display-info --display-experimental
      --fail-on error,warning,info,pedantic)
echo "== lintian --pedantic $deb"
"${lint[@]}" "$deb" 2>/dev/null

# The source package is the committed tree with just enough of debian/ for
# dpkg-source; only its copyright file is under test.
src=$work/lyrdump-$version
mkdir -p "$src/debian/source"
git archive HEAD | tar -x -C "$src"
echo "3.0 (native)" >"$src/debian/source/format"
cp "$dir/doc/copyright" "$dir/doc/changelog" "$src/debian/"
cat >"$src/debian/control" <<'CONTROL'
Source: lyrdump
Section: utils
Priority: optional
Maintainer: lyrdump developers <lyrdump@lyrdump.invalid>
Build-Depends: debhelper-compat (= 13), cmake, pkg-config, libshp-dev, libzip-dev,
 zlib1g-dev, libproj-dev, libisal-dev, libicu-dev
Standards-Version: 4.6.2
Rules-Requires-Root: no

Package: lyrdump
Architecture: any
Depends: ${shlibs:Depends}, ${misc:Depends}, proj-data, libicu72
Description: convert a shapefile data set to a plain-text layer document
 lyrdump writes the records of a shapefile data set as a text document.
CONTROL
# The source package builds with what bootstrap.sh --build installs, but for
# build-essential, which Debian's build tools imply, and proj-data, which only
# a run needs.
echo "== the source package's Build-Depends, as scripts/bootstrap.sh has them"
sed -n '/^Build-Depends:/,/^[^ B]/p' "$src/debian/control" | sed '$d' |
    sed 's/^Build-Depends://' | tr ',' '\n' | sed 's/^ *//; s/ .*//' |
    grep -v -e '^$' -e '^debhelper-compat$' | sort >"$work/build-depends"
sed -n '/^BUILD_PACKAGES=(/,/)/p' scripts/bootstrap.sh |
    sed 's/^BUILD_PACKAGES=(//; s/).*//' | tr -s ' \n' '\n\n' |
    grep -v -e '^$' -e '^build-essential$' -e '^proj-data$' |
    sort >"$work/build-packages"
if ! cmp -s "$work/build-depends" "$work/build-packages"; then
    echo "package.sh: the source package's Build-Depends are" \
        "$(tr '\n' ' ' <"$work/build-depends")but bootstrap.sh --build" \
        "installs $(tr '\n' ' ' <"$work/build-packages")" >&2
    exit 1
fi
cat "$work/build-depends"
printf '#!/usr/bin/make -f\n%%:\n\tdh $@\n' >"$src/debian/rules"
chmod +x "$src/debian/rules"
(cd "$work" && dpkg-source -b "lyrdump-$version" >/dev/null)
echo "== lintian --pedantic, copyright checks, on a source package with" \
    "$dir/doc/copyright"
"${lint[@]}" --check-part \
    debian/copyright,debian/copyright/dep5,debian/copyright/dep5/components \
    "$work/lyrdump_$version.dsc" 2>/dev/null

# The README's list of the dependencies: the packages named in backticks
# before the ":" of each item after its marker, up to the first blank line.
echo "== the dependencies dpkg -I shows, as the README lists them"
dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' |
    sort >"$work/depends"
awk '/^<!-- the package.s dependencies/ { bIn = 1; next }
     bIn && /^$/ { exit }
     bIn && /^- / { sub(/:.*/, ""); print }' README.md | grep -o '`[^`]*`' | tr -d '`' | sort >"$work/listed"
if ! cmp -s "$work/depends" "$work/listed"; then
    echo "package.sh: the README lists the dependencies $(tr '\n' ' ' <"$work/listed")" \
        "but the package has $(tr '\n' ' ' <"$work/depends")" >&2
    exit 1
fi
cat "$work/depends"

echo "== cmake --install $dir --prefix PREFIX"
cmake --install "$dir" --prefix "$work/prefix" >/dev/null
(cd "$work/prefix" && find . -type f | sort)
echo "== $deb"
