#!/usr/bin/env bash
# Crash harness of the segmented HTTP engine: zemlo-fetch is killed with SIGKILL at random
# moments during downloads from scripted servers on 127.0.0.1 and started again after each
# kill, as a user whose machine crashes would; then everything it left is checked.
#
#   bench/crash_harness.sh [--kills N] [--seed N] [--fetch PATH] [--server PATH] [--work DIR]
#
# Downloads, one after another into one folder, each from a scripted_file_server of its own
# (tests/e2e/download/scripted_file_server.cpp) that paces every connection:
#   changing-etag.bin  the server replaces the file (same size, a new ETag) during every run,
#                      once the run was sent 40 % of the size, and ignores If-Range, so a client
#                      that does not compare the validator of each answer mixes two versions
#   changing-date.bin  the same with a Last-Modified as the only validator
#   cut.bin            every answer's body is cut off after 300000 bytes
# Each run asks for the file with a query of its own ("?run=3"): zemlo-fetch resumes by its
# output path, and the server replaces the file once per link. The kills are shared out among
# the downloads; each lands at a random moment between 50 ms and the time an uninterrupted
# download takes. A run that ends by itself before its kill ends that download's turn; after
# the kills, one last run goes until it ends.
#
# Checks, at the end:
#   - every run that was not killed ended with status 0;
#   - every file is byte-exact one whole version of the server's file, the newest version the
#     last run was sent (the server's verify form names the version of every 131072-byte
#     segment of a file that is not);
#   - the folder holds the downloaded files and nothing else: no helper file (a name that
#     begins with a download's name and "."), no second copy (a numbered name);
# and it prints, per download, the body bytes the server sent beyond the file's size.
# Exit status: 0 when every check passes, 1 when one fails, 2 for a wrong command line.
#
# Settings: --kills (default 40; the test suite runs 10), --seed (of the random moments;
# default: random, printed), --fetch and --server (the programs; default: built in build/test,
# which is configured as scripts/test does when it is missing), --work (a folder for the files,
# kept; default: a fresh temporary folder, removed at the end unless a check failed), SIZE_KIB
# (of each file, default 4096), RATE_KIB (per connection and second, default 512).
# Needs bash, coreutils and awk only.
set -uo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
kills=40
seed=$(( (RANDOM << 15) | RANDOM ))
fetch=""
server=""
work=""
size=$(( ${SIZE_KIB:-4096} * 1024 ))
rate=$(( ${RATE_KIB:-512} * 1024 ))
connections=5

while [[ $# -gt 0 ]]; do
    case $1 in
        --kills) kills=$2; shift 2 ;;
        --seed) seed=$2; shift 2 ;;
        --fetch) fetch=$2; shift 2 ;;
        --server) server=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        *)
            echo "usage: crash_harness.sh [--kills N] [--seed N] [--fetch PATH] [--server PATH]" \
                "[--work DIR]" >&2
            exit 2
            ;;
    esac
done
[[ $kills =~ ^[0-9]+$ && $seed =~ ^[0-9]+$ ]] || { echo "crash_harness.sh: numbers wanted" >&2; exit 2; }

if [[ -z "$fetch" || -z "$server" ]]; then
    build="$repo/build/test"
    if [[ ! -f "$build/build.ninja" ]]; then
        cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMLO_WERROR=ON \
            > /dev/null || exit 1
    fi
    cmake --build "$build" --target zemlo-fetch scripted_file_server > /dev/null || exit 1
    [[ -n "$fetch" ]] || fetch="$build/app/zemlo-fetch"
    [[ -n "$server" ]] || server="$build/tests/e2e/download/scripted_file_server"
fi

keep_work=1
if [[ -z "$work" ]]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/zemlo-crash.XXXXXX")
    keep_work=0
fi
out="$work/out"
mkdir -p "$out" "$work/logs"

server_pids=()
fetch_pid=""
cleanup() {
    [[ -n "$fetch_pid" ]] && kill -KILL "$fetch_pid" 2> /dev/null
    for pid in "${server_pids[@]}"; do kill "$pid" 2> /dev/null; done
    wait 2> /dev/null
    [[ $keep_work -eq 0 ]] && rm -rf "$work"
}
trap cleanup EXIT

RANDOM=$seed
# random_between MIN MAX: a whole number from MIN to MAX.
random_between() {
    echo $(( $1 + ((RANDOM << 15) | RANDOM) % ($2 - $1 + 1) ))
}

now_ms() {
    local t=${EPOCHREALTIME/./}
    echo $(( t / 1000 ))
}

# start_server LABEL ARGS...: a scripted_file_server for the download LABEL; sets `port`.
start_server() {
    local label=$1
    shift
    "$server" --file "$label:$size" --rate "$rate" --port-file "$work/logs/$label.port" \
        --log-ranges "$work/logs/$label.ranges" "$@" 2> "$work/logs/$label.server.err" &
    server_pids+=($!)
    local waited
    for waited in $(seq 100); do
        [[ -s "$work/logs/$label.port" ]] && break
        sleep 0.1
    done
    port=$(cat "$work/logs/$label.port" 2> /dev/null)
    [[ -n "$port" ]] || { echo "crash_harness.sh: the server for $label did not start" >&2; exit 1; }
}

# running PID: true while the process runs (not once it has ended, before it is waited for).
running() {
    local state=""
    read -r _ _ state _ < "/proc/$1/stat" 2> /dev/null
    [[ -n "$state" && "$state" != Z ]]
}

failures=()
fail() {
    failures+=("$1")
}

# The time an uninterrupted download takes, in milliseconds: the bound of the random moments.
whole_ms=$(( size * 1000 / (rate * connections) ))
(( whole_ms < 200 )) && whole_ms=200

declare -A runs_of last_run_of kills_of
# download LABEL KILLS: runs zemlo-fetch for LABEL, killing KILLS of its runs.
download() {
    local label=$1 quota=$2 port=$3
    local url="http://127.0.0.1:$port/$label"
    local run=0 killed=0 finished=0 attempts=0 status
    while (( killed < quota && finished == 0 )); do
        run=$((run + 1))
        "$fetch" "$url?run=$run" -o "$out" -n "$connections" > "$work/logs/$label.$run.out" \
            2> "$work/logs/$label.$run.err" &
        fetch_pid=$!
        local delay end
        delay=$(random_between 50 "$whole_ms")
        end=$(( $(now_ms) + delay ))
        while running "$fetch_pid" && (( $(now_ms) < end )); do sleep 0.01; done
        if kill -KILL "$fetch_pid" 2> /dev/null; then
            wait "$fetch_pid" 2> /dev/null
            status=$?
        else
            wait "$fetch_pid"
            status=$?
        fi
        fetch_pid=""
        if (( status == 137 )); then
            killed=$((killed + 1))
            echo "  $label: run $run killed after $delay ms" >&2
            # Killed after it finished: the file is there and nothing of the download beside it.
            if [[ -f "$out/$label" ]] && ! compgen -G "$out/$label.*" > /dev/null; then
                finished=1
            fi
        elif (( status == 0 )); then
            finished=1
            echo "  $label: run $run ended by itself (status 0)" >&2
        else
            fail "$label: run $run ended with status $status: $(tail -n 1 "$work/logs/$label.$run.err")"
            attempts=$((attempts + 1))
            (( attempts >= 3 )) && break
        fi
    done
    if (( finished == 0 )); then
        run=$((run + 1))
        timeout 600 "$fetch" "$url?run=$run" -o "$out" -n "$connections" \
            > "$work/logs/$label.$run.out" 2> "$work/logs/$label.$run.err"
        status=$?
        echo "  $label: last run $run ended with status $status" >&2
        (( status == 0 )) ||
            fail "$label: the last run ended with status $status: $(tail -n 1 "$work/logs/$label.$run.err")"
    fi
    if [[ -s "$work/logs/$label.$run.out" ]]; then
        local saved
        saved=$(head -n 1 "$work/logs/$label.$run.out")
        [[ "$saved" == "$out/$label" ]] || fail "$label: the last run saved $saved instead of $out/$label"
    fi
    runs_of[$label]=$run
    kills_of[$label]=$killed
}

labels=(changing-etag.bin changing-date.bin cut.bin)
change_after=$(( size * 2 / 5 ))
echo "crash harness: seed $seed, $kills kills, files of $size bytes, $rate bytes/s per connection," \
    "work folder $work" >&2
for i in "${!labels[@]}"; do
    label=${labels[$i]}
    case $label in
        changing-etag.bin)
            start_server "$label" --validator etag --change-after-bytes "$change_after" --ignore-if-range ;;
        changing-date.bin)
            start_server "$label" --validator last-modified --change-after-bytes "$change_after" \
                --ignore-if-range ;;
        cut.bin)
            start_server "$label" --cut-every 300000 ;;
    esac
    quota=$(( kills / ${#labels[@]} + (i < kills % ${#labels[@]} ? 1 : 0) ))
    download "$label" "$quota" "$port"
done
# Answers are logged when they end: give the servers a moment to notice the last closed
# connections before the logs are read.
sleep 0.5

# The checks.
total_sent=0
printf '\n%-18s %5s %5s %14s %22s  %s\n' download kills runs "bytes sent" "beyond the size" file
for label in "${labels[@]}"; do
    log="$work/logs/$label.ranges"
    last_query="run=${runs_of[$label]}"
    newest=$(awk '{ if ($2 > v) v = $2 } END { print v + 0 }' "$log")
    expected=$(awk -v q="$last_query" '$7 == q && $6 > 0 { if ($2 > v) v = $2 } END { print v + 0 }' "$log")
    sent=$(awk '{ s += $6 } END { printf "%d", s }' "$log")
    total_sent=$((total_sent + sent))
    beyond=$((sent - size))
    verdict=$("$server" --verify "$label:$size" "$out/$label" --versions "$((newest > 0 ? newest : 1))")
    if [[ "$verdict" =~ ^[0-9]+$ ]]; then
        (( verdict == expected )) ||
            fail "$label: the file is version $verdict, but the last run was sent version $expected"
        file="version $verdict of $newest"
    else
        fail "$label: $verdict"
        file=$verdict
    fi
    printf '%-18s %5s %5s %14d %14d (%4d %%)  %s\n' "$label" "${kills_of[$label]}" \
        "${runs_of[$label]}" "$sent" "$beyond" $((beyond * 100 / size)) "$file"
done
beyond=$((total_sent - size * ${#labels[@]}))
printf '%-18s %5s %5s %14d %14d (%4d %%)\n' all "" "" "$total_sent" "$beyond" \
    $((beyond * 100 / (size * ${#labels[@]})))

# Nothing but the downloads in the folder.
while IFS= read -r -d '' path; do
    name=${path##*/}
    known=0
    for label in "${labels[@]}"; do
        [[ "$name" == "$label" ]] && known=1
    done
    (( known )) && continue
    kind="a second copy"
    for label in "${labels[@]}"; do
        [[ "$name" == "$label".* ]] && kind="a helper file of $label"
    done
    fail "left in the folder: $name ($kind, $(stat -c %s "$path") bytes)"
done < <(find "$out" -mindepth 1 -maxdepth 1 -print0 | sort -z)

echo
if [[ ${#failures[@]} -eq 0 ]]; then
    echo "crash harness: every check passed"
    exit 0
fi
keep_work=1
for f in "${failures[@]}"; do echo "FAILED: $f"; done
echo "crash harness: ${#failures[@]} checks failed (seed $seed; the files and logs are in $work)"
exit 1
