# Shared by scripts/fuzz-*: the libFuzzer build in build-fuzz/ (clang, address and undefined
# sanitizers) and the runs of its targets. Every script is called as
#   scripts/fuzz-<name> [seconds per target] [jobs] [libFuzzer options...]
# jobs: build jobs and fuzzing processes (default: the processors this process may use). Every
# script configures build-fuzz/ with the same settings, so that any of them can run after any
# other. Committed and generated seeds are read, new inputs go to build-fuzz/<target>/corpus,
# crashes to build-fuzz/<target>/. FUZZ_DIR: another build folder.

# fuzz_init <default seconds> "$@": reads the arguments into FUZZ_SECONDS, FUZZ_JOBS and
# FUZZ_OPTIONS (the rest, handed to every target).
fuzz_init() {
  local default=$1
  shift
  FUZZ_SECONDS=$default
  if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
    FUZZ_SECONDS=$1
    shift
  fi
  FUZZ_JOBS=$(nproc)
  if [ $# -gt 0 ] && [[ $1 =~ ^[1-9][0-9]*$ ]]; then
    FUZZ_JOBS=$1
    shift
  fi
  FUZZ_OPTIONS=("$@")
  FUZZ_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  FUZZ_BUILD=${FUZZ_DIR:-$FUZZ_ROOT/build-fuzz}
}

# fuzz_build <targets...>: configures the build (every flag a script could once have left in
# the cache set again) and builds the targets.
fuzz_build() {
  CC=clang CXX=clang++ cmake -S "$FUZZ_ROOT" -B "$FUZZ_BUILD" -G Ninja \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPELORA_FUZZ=ON -DPELORA_SANITIZE=ON -DPELORA_TSAN=OFF -DPELORA_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS= -DCMAKE_CXX_FLAGS= -DCMAKE_EXE_LINKER_FLAGS= \
    -DCMAKE_SHARED_LINKER_FLAGS= -DCMAKE_MODULE_LINKER_FLAGS= >/dev/null
  cmake --build "$FUZZ_BUILD" -j"$FUZZ_JOBS" --target "$@"
}

# fuzz_run <target> [seed folders: absolute, or relative to the build] [-- options]: runs a
# built target for FUZZ_SECONDS with the options, then FUZZ_OPTIONS; its status is returned.
# More than one job runs libFuzzer's fork mode with that many processes. FUZZ_WORK: the folder
# under the build for its corpus and crashes (default: the target's name).
fuzz_run() {
  local target=$1
  shift
  local seeds=() options=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    seeds+=("$1")
    shift
  done
  [ $# -gt 0 ] && shift
  options=("$@")
  local work=$FUZZ_BUILD/${FUZZ_WORK:-$target}
  mkdir -p "$work/corpus"
  local dirs=()
  for s in "${seeds[@]}"; do
    case $s in
      /*) dirs+=("$s") ;;
      *) dirs+=("$FUZZ_BUILD/$s") ;;
    esac
  done
  local parallel=()
  [ "$FUZZ_JOBS" -gt 1 ] && parallel=(-fork="$FUZZ_JOBS")
  echo "== $target: $FUZZ_SECONDS s, $FUZZ_JOBS job(s)"
  # The first folder is the one libFuzzer writes new inputs to.
  "$FUZZ_BUILD/bin/$target" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 \
    -artifact_prefix="$work/" "${parallel[@]}" "${options[@]}" "${FUZZ_OPTIONS[@]}" \
    "$work/corpus" "${dirs[@]}"
}
