#!/usr/bin/env bash
# Crash harness of the segmented HTTP engine: zemlo-fetch, or the whole Zemlo, is killed with
# SIGKILL at random moments during downloads from scripted servers on 127.0.0.1 and started
# again after each kill, as a user whose machine crashes would; then everything it left is
# checked.
#
#   bench/crash_harness.sh [--kills N] [--seed N] [--fetch PATH] [--server PATH] [--work DIR]
#   bench/crash_harness.sh --app PATH [--kills N] [--seed N] [--server PATH] [--work DIR]
#
# Downloads into one folder, each from a scripted_file_server of its own
# (tests/e2e/download/scripted_file_server.cpp) that paces every connection:
#   changing-etag.bin  the server replaces the file (same size, a new ETag) during every run,
#                      once the run was sent an eighth of the size, ignores If-Range, and cuts
#                      every answer's body off after 1500000 bytes, so that requests begin
#                      after the change: a client that does not compare the validator of each
#                      answer mixes two versions
#   changing-date.bin  the same with a Last-Modified as the only validator
#   cut.bin            every answer's body is cut off after 700000 bytes
# zemlo-fetch (the default): one download after another. Each run asks for the file with a
# query of its own ("?run=3"): zemlo-fetch resumes by its output path, and the server replaces
# the file once per link. The kills are shared out among the downloads; each lands at a random
# moment between 50 ms and the time an uninterrupted download takes, except the last, which
# lands as soon as the file appears under its name (the finish). A run that ends by itself
# before its kill ends that download's turn; after the kills, one last run goes until it ends.
# Zemlo (--app, the program in a build tree; under xvfb-run when there is no display): the three
# downloads are stored in down_list.dat of a run directory of its own (portable layout, the HTTP
# engine, no service: the installation names a closed port) as suspended, so Zemlo starts them
# when it loads the list. Zemlo, with the web engine's processes, is killed at random moments
# between 50 ms and the time a download takes after its first connection to a server (the last
# kill as soon as a file appears under its name), and started again; before each start, every
# task stored as downloading or paused is stored as suspended again (what a user's "start"
# does), and its link gets the query of the run, so the server replaces the file during every
# run here too. After the kills Zemlo runs until every task is stored as completed, then ends
# by SIGTERM.
#
# Checks, at the end:
#   - every run that was not killed ended with status 0 (Zemlo: every task ends stored as
#     completed, and Zemlo's last run ends with status 0 on SIGTERM);
#   - every file is byte-exact one whole version of the server's file: the version of the last
#     answer that sent bytes of it (the server's verify form names the version of every
#     131072-byte segment of a file that is not);
#   - the folder holds the downloaded files and nothing else: no helper file (a name that
#     begins with a download's name and "."), no second copy (a numbered name);
#   - Zemlo: down_list.dat holds each task exactly once, and nothing else;
# and it prints, per download, the body bytes the server sent beyond the file's size.
# Exit status: 0 when every check passes, 1 when one fails, 2 for a wrong command line.
#
# Settings: --kills (default 40; the test suite runs 10), --seed (of the random moments;
# default: random, printed), --fetch, --app and --server (the programs; default: built in build/test,
# which is configured as scripts/test does when it is missing), --work (a folder for the files,
# kept; default: a fresh temporary folder, removed at the end unless a check failed), SIZE_KIB
# (of each file, default 16384), RATE_KIB (per connection and second, default 2048).
# Needs bash, coreutils and awk only (and xvfb-run for Zemlo without a display).
set -uo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
kills=40
seed=$(( (RANDOM << 15) | RANDOM ))
fetch=""
app=""
server=""
work=""
size=$(( ${SIZE_KIB:-16384} * 1024 ))
rate=$(( ${RATE_KIB:-2048} * 1024 ))
connections=5

while [[ $# -gt 0 ]]; do
    case $1 in
        --kills) kills=$2; shift 2 ;;
        --seed) seed=$2; shift 2 ;;
        --fetch) fetch=$2; shift 2 ;;
        --app) app=$2; shift 2 ;;
        --server) server=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        *)
            echo "usage: crash_harness.sh [--kills N] [--seed N] [--fetch PATH | --app PATH]" \
                "[--server PATH] [--work DIR]" >&2
            exit 2
            ;;
    esac
done
[[ $kills =~ ^[0-9]+$ && $seed =~ ^[0-9]+$ ]] || { echo "crash_harness.sh: numbers wanted" >&2; exit 2; }

# Zemlo shows windows: without a display the harness runs again under a virtual X server.
if [[ -n "$app" && -z "${DISPLAY:-}" ]]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "$0" --kills "$kills" --seed "$seed" \
        --app "$app" ${server:+--server "$server"} ${work:+--work "$work"}
fi

if [[ ( -z "$fetch" && -z "$app" ) || -z "$server" ]]; then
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
app_pid=""
cleanup() {
    [[ -n "$fetch_pid" ]] && kill -KILL "$fetch_pid" 2> /dev/null
    [[ -n "$app_pid" ]] && kill -KILL -- "-$app_pid" 2> /dev/null
    for pid in "${server_pids[@]}"; do kill "$pid" 2> /dev/null; done
    wait 2> /dev/null
    [[ $keep_work -eq 0 ]] && rm -rf "$work"
}
trap cleanup EXIT

RANDOM=$seed
# random_between MIN MAX: sets `delay` to a whole number from MIN to MAX (here, not in a
# subshell, so that the seed gives the same moments again).
random_between() {
    delay=$(( $1 + ((RANDOM << 15) | RANDOM) % ($2 - $1 + 1) ))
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
    read -r _ _ state _ 2> /dev/null < "/proc/$1/stat"
    [[ -n "$state" && "$state" != Z ]]
}

failures=()
fail() {
    failures+=("$1")
}

# The time an uninterrupted download takes, in milliseconds: the bound of the random moments.
whole_ms=$(( size * 1000 / (rate * connections) ))
(( whole_ms < 200 )) && whole_ms=200

declare -A runs_of kills_of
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
        local delay end began
        began=$(now_ms)
        if (( killed == quota - 1 )); then
            # The last kill is aimed at the finish: as soon as the file has its name.
            end=$(( began + 60000 ))
            while running "$fetch_pid" && [[ ! -e "$out/$label" ]] && (( $(now_ms) < end )); do
                sleep 0.005
            done
            delay="$(( $(now_ms) - began )) ms (at the finish)"
        else
            random_between 50 "$whole_ms"
            end=$(( began + delay ))
            delay="$delay ms"
            while running "$fetch_pid" && (( $(now_ms) < end )); do sleep 0.01; done
        fi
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
            echo "  $label: run $run killed after $delay" >&2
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

# The task store of the Zemlo run: fixed records of 1602 bytes (download/task_store.h):
# task_id 20 | save_path 512 | filename 512 | filesize 8 | url 512 | cookie 20 | status 4 |
# progress 4 | filetype 10; integers little-endian, texts zero-filled (ASCII here).
record_size=1602
url_at=1052
status_at=1584
store=""

# text_field TEXT WIDTH: TEXT and zeros up to WIDTH bytes.
text_field() {
    printf '%s' "$1"
    head -c $(( $2 - ${#1} )) /dev/zero
}

# int32_field N: N as 4 bytes, little-endian (N from -1 to 127).
int32_field() {
    if (( $1 < 0 )); then printf '\xff\xff\xff\xff'; else printf "\\x$(printf %02x "$1")\x00\x00\x00"; fi
}

# store_add ID NAME URL: appends a suspended task.
store_add() {
    {
        text_field "$1" 20
        text_field "$out" 512
        text_field "$2" 512
        head -c 8 /dev/zero
        text_field "$3" 512
        text_field "" 20
        int32_field 5
        int32_field 0
        text_field 0 10
    } >> "$store"
}

# store_records: one line per record: "INDEX ID STATUS".
store_records() {
    local count i
    count=$(( $(stat -c %s "$store") / record_size ))
    for (( i = 0; i < count; ++i )); do
        local id status
        id=$(dd if="$store" bs=1 skip=$(( i * record_size )) count=20 2> /dev/null | tr -d '\0')
        status=$(od -An -t d4 -j $(( i * record_size + status_at )) -N 4 "$store" | tr -d ' ')
        echo "$i $id $status"
    done
}

# store_resuspend RUN: every task stored as downloading (1) or paused (2) is stored as suspended
# (5), so the next start runs it; every task's link gets the query "run=RUN", so the server
# replaces the file during that run too.
store_resuspend() {
    local i id status
    while read -r i id status; do
        local label=${labels[$i]}
        text_field "http://127.0.0.1:${ports[$label]}/$label?run=$1" 512 |
            dd of="$store" bs=1 seek=$(( i * record_size + url_at )) conv=notrunc 2> /dev/null
        if [[ $status == 1 || $status == 2 ]]; then
            int32_field 5 | dd of="$store" bs=1 seek=$(( i * record_size + status_at )) conv=notrunc \
                2> /dev/null
        fi
    done < <(store_records)
}

# all_completed: true when every record is stored as completed (3).
all_completed() {
    local i id status n=0
    while read -r i id status; do
        [[ $status == 3 ]] || return 1
        n=$((n + 1))
    done < <(store_records)
    (( n > 0 ))
}

# downloading: true while a connection to one of the servers is open (/proc/net/tcp: the
# servers' sockets, state 01).
downloading() {
    local hex="" label
    for label in "${labels[@]}"; do hex+=" $(printf '%04X' "${ports[$label]}")"; done
    awk -v ports="$hex " '$4 == "01" { split($2, a, ":"); if (index(ports, " " a[2] " ")) found = 1 }
                          END { exit !found }' /proc/net/tcp
}

# catches_sigterm PID: true when the process has a handler for SIGTERM (signal 15: bit 14 of
# the SigCgt mask).
catches_sigterm() {
    local mask
    mask=$(awk '$1 == "SigCgt:" { print $2 }' "/proc/$1/status" 2> /dev/null)
    [[ -n "$mask" ]] && (( (16#$mask >> 14) & 1 ))
}

app_start() {
    app_run=$((app_run + 1))
    # A process group of its own, so a kill takes the web engine's processes too.
    # A home of its own: nothing of the user's desktop settings is read or changed.
    setsid env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
        XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
        QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu \
        "$run_dir/Zemlo" > "$work/logs/zemlo.$app_run.out" 2> "$work/logs/zemlo.$app_run.err" &
    app_pid=$!
}

# app_downloads: the three downloads through Zemlo, with the kills.
app_downloads() {
    run_dir="$work/run"
    store="$run_dir/down_list.dat"
    mkdir -p "$run_dir" "$work/home"
    cp "$app" "$run_dir/Zemlo"
    for companion in linkward player; do
        printf '#!/bin/sh\nexit 0\n' > "$run_dir/$companion"
        chmod 700 "$run_dir/$companion"
    done
    printf '[system]\nalerted_union_magnet=1\nis_union_magnet=1\n[down]\nsave_path=%s/\nmax_down_num=5\nengine=http\n' \
        "$out" > "$run_dir/config"
    # No service: the pages fail to load, the downloads do not need them.
    printf '[service]\nbase_url=http://127.0.0.1:9/\n' > "$run_dir/installation"
    local n=0
    for label in "${labels[@]}"; do
        n=$((n + 1))
        store_add "100000000$n" "$label" "http://127.0.0.1:${ports[$label]}/$label?run=1"
    done
    app_run=0
    local killed=0 delay end status
    while (( killed < kills )); do
        # Every file there: nothing is left to crash in; the last run records the rest.
        local there=() label
        for label in "${labels[@]}"; do [[ -e "$out/$label" ]] && there+=("$label"); done
        (( ${#there[@]} == ${#labels[@]} )) && break
        app_start
        local began
        began=$(now_ms)
        # The moments count from the first connection to a server: Zemlo takes seconds to
        # start.
        end=$(( began + 120000 ))
        until downloading || ! running "$app_pid" || (( $(now_ms) > end )); do sleep 0.02; done
        began=$(now_ms)
        if (( killed == kills - 1 )); then
            # The last kill is aimed at a finish: as soon as a file that was not there gets its
            # name.
            end=$(( began + 120000 ))
            while running "$app_pid" && (( $(now_ms) < end )); do
                local appeared=0
                for label in "${labels[@]}"; do
                    [[ -e "$out/$label" && " ${there[*]} " != *" $label "* ]] && appeared=1
                done
                (( appeared )) && break
                sleep 0.005
            done
            delay="$(( $(now_ms) - began )) ms (at a finish)"
        else
            random_between 50 "$whole_ms"
            end=$(( began + delay ))
            delay="$delay ms"
            while running "$app_pid" && (( $(now_ms) < end )); do sleep 0.01; done
        fi
        kill -KILL -- "-$app_pid" 2> /dev/null
        wait "$app_pid" 2> /dev/null
        app_pid=""
        killed=$((killed + 1))
        echo "  Zemlo: run $app_run killed after $delay" >&2
        sleep 0.5
        all_completed && break
        store_resuspend $((app_run + 1))
    done
    app_start
    local deadline=$(( $(now_ms) + 600000 ))
    until all_completed || (( $(now_ms) > deadline )) || ! running "$app_pid"; do sleep 0.2; done
    all_completed || fail "Zemlo: not every task was stored as completed: $(store_records | tr '\n' ';')"
    # SIGTERM once Zemlo has its handler (before, the signal's default action would end it).
    deadline=$(( $(now_ms) + 120000 ))
    until catches_sigterm "$app_pid" || ! running "$app_pid" || (( $(now_ms) > deadline )); do
        sleep 0.1
    done
    kill -TERM "$app_pid" 2> /dev/null
    deadline=$(( $(now_ms) + 60000 ))
    while running "$app_pid" && (( $(now_ms) < deadline )); do sleep 0.1; done
    kill -KILL -- "-$app_pid" 2> /dev/null
    wait "$app_pid"
    status=$?
    app_pid=""
    echo "  Zemlo: last run $app_run ended with status $status" >&2
    (( status == 0 )) || fail "Zemlo: the last run ended with status $status"
    # Each task once, nothing else.
    local ids
    ids=$(store_records | awk '{ print $2 }' | sort | tr '\n' ' ')
    [[ "$ids" == "1000000001 1000000002 1000000003 " ]] ||
        fail "Zemlo: down_list.dat holds the tasks $ids instead of each of the three once"
    for label in "${labels[@]}"; do
        runs_of[$label]=$app_run
        kills_of[$label]=$killed
    done
}

labels=(changing-etag.bin changing-date.bin cut.bin)
declare -A ports
change_after=$(( size / 8 ))
program_name=zemlo-fetch
[[ -n "$app" ]] && program_name=Zemlo
echo "crash harness: seed $seed, $kills kills of $program_name, files of" \
    "$size bytes, $rate bytes/s per connection, work folder $work" >&2
for label in "${labels[@]}"; do
    case $label in
        changing-etag.bin)
            start_server "$label" --validator etag --change-after-bytes "$change_after" \
                --ignore-if-range --cut-every 1500000 ;;
        changing-date.bin)
            start_server "$label" --validator last-modified --change-after-bytes "$change_after" \
                --ignore-if-range --cut-every 1500000 ;;
        cut.bin)
            start_server "$label" --cut-every 700000 ;;
    esac
    ports[$label]=$port
done
if [[ -z "$app" ]]; then
    for i in "${!labels[@]}"; do
        label=${labels[$i]}
        quota=$(( kills / ${#labels[@]} + (i < kills % ${#labels[@]} ? 1 : 0) ))
        download "$label" "$quota" "${ports[$label]}"
    done
else
    app_downloads
fi
# Answers are logged when they end: give the servers a moment to notice the last closed
# connections before the logs are read.
sleep 0.5

# The checks.
total_sent=0
printf '\n%-18s %5s %5s %14s %22s  %s\n' download kills runs "bytes sent" "beyond the size" file
for label in "${labels[@]}"; do
    log="$work/logs/$label.ranges"
    newest=$(awk '{ if ($2 > v) v = $2 } END { print v + 0 }' "$log")
    # The version of the last answer that sent bytes (answers are logged when they end): the
    # one the file was completed with.
    expected=$(awk '$6 > 0 { v = $2 } END { print v + 0 }' "$log")
    sent=$(awk '{ s += $6 } END { printf "%d", s }' "$log")
    total_sent=$((total_sent + sent))
    beyond=$((sent - size))
    verdict=$("$server" --verify "$label:$size" "$out/$label" --versions "$((newest > 0 ? newest : 1))")
    if [[ "$verdict" =~ ^[0-9]+$ ]]; then
        (( verdict == expected )) ||
            fail "$label: the file is version $verdict, but the last answer sent version $expected"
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
