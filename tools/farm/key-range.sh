#!/usr/bin/env bash
# One task of a shot split over a farm: keys the TASK-th of TASKS frame ranges of the frames
# FIRST to LAST, with --resume, so that a task run again after a failure or a preemption keys
# only the frames it has not put in place. Any scheduler that runs a command per task can run
# it; under Slurm, submit-slurm.sh sends it as a job array.
#
#   key-range.sh FIRST LAST INPUT OUTPUT [vesperine key options...]
#
# The task comes from VESPERINE_TASK (0 to VESPERINE_TASKS - 1) and VESPERINE_TASKS, or else
# from Slurm's SLURM_ARRAY_TASK_ID, SLURM_ARRAY_TASK_MIN and SLURM_ARRAY_TASK_COUNT.
# VESPERINE names the command when it is not `vesperine` on the PATH.
#SBATCH --job-name=vesperine-key
set -euo pipefail

if [ $# -lt 4 ]; then
  echo "usage: $0 FIRST LAST INPUT OUTPUT [vesperine key options...]" >&2
  exit 2
fi
first=$1 last=$2 input=$3 output=$4
shift 4
task=${VESPERINE_TASK:-$(( ${SLURM_ARRAY_TASK_ID:?no VESPERINE_TASK and no Slurm array task} - ${SLURM_ARRAY_TASK_MIN:-0} ))}
tasks=${VESPERINE_TASKS:-${SLURM_ARRAY_TASK_COUNT:?no VESPERINE_TASKS and no Slurm array}}
for n in "$first" "$last" "$task" "$tasks"; do
  [[ $n =~ ^[0-9]+$ ]] || { echo "$0: $n: not a whole number" >&2; exit 2; }
done
if [ "$last" -lt "$first" ] || [ "$task" -ge "$tasks" ]; then
  echo "$0: no task $task of $tasks over frames $first to $last" >&2
  exit 2
fi

# The frames in ranges of one size, the first ranges one frame longer where they do not divide.
frames=$((last - first + 1))
size=$((frames / tasks)) longer=$((frames % tasks))
from=$((first + task * size + (task < longer ? task : longer)))
to=$((from + size - 1 + (task < longer ? 1 : 0)))
if [ "$to" -lt "$from" ]; then
  echo "task $task of $tasks: no frames left for it (only $frames in the shot)"
  exit 0
fi
echo "task $task of $tasks: frames $from-$to"
exec "${VESPERINE:-vesperine}" key "$input" "$output" --frames "$from-$to" --resume "$@"
