#!/usr/bin/env bash
# Benchmark of the segmented HTTP engine (zemlo-fetch) against aria2c, curl and axel.
#
#   bench/http_engine.sh
#
# Scenario 1, loopback: a 1 GiB file from nginx on 127.0.0.1.
# Scenario 2, latency and a per-connection limit: a 256 MiB file from nginx with
#   "limit_rate 20m", behind a proxy that adds 10 ms each way (a 20 ms round trip).
# Scenario 3, high latency: a 64 MiB file from the same rate-limited nginx behind a proxy that
#   adds 50 ms each way (a 100 ms round trip), so the round trips before the first byte count.
# Scenario 4, higher latency, slower connections: a 32 MiB file from nginx with
#   "limit_rate 10m", behind a proxy that adds 75 ms each way (a 150 ms round trip).
# Scenario 5, HTTPS on loopback: the 1 GiB file from nginx over TLS (TLS 1.3), with a
#   certificate for 127.0.0.1 issued by a throwaway CA that the script creates (openssl) and
#   trusts for the run only: the script runs in a mount namespace of its own in which the
#   system's CA bundle is replaced by a copy that adds the CA, so every tool verifies the
#   certificate as it would any other (no --insecure, no option naming the CA). Needs root or
#   unprivileged user namespaces (unshare). axel does not take part: it rejects the name of
#   the certificate.
# Scenario 6, resume: a 64 MiB file from nginx with "limit_rate 1m" (5 connections at 1 MiB/s
#   each); zemlo-fetch and aria2c are stopped once their connections received 70 % of the file
#   (ss), once by SIGINT (a clean stop) and once by SIGKILL (a crash), and then run again in
#   the same folder until the file is complete. The table gives, from nginx's access log, the
#   body bytes sent to the stopped run and to the rerun, as shares of the file: the rerun's share
#   is what the resume fetched (more than the missing 30 % is fetched again). One run per tool
#   and stop.
# Scenario 7, loopback with the file's digest: the 1 GiB file of scenario 1 from an nginx port
#   that also states its SHA-256 in Repr-Digest, so zemlo-fetch checks every file it finishes;
#   set beside scenario 1, it gives what the check costs (the peers ignore the field).
# Each tool runs three times per scenario, the tools taking turns run by run (so a change in
# the machine's load falls on all of them); the table gives the medians of the wall time, the
# time until the first byte of the file was on the disk, the CPU time (user + system) and the
# peak resident set (/usr/bin/time -v), and the bytes each tool wrote are checked once.
# Everything runs on this machine, on 127.0.0.1 only. aria2c, axel and nginx are peers of the
# benchmark only; the program does not use them.
#
# Settings (environment): BENCH_DIR (work folder, default a fresh folder in /dev/shm, so the
# disk does not take part; give a folder on a disk to include it), ZEMLO_FETCH (the program;
# default: built in build/bench), RUNS (default 3), SIZE1_MIB (default 1024), SIZE2_MIB
# (default 256), SIZE3_MIB (default 64), SIZE4_MIB (default 32), SIZE6_MIB (default 64),
# SCENARIOS (default "1 2 3 4 5 6 7").
# Needs: nginx, aria2c, axel, curl, openssl, unshare, python3, /usr/bin/time, ss (apt-get install
# nginx-light aria2 axel curl openssl util-linux time iproute2). Not run by CI.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-3}
size1_mib=${SIZE1_MIB:-1024}
size2_mib=${SIZE2_MIB:-256}
size3_mib=${SIZE3_MIB:-64}
size4_mib=${SIZE4_MIB:-32}
size6_mib=${SIZE6_MIB:-64}
scenarios=${SCENARIOS:-1 2 3 4 5 6 7}
tools=(zemlo-fetch aria2c curl axel)

for tool in nginx aria2c axel curl openssl unshare mount python3 /usr/bin/time sha256sum ss; do
    command -v "$tool" > /dev/null || {
        echo "http_engine.sh: $tool is missing (apt-get install nginx-light aria2 axel curl" \
            "openssl util-linux time iproute2)" >&2
        exit 1
    }
done

# The HTTPS scenario trusts its CA in a mount namespace of its own: the script runs again
# inside one (its mounts vanish with it).
system_bundle=/etc/ssl/certs/ca-certificates.crt
if [[ " $scenarios " == *" 5 "* && -z "${ZEMLO_BENCH_NAMESPACE:-}" ]]; then
    isolate=(unshare --mount --propagation private)
    [[ $(id -u) -ne 0 ]] && isolate=(unshare --user --map-root-user --mount --propagation private)
    exec "${isolate[@]}" env ZEMLO_BENCH_NAMESPACE=1 bash "$0" "$@"
fi

fetch=${ZEMLO_FETCH:-}
if [[ -z "$fetch" ]]; then
    build="$repo/build/bench"
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMLO_BUILD_UI=OFF \
        -DZEMLO_BUILD_TESTS=OFF > /dev/null
    cmake --build "$build" -j2 --target zemlo-fetch > /dev/null
    fetch="$build/app/zemlo-fetch"
fi

work=${BENCH_DIR:-$(mktemp -d /dev/shm/zemlo-http-bench.XXXXXX)}
mkdir -p "$work/www" "$work/out" "$work/nginx" "$work/times" "$work/tls"
chmod 755 "$work" "$work/www"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    wait 2> /dev/null || true
    if [[ -z "${BENCH_DIR:-}" ]]; then rm -rf "$work"; else rm -rf "$work/www" "$work/out"; fi
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# prepare FILE MIB SCENARIO...: FILE of MIB random MiB, when one of the scenarios runs; prints
# its SHA-256.
prepare() {
    local file=$1 mib=$2 scenario
    shift 2
    for scenario in "$@"; do
        if [[ " $scenarios " == *" $scenario "* ]]; then
            echo "preparing $file, $mib MiB, in $work" >&2
            head -c $((mib * 1048576)) /dev/urandom > "$work/www/$file"
            chmod 644 "$work/www/$file"
            sha256sum < "$work/www/$file" | cut -d' ' -f1
            return
        fi
    done
}
sum_big=$(prepare big.bin "$size1_mib" 1 5 7)
# Repr-Digest's byte sequence: the SHA-256 in Base64.
digest_big=""
if [[ -n "$sum_big" ]]; then
    digest_big=$(printf '%s' "$sum_big" | xxd -r -p | base64 -w0)
fi
sum_mid=$(prepare mid.bin "$size2_mib" 2)
sum_small=$(prepare small.bin "$size3_mib" 3)
sum_far=$(prepare far.bin "$size4_mib" 4)
sum_resume=$(prepare resume.bin "$size6_mib" 6)

# The throwaway CA and the server's certificate for 127.0.0.1 (P-256 keys, two days).
tls=$work/tls
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=zemlo benchmark CA" -keyout "$tls/ca.key" -out "$tls/ca.crt" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2> /dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$tls/server.key" -out "$tls/server.csr" 2> /dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    > "$tls/server.ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" -CAcreateserial \
    -days 2 -extfile "$tls/server.ext" -out "$tls/server.crt" 2> /dev/null
if [[ -n "${ZEMLO_BENCH_NAMESPACE:-}" ]]; then
    cp "$system_bundle" "$tls/system.crt"
    cat "$system_bundle" "$tls/ca.crt" > "$tls/bundle.crt"
    mount --bind "$tls/bundle.crt" "$system_bundle"
fi

port=$(free_port)
limited=$(free_port)
proxy=$(free_port)
far_proxy=$(free_port)
slow=$(free_port)
farther_proxy=$(free_port)
tls_port=$(free_port)
resume_port=$(free_port)
digest_port=$(free_port)
sed -e "s|@DIGEST_PORT@|$digest_port|g" -e "s|@BIG_DIGEST@|$digest_big|g" \
    -e "s|@RESUME_PORT@|$resume_port|g" -e "s|@PREFIX@|$work/nginx|g" -e "s|@ROOT@|$work/www|g" -e "s|@PORT@|$port|g" \
    -e "s|@LIMITED_PORT@|$limited|g" -e "s|@SLOW_PORT@|$slow|g" -e "s|@TLS_PORT@|$tls_port|g" \
    -e "s|@TLS_DIR@|$tls|g" "$repo/bench/http_engine/nginx.conf.in" > "$work/nginx/nginx.conf"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2> "$work/nginx/stderr.log" &
pids+=($!)
python3 "$repo/bench/http_engine/latency_proxy.py" "$proxy" "$limited" 10 2> "$work/proxy.log" &
pids+=($!)
python3 "$repo/bench/http_engine/latency_proxy.py" "$far_proxy" "$limited" 50 2> "$work/far_proxy.log" &
pids+=($!)
python3 "$repo/bench/http_engine/latency_proxy.py" "$farther_proxy" "$slow" 75 \
    2> "$work/farther_proxy.log" &
pids+=($!)
for p in "$port" "$proxy" "$far_proxy" "$farther_proxy" "$resume_port" "$digest_port"; do
    for _ in $(seq 50); do
        curl -s -o /dev/null "http://127.0.0.1:$p/" 2> /dev/null && break
        sleep 0.1
    done
done
if [[ " $scenarios " == *" 5 "* ]]; then
    # The certificate is trusted through the CA only: with the system's own bundle the check
    # fails, with the bundle of the run it passes.
    if curl -s -o /dev/null --cacert "$tls/system.crt" "https://127.0.0.1:$tls_port/" ||
        ! curl -s -o /dev/null "https://127.0.0.1:$tls_port/"; then
        echo "http_engine.sh: the HTTPS server's certificate is not checked as expected" >&2
        exit 1
    fi
fi

# run_once SCENARIO TOOL URL SUM RUN: one timed run of one tool; the first run of each tool
# also checks the bytes it wrote.
run_once() {
    local scenario=$1 tool=$2 url=$3 sum=$4 run=$5
    local name=${url##*/} out="$work/out"
    rm -rf "$out" && mkdir -p "$out"
    local cmd
    case $tool in
        zemlo-fetch) cmd=("$fetch" "$url" -o "$out" -n 5) ;;
        aria2c) cmd=(aria2c -q -x5 -s5 -k1M --allow-overwrite=true -d "$out" -o "$name" "$url") ;;
        curl) cmd=(curl -s -o "$out/$name" "$url") ;;
        axel) cmd=(axel -q -n 5 -o "$out/$name" "$url") ;;
    esac
    sync
    local prefix
    prefix=$(head -c 16 "$work/www/$name" | od -An -tx1 | tr -d ' \n')
    python3 "$repo/bench/http_engine/first_byte.py" "$out" "$prefix" \
        "$work/times/$scenario.$tool.$run.first" \
        /usr/bin/time -v -o "$work/times/$scenario.$tool.$run" "${cmd[@]}" > /dev/null 2>&1 || {
        echo "http_engine.sh: $tool failed in scenario $scenario" >&2
        exit 1
    }
    stat -c %s "$out/$name" > "$work/times/$scenario.$tool.size"
    if [[ $run -eq 1 ]]; then
        local got
        got=$(sha256sum < "$out/$name" | cut -d' ' -f1)
        if [[ "$got" != "$sum" ]]; then
            echo "http_engine.sh: $tool wrote wrong bytes in scenario $scenario" >&2
            exit 1
        fi
    fi
    rm -rf "$out"
}

run_scenario() {
    local scenario=$1 url=$2 sum=$3 label=$4
    local run tool
    local taking=("${tools[@]}")
    # axel fails to verify the name of a certificate for 127.0.0.1 (and for localhost): it
    # sits out the HTTPS scenario rather than run without verification.
    [[ $scenario -eq 5 ]] && taking=(zemlo-fetch aria2c curl)
    for run in $(seq "$runs"); do
        for tool in "${taking[@]}"; do
            echo "scenario $scenario ($label), run $run: $tool" >&2
            run_once "$scenario" "$tool" "$url" "$sum" "$run"
        done
    done
}

# count_received: sets `received` to the bytes received so far on connections to the resume
# server (one tool runs at a time), from the connections' counters (ss), each connection's last
# count kept after it closed. Both tools write through buffers of their own (aria2c keeps up to
# 16 MiB in memory), so the bytes on the disk would say less. reset_received starts anew.
reset_received() {
    declare -gA last_count=()
    closed_count=0
    received=0
}
count_received() {
    local local_port bytes
    while read -r local_port bytes; do
        # A smaller count on a local port seen before: a new connection on that port.
        (( bytes < ${last_count[$local_port]:-0} )) &&
            closed_count=$((closed_count + last_count[$local_port]))
        last_count[$local_port]=$bytes
    done < <(ss -tinH state established "( dport = :$resume_port )" |
        awk '$3 ~ /^127\.0\.0\.1:/ { split($3, a, ":"); port = a[2] }
             { for (i = 1; i <= NF; ++i) if ($i ~ /^bytes_received:/) { split($i, f, ":"); print port, f[2] } }')
    received=$closed_count
    for local_port in "${!last_count[@]}"; do received=$((received + last_count[$local_port])); done
}

# sent_to RUN: the body bytes nginx sent to the requests of the run tagged RUN.
sent_to() {
    awk -v tag="run=$1" '{ split($1, q, "?") } q[2] == tag { s += $3 } END { printf "%d", s }' \
        "$work/nginx/resume.log"
}

# resume_once TOOL SIGNAL: a download of resume.bin stopped by SIGNAL (INT or KILL) once its
# connections received 70 % of the file, then run again to the end; writes "BEFORE FETCHED"
# (the body bytes nginx sent to the stopped run and to the rerun) to times/resume.TOOL.SIGNAL.
resume_once() {
    local tool=$1 sig=$2 name=resume.bin out="$work/out"
    local size=$((size6_mib * 1048576)) url="http://127.0.0.1:$resume_port/resume.bin"
    rm -rf "$out" && mkdir -p "$out"
    local cmd=()
    resume_command() {
        case $tool in
            zemlo-fetch) cmd=("$fetch" "$url?run=$1" -o "$out" -n 5) ;;
            aria2c) cmd=(aria2c -q -x5 -s5 -k1M --allow-overwrite=true -d "$out" -o "$name" "$url?run=$1") ;;
        esac
    }
    resume_command "first-$tool-$sig"
    "${cmd[@]}" > /dev/null 2>&1 &
    local pid=$!
    reset_received
    while kill -0 "$pid" 2> /dev/null; do
        count_received
        (( received * 10 >= size * 7 )) && break
        sleep 0.05
    done
    kill "-$sig" "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null || true
    # nginx logs a request when it ends: give it a moment to notice the closed connections.
    sleep 1
    resume_command "again-$tool-$sig"
    "${cmd[@]}" > /dev/null 2>&1 || {
        echo "http_engine.sh: $tool failed to resume after SIG$sig" >&2
        exit 1
    }
    if [[ $(sha256sum < "$out/$name" | cut -d' ' -f1) != "$sum_resume" ]]; then
        echo "http_engine.sh: $tool wrote wrong bytes when it resumed after SIG$sig" >&2
        exit 1
    fi
    sleep 1
    echo "$(sent_to "first-$tool-$sig") $(sent_to "again-$tool-$sig")" > "$work/times/resume.$tool.$sig"
    rm -rf "$out"
}

resume_table() {
    local size=$((size6_mib * 1048576)) tool sig before fetched
    echo
    echo "Resume after a stop at about 70 % (${size6_mib} MiB, 5 connections at 1 MiB/s each):"
    printf '%-12s %-8s %20s %22s\n' tool stop "sent before the stop" "fetched by the rerun"
    for sig in INT KILL; do
        for tool in zemlo-fetch aria2c; do
            read -r before fetched < "$work/times/resume.$tool.$sig"
            printf '%-12s %-8s %11.1f MB (%3d %%) %13.1f MB (%3d %%)\n' "$tool" "SIG$sig" \
                "$(awk -v b="$before" 'BEGIN { print b / 1e6 }')" $((before * 100 / size)) \
                "$(awk -v b="$fetched" 'BEGIN { print b / 1e6 }')" $((fetched * 100 / size))
        done
    done
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
for scenario in $scenarios; do
    case $scenario in
        1) run_scenario 1 "http://127.0.0.1:$port/big.bin" "$sum_big" "loopback, ${size1_mib} MiB" ;;
        2) run_scenario 2 "http://127.0.0.1:$proxy/mid.bin" "$sum_mid" \
            "20 ms round trip, 20 MiB/s per request, ${size2_mib} MiB" ;;
        3) run_scenario 3 "http://127.0.0.1:$far_proxy/small.bin" "$sum_small" \
            "100 ms round trip, 20 MiB/s per request, ${size3_mib} MiB" ;;
        4) run_scenario 4 "http://127.0.0.1:$farther_proxy/far.bin" "$sum_far" \
            "150 ms round trip, 10 MiB/s per request, ${size4_mib} MiB" ;;
        5) run_scenario 5 "https://127.0.0.1:$tls_port/big.bin" "$sum_big" \
            "HTTPS loopback, ${size1_mib} MiB" ;;
        7) run_scenario 7 "http://127.0.0.1:$digest_port/big.bin" "$sum_big" \
            "loopback with Repr-Digest, ${size1_mib} MiB" ;;
        6)
            for sig in INT KILL; do
                for tool in zemlo-fetch aria2c; do
                    echo "scenario 6 (resume, ${size6_mib} MiB): $tool stopped by SIG$sig" >&2
                    resume_once "$tool" "$sig"
                done
            done
            ;;
    esac
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

timed=()
for scenario in $scenarios; do [[ $scenario == 6 ]] || timed+=("$scenario"); done
if [[ ${#timed[@]} -gt 0 ]]; then
    python3 "$repo/bench/http_engine/summary.py" "$work/times" "$runs" "${timed[@]}"
fi
if [[ " $scenarios " == *" 6 "* ]]; then resume_table; fi
