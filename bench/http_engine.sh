#!/usr/bin/env bash
# Benchmark of the segmented HTTP engine (zemlo-fetch) against aria2c, curl and axel.
#
#   bench/http_engine.sh
#
# Scenario 1, loopback: a 1 GiB file from nginx on 127.0.0.1.
# Scenario 2, latency and a per-connection limit: a 256 MiB file from nginx with
#   "limit_rate 20m", behind a proxy that adds 10 ms each way (a 20 ms round trip).
# Each tool runs three times per scenario; the table gives the medians of the wall time, the
# CPU time (user + system) and the peak resident set (/usr/bin/time -v), and checks the
# downloaded bytes once per tool. Everything runs on this machine, on 127.0.0.1 only.
#
# Settings (environment): BENCH_DIR (work folder, default a fresh folder in /dev/shm, so the
# disk does not take part), ZEMLO_FETCH (the program; default: built in build/bench),
# RUNS (default 3), SIZE1_MIB (default 1024), SIZE2_MIB (default 256).
# Needs: nginx, aria2c, axel, curl, python3, /usr/bin/time (apt-get install nginx-light aria2
# axel curl time). Not run by CI.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-3}
size1_mib=${SIZE1_MIB:-1024}
size2_mib=${SIZE2_MIB:-256}

for tool in nginx aria2c axel curl python3 /usr/bin/time sha256sum; do
    command -v "$tool" > /dev/null || {
        echo "http_engine.sh: $tool is missing (apt-get install nginx-light aria2 axel curl time)" >&2
        exit 1
    }
done

fetch=${ZEMLO_FETCH:-}
if [[ -z "$fetch" ]]; then
    build="$repo/build/bench"
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMLO_BUILD_UI=OFF \
        -DZEMLO_BUILD_TESTS=OFF > /dev/null
    cmake --build "$build" -j2 --target zemlo-fetch > /dev/null
    fetch="$build/app/zemlo-fetch"
fi

work=${BENCH_DIR:-$(mktemp -d /dev/shm/zemlo-http-bench.XXXXXX)}
mkdir -p "$work/www" "$work/out" "$work/nginx" "$work/times"
chmod 755 "$work" "$work/www"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    wait 2> /dev/null || true
    [[ -z "${BENCH_DIR:-}" ]] && rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

echo "preparing ${size1_mib} MiB and ${size2_mib} MiB files in $work" >&2
head -c $((size1_mib * 1048576)) /dev/urandom > "$work/www/big.bin"
head -c $((size2_mib * 1048576)) /dev/urandom > "$work/www/mid.bin"
chmod 644 "$work/www/"*.bin
sum_big=$(sha256sum < "$work/www/big.bin" | cut -d' ' -f1)
sum_mid=$(sha256sum < "$work/www/mid.bin" | cut -d' ' -f1)

port=$(free_port)
limited=$(free_port)
proxy=$(free_port)
sed -e "s|@PREFIX@|$work/nginx|g" -e "s|@ROOT@|$work/www|g" -e "s|@PORT@|$port|g" \
    -e "s|@LIMITED_PORT@|$limited|g" "$repo/bench/http_engine/nginx.conf.in" > "$work/nginx/nginx.conf"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)
python3 "$repo/bench/http_engine/latency_proxy.py" "$proxy" "$limited" 10 &
pids+=($!)
for p in "$port" "$proxy"; do
    for _ in $(seq 50); do
        curl -s -o /dev/null "http://127.0.0.1:$p/" 2> /dev/null && break
        sleep 0.1
    done
done

# run_tool SCENARIO TOOL URL SUM: RUNS timed runs of one tool; prints one table row.
run_tool() {
    local scenario=$1 tool=$2 url=$3 sum=$4
    local name=${url##*/} out="$work/out"
    local i
    for i in $(seq "$runs"); do
        rm -rf "$out" && mkdir -p "$out"
        local cmd
        case $tool in
            zemlo-fetch) cmd=("$fetch" "$url" -o "$out" -n 5) ;;
            aria2c) cmd=(aria2c -q -x5 -s5 -k1M --allow-overwrite=true -d "$out" -o "$name" "$url") ;;
            curl) cmd=(curl -s -o "$out/$name" "$url") ;;
            axel) cmd=(axel -q -n 5 -o "$out/$name" "$url") ;;
        esac
        sync
        /usr/bin/time -v -o "$work/times/$tool.$i" "${cmd[@]}" > /dev/null 2>&1 || {
            echo "http_engine.sh: $tool failed in scenario $scenario" >&2
            return 1
        }
        if [[ $i -eq 1 ]]; then
            local got
            got=$(sha256sum < "$out/$name" | cut -d' ' -f1)
            if [[ "$got" != "$sum" ]]; then
                echo "http_engine.sh: $tool wrote wrong bytes in scenario $scenario" >&2
                return 1
            fi
        fi
    done
    python3 - "$scenario" "$tool" "$runs" "$work/times/$tool" "$(stat -c %s "$out/$name")" << 'EOF'
import re, statistics, sys
scenario, tool, runs, prefix, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
walls, cpus, rss = [], [], []
for i in range(1, runs + 1):
    text = open(f"{prefix}.{i}").read()
    def field(label):
        return re.search(re.escape(label) + r":\s*(\S+)", text).group(1)
    clock = field("Elapsed (wall clock) time (h:mm:ss or m:ss)").split(":")
    wall = float(clock[-1]) + 60 * float(clock[-2]) + (3600 * float(clock[-3]) if len(clock) > 2 else 0)
    walls.append(wall)
    cpus.append(float(field("User time (seconds)")) + float(field("System time (seconds)")))
    rss.append(int(field("Maximum resident set size (kbytes)")) / 1024)
wall = statistics.median(walls)
print(f"{scenario}\t{tool}\t{wall:.2f}\t{size / 1048576 / wall:.0f}\t{statistics.median(cpus):.2f}\t{statistics.median(rss):.1f}")
EOF
}

results="$work/results.tsv"
: > "$results"
for tool in zemlo-fetch aria2c curl axel; do
    echo "scenario 1 (loopback, ${size1_mib} MiB): $tool" >&2
    run_tool 1 "$tool" "http://127.0.0.1:$port/big.bin" "$sum_big" >> "$results"
done
for tool in zemlo-fetch aria2c curl axel; do
    echo "scenario 2 (20 ms round trip, 20 MiB/s per request, ${size2_mib} MiB): $tool" >&2
    run_tool 2 "$tool" "http://127.0.0.1:$proxy/mid.bin" "$sum_mid" >> "$results"
done

python3 - "$results" << 'EOF'
import sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1]) if line.strip()]
print("| scenario | tool | wall s (median) | MiB/s | CPU s (user+sys) | peak RSS MiB |")
print("|---|---|---|---|---|---|")
by = {}
for scenario, tool, wall, speed, cpu, rss in rows:
    print(f"| {scenario} | {tool} | {wall} | {speed} | {cpu} | {rss} |")
    by[(scenario, tool)] = (float(wall), float(speed), float(cpu), float(rss))
def ratio(s, a, b):
    return by[(s, a)][1] / by[(s, b)][1]
z1, a1, c1 = by[("1", "zemlo-fetch")], by[("1", "aria2c")], by[("1", "curl")]
z2 = by[("2", "zemlo-fetch")]
checks = [
    ("scenario 1: throughput >= 1.5x aria2c", ratio("1", "zemlo-fetch", "aria2c"), 1.5),
    ("scenario 1: throughput >= 0.8x curl", ratio("1", "zemlo-fetch", "curl"), 0.8),
    ("scenario 1: CPU <= aria2c (aria2c/zemlo)", a1[2] / max(z1[2], 1e-9), 1.0),
    ("scenario 2: throughput >= aria2c", ratio("2", "zemlo-fetch", "aria2c"), 1.0),
    ("scenario 2: throughput >= 4.5x curl", ratio("2", "zemlo-fetch", "curl"), 4.5),
    ("peak RSS < 64 MiB (scenario 1)", 64 / z1[3], 1.0),
    ("peak RSS < 64 MiB (scenario 2)", 64 / z2[3], 1.0),
]
print()
print("| goal | measured ratio | met |")
print("|---|---|---|")
for name, value, goal in checks:
    print(f"| {name} | {value:.2f} | {'yes' if value >= goal else 'NO'} |")
EOF
