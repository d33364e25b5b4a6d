#!/usr/bin/env bash
# Brings up a one-node Slurm cluster of its own in WORK (munged, slurmctld and slurmd on
# loopback, free ports, a generated slurm.conf), submits a shot with tools/farm/submit-slurm.sh,
# waits until the job has left the queue and every one of FRAMES outputs is in OUTPUT_FOLDER,
# and stops the daemons, slurmd first and munged last. Exits 77 when this machine cannot start
# the daemons. Run it under `unshare --pid --fork --kill-child --mount-proc` so that no daemon
# outlives it, even when it is killed.
#
#   slurm-one-node.sh WORK OUTPUT_FOLDER FRAMES TASKS FIRST LAST INPUT OUTPUT [key options...]
set -euo pipefail
work=$1 outputs=$2 frames=$3
shift 3
here=$(cd "$(dirname "$0")/../.." && pwd)

skip() { echo "cannot start a Slurm cluster here: $*" >&2; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "not root (munged and slurmd run as root)"
for program in munged slurmctld slurmd sbatch sinfo squeue python3; do
  command -v "$program" > /dev/null || skip "no $program (tools/install-deps.sh installs it)"
done

# munged refuses a socket in a folder that others cannot traverse, or can write to.
cluster=$work/cluster
mkdir -p "$cluster"/state "$cluster"/spool
chmod 0711 "$work" "$cluster"
export SLURM_CONF=$cluster/slurm.conf

pids=()
stop() {
  kill -TERM "$1" 2> /dev/null || return 0
  for _ in $(seq 100); do kill -0 "$1" 2> /dev/null || break; sleep 0.1; done
  kill -KILL "$1" 2> /dev/null || true
  wait "$1" 2> /dev/null || true
}
# Stops the daemons after the first `keep`, each by its id, the last started first: slurmd,
# slurmctld, munged, in the order they depend on one another.
stop_daemons() {
  local keep=${1:-0} i
  for ((i = ${#pids[@]} - 1; i >= keep; i--)); do stop "${pids[i]}"; done
  pids=("${pids[@]:0:keep}")
}
fail() {
  echo "slurm-one-node: $*" >&2
  for log in "$cluster"/*.out "$cluster"/*.log "$work"/task-*.log; do
    [ -f "$log" ] && { echo "--- $log" >&2; tail -n 30 "$log" >&2; }
  done
  stop_daemons
  exit 1
}
trap stop_daemons EXIT

# Polls `test` every tenth of a second for at most `seconds`.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$what: not within $seconds s"
    sleep 0.1
  done
}

head -c 1024 /dev/urandom > "$cluster/munge.key"
chmod 0400 "$cluster/munge.key"
munged --foreground --key-file="$cluster/munge.key" --socket="$cluster/munge.socket" \
  --pid-file="$cluster/munged.pid" --log-file="$cluster/munged.log" \
  --seed-file="$cluster/munged.seed" > "$cluster/munged.out" 2>&1 &
pids+=($!)
wait_for 20 "munged's socket" test -S "$cluster/munge.socket"

# Starts slurmctld and slurmd on two ports that were free a moment before. Another program may
# take one in between; then a daemon ends at once, and the caller tries other ports.
start_slurm() {
  local ctld_port slurmd_port
  # Held apart while both are chosen.
  read -r ctld_port slurmd_port < <(python3 -c '
import socket
held = [socket.socket() for _ in range(2)]
for s in held: s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in held))')
  cat > "$SLURM_CONF" <<CONF
ClusterName=vesperine-test
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$cluster/munge.socket
CredType=cred/munge
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool
SlurmctldPidFile=$cluster/slurmctld.pid
SlurmdPidFile=$cluster/slurmd.pid
SlurmctldLogFile=$cluster/slurmctld.log
SlurmdLogFile=$cluster/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
MailProg=/bin/true
SchedulerType=sched/builtin
SchedulerParameters=batch_sched_delay=0
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
NodeName=localhost NodeHostname=localhost NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=shots Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONF
  slurmctld -D -c > "$cluster/slurmctld.out" 2>&1 &
  pids+=($!)
  slurmd -D -N localhost > "$cluster/slurmd.out" 2>&1 &
  pids+=($!)
}
node_idle() { [ "$(timeout 5 sinfo -h -N -o %t 2> /dev/null)" = idle ]; }
daemons_alive() {
  local pid
  for pid in "${pids[@]}"; do kill -0 "$pid" 2> /dev/null || return 1; done
}
started=
for attempt in 1 2 3; do
  start_slurm
  deadline=$((SECONDS + 60))
  until node_idle || ! daemons_alive || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
  if node_idle; then started=yes; break; fi
  daemons_alive || echo "attempt $attempt: a Slurm daemon ended as it started" >&2
  stop_daemons 1  # munged serves the next attempt
  rm -rf "$cluster"/state/*
done
[ -n "$started" ] || fail "the node did not come up idle"

job=$(cd "$work" && VESPERINE_FARM_LOG="$work/task-%a.log" timeout 20 \
  "$here/tools/farm/submit-slurm.sh" "$@") || fail "sbatch failed"
echo "job $job submitted"
# The cluster is this test's own: every job in its queue is this one's.
job_gone() { [ -z "$(timeout 5 squeue -h -o %i 2> /dev/null || echo busy)" ]; }
wait_for 240 "job $job to leave the queue" job_gone
made=$(find "$outputs" -maxdepth 1 -type f ! -name '.*' | wc -l)
[ "$made" -eq "$frames" ] || fail "$made of $frames outputs in $outputs"
grep -L '^task [0-9]* of' "$work"/task-*.log | grep . && fail "a task did not start"
# A task's slurmstepd still reports to slurmd after the job has left the queue; stopped before
# it is done, slurmd leaves it behind. In a PID namespace of its own the test sees only its
# own; elsewhere it may wait for another cluster's too, for ten seconds at the most.
steps_done() { ! pgrep -x slurmstepd > /dev/null; }
deadline=$((SECONDS + 10))
until steps_done || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
stop_daemons
echo "job $job keyed $frames frames"
