# Shared by scripts/fuzz-*: configures the libFuzzer build in build-fuzz/ (clang, address and
# undefined sanitizers), builds one fuzz target and runs it for the given seconds. Its committed
# and generated seeds are read, new inputs go to build-fuzz/<target>/corpus, crashes to
# build-fuzz/<target>/. FUZZ_DIR: another build folder; FUZZ_JOBS: build jobs (default: all cores).
#   fuzz_run <target> <seconds> [seed folders: absolute, or relative to the build] -- [options]
fuzz_run() {
  local target=$1 seconds=$2
  shift 2
  local seeds=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    seeds+=("$1")
    shift
  done
  [ $# -gt 0 ] && shift
  local root build work
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  build=${FUZZ_DIR:-$root/build-fuzz}
  work=$build/$target
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPELORA_FUZZ=ON -DPELORA_SANITIZE=ON -DPELORA_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j"${FUZZ_JOBS:-$(nproc)}" --target "$target"
  mkdir -p "$work/corpus"
  local dirs=()
  for s in "${seeds[@]}"; do
    case $s in
      /*) dirs+=("$s") ;;
      *) dirs+=("$build/$s") ;;
    esac
  done
  # The first folder is the one libFuzzer writes new inputs to.
  exec "$build/bin/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/" "$@" "$work/corpus" "${dirs[@]}"
}
