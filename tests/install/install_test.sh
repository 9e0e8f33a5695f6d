#!/usr/bin/env bash
# A host writer's view of an installed VekORV.
#
#   install_test.sh example|package MODE SOURCE BUILD WORK TOOL [TOOLCHAIN]
#
# example: installs BUILD into a fresh prefix, builds docs/examples/list_values.c against it
#   (find_package, and in the native build also pkg-config), runs it on the samples and compares
#   its output with list_values.expected; builds and runs a host that links the services module.
# package: runs cpack and checks what the package holds (native: the .deb, whose files also
#   build and run the example; windows: the zip).
# MODE is native or windows (cross-built, programs run under wine); TOOL is 1 when the build has
# the command-line host vekorv.
set -euo pipefail
what=$1 mode=$2 src=$3 build=$4 work=$5 tool=$6 toolchain=${7:-}
work=$work/$what
rm -rf "$work"
mkdir -p "$work"
samples=$src/samples
expected=$src/tests/install/list_values.expected

fail() { echo "FAIL: $*" >&2; exit 1; }

# The example's output made comparable: the samples folder as SAMPLES, no carriage returns, and
# the DAT files in name order (the directory lists them in the order the disk gives).
normalise() {
  FOLDER=$2 perl -pe 's/\Q$ENV{FOLDER}\E/SAMPLES/g; s/\r$//' "$1" |
    awk '/^  [^ ]/ { key = $0 } /^[^ ]/ { key = "" } { print key "\t" $0 }' |
    LC_ALL=C sort -s -t "$(printf '\t')" -k1,1 | cut -f2-
}

# run_example PROGRAM DRIVER LABEL: runs the example on the samples, compares with the expected.
run_example() {
  local program=$1 driver=$2 label=$3 out=$work/$3.out folder=$samples
  if [ "$mode" = windows ]; then
    folder=$(winepath -w "$samples" 2>/dev/null)
    wine "$program" "$(winepath -w "$driver" 2>/dev/null)" "$folder" >"$out" 2>"$out.err" ||
      { cat "$out.err"; fail "$label: list_values failed"; }
  else
    # A folder given relative to the working folder, as people type it.
    (cd "$src" && "$program" "$driver" samples) >"$out" 2>"$out.err" ||
      { cat "$out.err"; fail "$label: list_values failed"; }
    folder=$(realpath "$samples")
  fi
  [ ! -s "$out.err" ] || { cat "$out.err"; fail "$label: list_values reported errors"; }
  if ! diff -u <(normalise "$expected" "SAMPLES") <(normalise "$out" "$folder"); then
    fail "$label: the output of list_values differs from list_values.expected"
  fi
  echo "ok: $label"
}

# check_files ROOT FILE...: every file lies below ROOT.
check_files() {
  local root=$1 f
  shift
  for f in "$@"; do [ -e "$root/$f" ] || fail "$root lacks $f"; done
}

# The files a host writer relies on, relative to the prefix (libdir is lib on Debian's /usr too).
prefix_files() {
  if [ "$mode" = windows ]; then
    echo bin/VekORV.dll bin/VekHost.dll lib/VekHost.dll.a
    if [ "$tool" = 1 ]; then echo bin/vekorv.exe; fi
  else
    echo lib/libVekORV.so lib/libVekHost.so lib/pkgconfig/vekorv.pc lib/pkgconfig/vekhost.pc
    if [ "$tool" = 1 ]; then echo bin/vekorv lib/vekorv/libVekORV.so lib/vekorv/libVekHost.so; fi
    tool_modules
  fi
  echo include/vekorv/abi.h include/vekorv/host_services.h lib/cmake/VekORV/VekORVConfig.cmake \
    share/doc/vekorv/host.md share/doc/vekorv/examples/list_values.c
}

# The tool's loadable modules that the build made (native only), where the tool opens them.
tool_modules() {
  [ "$mode" = native ] && [ "$tool" = 1 ] || return 0
  (cd "$build/bin" && ls vekorv_*.so 2>/dev/null || true) | sed 's|^|lib/vekorv/|'
}

# run_tool PREFIX: the installed command-line host finds the driver and the services module of
# its prefix and reads the samples.
run_tool() {
  [ "$tool" = 1 ] || return 0
  local out=$work/tool.out
  if [ "$mode" = windows ]; then
    wine "$1/bin/vekorv.exe" tree "$(winepath -w "$samples" 2>/dev/null)" >"$out" 2>&1 ||
      { cat "$out"; fail "vekorv.exe tree"; }
  else
    "$1/bin/vekorv" tree "$samples" >"$out" 2>&1 || { cat "$out"; fail "vekorv tree"; }
    # The writers are modules the tool opens from its own folder, through the link bin/vekorv.
    local format magic
    for format in nc:HDF mat:MATLAB; do
      magic=${format#*:} format=${format%%:*}
      [ -e "$1/lib/vekorv/vekorv_$([ "$format" = nc ] && echo netcdf || echo mat).so" ] || continue
      "$1/bin/vekorv" export "$samples/engine_run.dat" -o "$work/engine.$format" >"$out" 2>&1 ||
        { cat "$out"; fail "vekorv export to .$format"; }
      head -c 8 "$work/engine.$format" | grep -q "$magic" || fail "engine.$format is no .$format file"
      echo "ok: the installed vekorv writes .$format through its module"
    done
  fi
  [ -s "$out" ] || fail "vekorv tree printed nothing"
  echo "ok: the installed vekorv reads the samples"
}

# build_with_cmake PREFIX: the example and the services-module host built with find_package.
build_with_cmake() {
  local prefix=$1 dir=$work/cmake-build
  local args=(-S "$src/tests/install/consumer" -B "$dir" -DCMAKE_BUILD_TYPE=Release
              -DCMAKE_PREFIX_PATH="$prefix" -DVEKORV_EXAMPLE="$src/docs/examples/list_values.c"
              -DCMAKE_C_FLAGS="-Wall -Wextra -Werror")
  if [ "$mode" = windows ]; then args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain"); fi
  cmake "${args[@]}" >"$work/cmake-build.log" 2>&1 || { cat "$work/cmake-build.log"; fail "configure"; }
  cmake --build "$dir" >>"$work/cmake-build.log" 2>&1 || { cat "$work/cmake-build.log"; fail "build"; }
  # The package points into the prefix, not back into the build tree.
  local driver
  driver=$(head -n 1 "$dir/driver_path.txt")
  [ "$(sed -n 2p "$dir/driver_path.txt")" = "$driver" ] || fail "VekORV_DRIVER_LIBRARY differs"
  case $(realpath "$driver") in "$(realpath "$prefix")"/*) ;; *) fail "driver outside the prefix: $driver" ;; esac
  local ext=""
  if [ "$mode" = windows ]; then ext=.exe; fi
  run_example "$dir/list_values$ext" "$driver" find_package
  if [ "$mode" = windows ]; then
    WINEPATH=$(winepath -w "$prefix/bin" 2>/dev/null) wine "$dir/host_module_check.exe" \
      "$(winepath -w "$driver" 2>/dev/null)" "$(winepath -w "$samples" 2>/dev/null)" \
      >"$work/host_module_check.out" 2>&1 || { cat "$work/host_module_check.out"; fail "host_module_check"; }
  else
    "$dir/host_module_check" "$driver" "$samples" >"$work/host_module_check.out" 2>&1 ||
      { cat "$work/host_module_check.out"; fail "host_module_check"; }
  fi
  echo "ok: VekORV::VekHost ($(tr -d '\r' <"$work/host_module_check.out" | tail -n 1))"
}

# build_with_pkgconfig PREFIX LABEL: the example built by hand from the pkg-config files.
build_with_pkgconfig() {
  local prefix=$1 label=$2 pc=$1/lib/pkgconfig out=$work/$2
  mkdir -p "$out"
  # shellcheck disable=SC2046
  cc -Wall -Wextra -Werror $(PKG_CONFIG_PATH=$pc pkg-config --cflags vekorv) \
    "$src/docs/examples/list_values.c" -o "$out/list_values" -rdynamic \
    $(PKG_CONFIG_PATH=$pc pkg-config --libs vekorv) || fail "$label: cc list_values"
  run_example "$out/list_values" "$(PKG_CONFIG_PATH=$pc pkg-config --variable=driver vekorv)" "$label"
  # shellcheck disable=SC2046
  cc -Wall -Wextra -Werror "$src/tests/install/consumer/host_module_check.c" -o "$out/host_module_check" \
    $(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs vekhost) -Wl,-rpath,"$prefix/lib" \
    || fail "$label: cc host_module_check"
  "$out/host_module_check" "$(PKG_CONFIG_PATH=$pc pkg-config --variable=driver vekorv)" "$samples" \
    >"$out/host_module_check.out" 2>&1 || { cat "$out/host_module_check.out"; fail "$label: host_module_check"; }
  echo "ok: $label vekhost"
}

case $what in
  example)
    prefix=$work/prefix
    cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
      { cat "$work/install.log"; fail "cmake --install"; }
    # shellcheck disable=SC2046
    check_files "$prefix" $(prefix_files)
    echo "ok: installed into $prefix"
    run_tool "$prefix"
    build_with_cmake "$prefix"
    if [ "$mode" = native ]; then build_with_pkgconfig "$prefix" pkg-config; fi
    ;;
  package)
    (cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/out") >"$work/cpack.log" 2>&1 ||
      { cat "$work/cpack.log"; fail "cpack"; }
    if [ "$mode" = windows ]; then
      zip=$(ls "$work"/out/*.zip)
      unzip -q "$zip" -d "$work/unpacked"
      top=$(ls -d "$work"/unpacked/*/)
      # shellcheck disable=SC2046
      check_files "$top" $(prefix_files)
      echo "ok: $(basename "$zip") holds the DLL, the header and the tool"
      run_tool "$top"
    else
      deb=$(ls "$work"/out/*.deb)
      dpkg-deb --contents "$deb" >"$work/contents.txt"
      for f in ./usr/lib/libVekORV.so ./usr/include/vekorv/abi.h ./usr/lib/libVekHost.so \
               ./usr/lib/cmake/VekORV/VekORVConfig.cmake ./usr/lib/pkgconfig/vekorv.pc \
               $(tool_modules | sed 's|^|./usr/|'); do
        grep -q " $f\$" "$work/contents.txt" || { cat "$work/contents.txt"; fail "$deb lacks $f"; }
      done
      if [ "$tool" = 1 ]; then
        grep -Eq " ./usr/bin/vekorv( -> .*)?\$" "$work/contents.txt" || fail "$deb lacks the tool"
      fi
      echo "ok: $(basename "$deb") lists the library, the header and the tool"
      # What the package unpacks is usable as it stands: build and run the example from it.
      dpkg-deb -x "$deb" "$work/root"
      build_with_pkgconfig "$work/root/usr" "unpacked .deb"
      run_tool "$work/root/usr"
    fi
    ;;
  *) fail "unknown step $what" ;;
esac
