#!/usr/bin/env bash
# A throw-away one-node Slurm cluster on this machine, for tests and for trying tools/slurm/submit.sh.
#
#   local_cluster.sh start DIR   installs slurm-wlm and munge when missing (root only), writes a munge key
#                                and a one-node slurm.conf into DIR, starts munged, slurmctld and slurmd
#                                in the background and waits until the node is idle. Prints the line
#                                "SLURM_CONF=DIR/slurm.conf"; export it before calling sbatch, squeue etc.
#   local_cluster.sh stop DIR    cancels the cluster's jobs and stops the three daemons by the process ids
#                                that start recorded. DIR (configuration, state, logs) is left in place.
#
# Everything the cluster writes stays in DIR: keys, sockets, state, spool, logs and pid files. Nothing in
# /etc is changed and no service manager is used; the ports are picked free at start, so several clusters
# (parallel tests) can run side by side. Exit status of start: 0 running, 77 cannot run here (not root,
# packages cannot be installed; the reason is printed), 1 failed to come up (the daemons' log tails are
# printed and whatever was started is stopped again).
set -euo pipefail

readonly PACKAGES=(slurm-wlm munge)
readonly START_TIMEOUT=${KESH_SLURM_START_TIMEOUT:-60} # seconds until the node must be idle
readonly STOP_TIMEOUT=10                                # seconds a daemon gets to exit on SIGTERM

usage() {
    echo "usage: $0 start|stop DIR" >&2
    exit 2
}

say() { echo "local_cluster: $*" >&2; }

# --- packages -----------------------------------------------------------------------------------------

have_packages() {
    local p
    for p in "${PACKAGES[@]}" slurmctld slurmd slurm-client; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || return 1
    done
}

# Installs the packages without letting their maintainer scripts start system-wide daemons: on a machine
# without a policy-rc.d one that refuses every start is put in place for the install and removed after.
install_packages() {
    local policy=/usr/sbin/policy-rc.d added=0 status=0
    # Another apt run (a parallel set-up) may hold the lock for a while: wait for it.
    local apt=(apt-get -o DPkg::Lock::Timeout=120 -y -qq)
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' >"$policy"
        chmod 755 "$policy"
        added=1
    fi
    export DEBIAN_FRONTEND=noninteractive
    {
        "${apt[@]}" install --no-install-recommends "${PACKAGES[@]}" ||
            { "${apt[@]}" update && "${apt[@]}" install --no-install-recommends "${PACKAGES[@]}"; }
    } >"$1" 2>&1 || status=$?
    if [ "$added" = 1 ]; then rm -f "$policy"; fi
    return "$status"
}

# --- processes ----------------------------------------------------------------------------------------

# True when PID is alive and is the daemon NAME started with this cluster's files (guards against a
# recycled process id).
is_ours() {
    local pid=$1 name=$2 dir=$3 cmd
    [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] || return 1
    cmd=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || return 1
    case "$cmd" in
    *"$name"*"$dir"*) return 0 ;;
    *) return 1 ;;
    esac
}

stop_daemon() {
    local name=$1 dir=$2 pidfile="$2/pids/$1" pid i
    [ -f "$pidfile" ] || return 0
    pid=$(cat "$pidfile")
    if is_ours "$pid" "$name" "$dir"; then
        kill -TERM "$pid" 2>/dev/null || true
        for ((i = 0; i < STOP_TIMEOUT * 10; i++)); do
            is_ours "$pid" "$name" "$dir" || break
            sleep 0.1
        done
        if is_ours "$pid" "$name" "$dir"; then
            say "$name ($pid) did not stop on SIGTERM within ${STOP_TIMEOUT} s; killing it"
            kill -KILL "$pid" 2>/dev/null || true
        fi
    fi
    rm -f "$pidfile"
}

# Cancels every job of the cluster and waits (a little) until their processes are gone, so that no job
# step outlives slurmd.
cancel_jobs() {
    local dir=$1 ids i
    is_ours "$(cat "$dir/pids/slurmctld" 2>/dev/null)" slurmctld "$dir" || return 0
    export SLURM_CONF="$dir/slurm.conf"
    ids=$(squeue -h -o %A 2>/dev/null) || return 0
    [ -n "$ids" ] || return 0
    # shellcheck disable=SC2086
    scancel $ids 2>/dev/null || true
    for ((i = 0; i < STOP_TIMEOUT * 10; i++)); do
        [ -z "$(squeue -h -t RUNNING,COMPLETING -o %A 2>/dev/null)" ] && return 0
        sleep 0.1
    done
    say "jobs still running after scancel: $(squeue -h -o %A 2>/dev/null | tr '\n' ' ')"
}

stop_cluster() {
    local dir=$1
    cancel_jobs "$dir"
    stop_daemon slurmd "$dir"
    stop_daemon slurmctld "$dir"
    stop_daemon munged "$dir"
}

# --- start --------------------------------------------------------------------------------------------

# A TCP port in 20000-32767 (below Linux's default ephemeral range) that nothing listens on, other than $1.
free_port() {
    local used="" port tries hex
    for hex in $(awk 'NR > 1 && $4 == "0A" { n = split($2, a, ":"); print a[n] }' \
        /proc/net/tcp /proc/net/tcp6 2>/dev/null); do
        used+="$((16#$hex))"$'\n'
    done
    for ((tries = 0; tries < 200; tries++)); do
        port=$((20000 + RANDOM % 12768))
        if ! grep -qx "$port" <<<"$used" && [ "$port" != "${1:-}" ]; then
            echo "$port"
            return 0
        fi
    done
    return 1
}

write_config() {
    local dir=$1 host=$2 cpus=$3 ctld_port=$4 slurmd_port=$5
    cat >"$dir/slurm.conf" <<EOF
# One-node test cluster written by tools/slurm/local_cluster.sh; every path lies in this directory.
ClusterName=kesh
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
PlugStackConfig=$dir/plugstack.conf
# No cgroups, no systemd: processes are tracked through /proc, tasks are not bound.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
SchedulerParameters=batch_sched_delay=0
ReturnToService=2
# Take the node as configured here, whatever the hardware count says.
SlurmdParameters=config_overrides
KillWait=5
MailProg=/bin/true
MinJobAge=600
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
    : >"$dir/plugstack.conf"
}

log_tails() {
    local f
    for f in "$1"/log/*; do
        [ -f "$f" ] || continue
        say "--- last lines of $f"
        tail -n 15 "$f" >&2
    done
}

# Starts slurmctld and slurmd with DIR/slurm.conf and waits until the node is idle; on failure returns 1
# with the reason in $why.
launch_slurm() {
    local dir=$1 host=$2 i d state=
    slurmctld -D -f "$SLURM_CONF" </dev/null >>"$dir/log/slurmctld.out" 2>&1 &
    echo $! >"$dir/pids/slurmctld"
    slurmd -D -f "$SLURM_CONF" -N "$host" </dev/null >>"$dir/log/slurmd.out" 2>&1 &
    echo $! >"$dir/pids/slurmd"
    for ((i = 0; i < START_TIMEOUT * 10; i++)); do
        state=$(sinfo -h -N -o %T 2>/dev/null || true)
        [ "$state" = idle ] && return 0
        for d in munged slurmctld slurmd; do
            if ! is_ours "$(cat "$dir/pids/$d")" "$d" "$dir"; then
                why="$d exited during start-up"
                return 1
            fi
        done
        sleep 0.1
    done
    why="node not idle after ${START_TIMEOUT} s (state: '${state:-no answer}')"
    return 1
}

# Reports why start-up failed with the daemons' log tails, stops what was started and exits 1.
start_failed() {
    say "start failed: $2"
    log_tails "$1"
    stop_cluster "$1"
    exit 1
}

start_cluster() {
    local dir=$1 host cpus ctld_port slurmd_port attempt i t0
    t0=$(date +%s.%N)
    if [ "$(id -u)" -ne 0 ]; then
        say "SKIP: needs root (to install slurm-wlm and munge and to run slurmd)"
        exit 77
    fi
    if ! have_packages; then
        say "installing ${PACKAGES[*]} (apt-get, without recommends)"
        if ! install_packages "${TMPDIR:-/tmp}/kesh-slurm-apt.$$.log"; then
            say "SKIP: installing ${PACKAGES[*]} failed:"
            tail -n 5 "${TMPDIR:-/tmp}/kesh-slurm-apt.$$.log" >&2 || true
            rm -f "${TMPDIR:-/tmp}/kesh-slurm-apt.$$.log"
            exit 77
        fi
        rm -f "${TMPDIR:-/tmp}/kesh-slurm-apt.$$.log"
        say "installed in $(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"
    fi

    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd -P)
    if [ -e "$dir/pids/slurmctld" ] && is_ours "$(cat "$dir/pids/slurmctld")" slurmctld "$dir"; then
        say "a cluster is already running in $dir"
        exit 1
    fi
    # The munge socket path must fit a Unix socket address (108 bytes).
    if [ ${#dir} -gt 80 ]; then
        say "directory name too long for the munge socket (${#dir} > 80 characters): $dir"
        exit 1
    fi
    mkdir -p "$dir"/{munge,state,spool,log,run,pids}
    # munged refuses keys and sockets in directories that others may write to.
    chmod 755 "$dir/munge"
    dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
    chmod 400 "$dir/munge/munge.key"

    munged --foreground --force --socket="$dir/munge/munge.socket" --key-file="$dir/munge/munge.key" \
        --pid-file="$dir/run/munged.pid" --log-file="$dir/log/munged.log" \
        --seed-file="$dir/munge/munged.seed" </dev/null >>"$dir/log/munged.out" 2>&1 &
    echo $! >"$dir/pids/munged"
    for ((i = 0; i < 100; i++)); do
        [ -S "$dir/munge/munge.socket" ] && break
        sleep 0.05
    done
    munge -n -S "$dir/munge/munge.socket" 2>/dev/null | unmunge -S "$dir/munge/munge.socket" >/dev/null 2>&1 ||
        start_failed "$dir" "munged does not answer on $dir/munge/munge.socket"

    host=$(hostname -s)
    cpus=$(nproc)
    export SLURM_CONF="$dir/slurm.conf"
    # A port found free may be taken before slurmctld or slurmd binds it (another cluster starting at the
    # same time): then start both again on other ports.
    for ((attempt = 1; ; attempt++)); do
        ctld_port=$(free_port)
        slurmd_port=$(free_port "$ctld_port")
        write_config "$dir" "$host" "$cpus" "$ctld_port" "$slurmd_port"
        : >"$dir/log/slurmctld.log"
        : >"$dir/log/slurmd.log"
        launch_slurm "$dir" "$host" && break
        if [ "$attempt" -lt 3 ] && grep -qs "Address already in use" "$dir"/log/slurm*.log; then
            say "port $ctld_port or $slurmd_port taken meanwhile; starting again on others"
            stop_daemon slurmd "$dir"
            stop_daemon slurmctld "$dir"
            continue
        fi
        start_failed "$dir" "$why"
    done
    say "up in $(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s" \
        "(node $host, $cpus CPUs, ports $ctld_port/$slurmd_port)"
    echo "SLURM_CONF=$SLURM_CONF"
}

[ $# -eq 2 ] || usage
case "$1" in
start) start_cluster "$2" ;;
stop)
    [ -d "$2" ] || exit 0
    t0=$(date +%s.%N)
    dir=$(cd "$2" && pwd -P)
    stop_cluster "$dir"
    say "stopped in $(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"
    ;;
*) usage ;;
esac
