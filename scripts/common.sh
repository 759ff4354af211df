# shellcheck shell=bash
# Shell functions of the test command (scripts/test) and of CI (.ci/run), which source this file
# from the repository's top folder.

# Parallel jobs for builds, tests and fuzzers: CSVIO_JOBS when set (scripts/test -j N sets it),
# else every core.
jobs=${CSVIO_JOBS:-$(nproc 2>/dev/null || echo 2)}

# run_logged LOG COMMAND...: runs COMMAND with its whole output in LOG, printed if it fails.
run_logged() {
    local log=$1
    shift
    mkdir -p "$(dirname "$log")"
    if ! "$@" >"$log" 2>&1; then
        cat "$log"
        echo "failed: $* (its output is above and in $log)" >&2
        return 1
    fi
}

# run_ctest LOG CTEST_ARGUMENT...: runs ctest with its whole output in LOG and prints all of it
# but the lines of each test that starts and passes: what failed, and the summary.
run_ctest() {
    local log=$1
    shift
    mkdir -p "$(dirname "$log")"
    local status=0
    ctest "$@" >"$log" 2>&1 || status=$?
    grep -Ev '^Internal ctest changing into directory|^ +Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$' "$log" || true
    if [ "$status" -ne 0 ]; then
        echo "failed: ctest $* (its whole output is in $log)" >&2
    fi
    return "$status"
}

# configure_build_test FOLDER CMAKE_OPTION...: configures FOLDER, builds everything in it and runs
# its tests, all but the slow ones, in parallel.
configure_build_test() {
    local dir=$1
    shift
    echo "-- configure and build $dir (logs: $dir/logs/)"
    run_logged "$dir/logs/configure.log" cmake -S . -B "$dir" "$@"
    run_logged "$dir/logs/build.log" cmake --build "$dir" -j "$jobs"
    run_ctest "$dir/logs/ctest.log" --test-dir "$dir" --output-on-failure --no-tests=error \
        -LE slow -j "$jobs"
}

# on_debian: apt-get can install here and dpkg-query can say what is installed.
on_debian() {
    command -v apt-get >/dev/null && command -v dpkg-query >/dev/null
}

# debian_package_installed NAME
debian_package_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# locale_available NAME, such as de_DE.UTF-8 (which `locale -a` lists as de_DE.utf8).
locale_available() {
    local wanted
    wanted=$(printf '%s' "$1" | sed 's/\.UTF-8$/.utf8/I')
    locale -a 2>/dev/null | grep -qixF -- "$wanted"
}

# install_debian_packages LOG PACKAGE...: installs with apt-get, output in LOG. It tries first with
# the package lists the machine has, then refreshes them; it retries while another apt-get holds
# the lock.
install_debian_packages() {
    local log=$1
    shift
    mkdir -p "$(dirname "$log")"
    echo "-- apt-get install $* (log: $log)"
    local attempt
    for attempt in 1 2 3 4 5 6; do
        if [ "$attempt" -gt 1 ]; then
            apt-get -o DPkg::Lock::Timeout=60 update >>"$log" 2>&1 || sleep 10
        fi
        if DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=60 install -y "$@" \
            >>"$log" 2>&1; then
            return 0
        fi
    done
    cat "$log"
    echo "failed: apt-get install $* (its output is above and in $log)" >&2
    return 1
}

# generate_debian_locale LOG NAME: generates a UTF-8 locale such as de_DE.UTF-8, for good (it is
# listed in /etc/locale.gen, so a later locale-gen keeps it).
generate_debian_locale() {
    local log=$1 name=$2
    echo "-- locale-gen $name (log: $log)"
    if ! grep -q "^$name UTF-8" /etc/locale.gen 2>/dev/null; then
        echo "$name UTF-8" >>/etc/locale.gen
    fi
    run_logged "$log" locale-gen
}

# build_benchmark FOLDER TARGET: configures FOLDER in Release when it is not configured yet and
# builds TARGET there, so that a benchmark script always measures the sources as they are.
build_benchmark() {
    local dir=$1 target=$2
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
    fi
    cmake --build "$dir" -j "$jobs" --target "$target" >/dev/null
}
