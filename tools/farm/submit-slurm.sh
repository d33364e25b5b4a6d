#!/usr/bin/env bash
# Sends a shot to Slurm as a job array of TASKS tasks, each keying one frame range with
# key-range.sh beside this script, and prints the job's id. Options for sbatch itself (a
# partition, a time limit) go in SBATCH_* variables or before the script's arguments as
# SBATCH_OPTIONS="--partition=render --time=1:00:00".
#
#   submit-slurm.sh TASKS FIRST LAST INPUT OUTPUT [vesperine key options...]
#
# Every task keys with --resume: submitting the same line again after a failed task keys only
# the frames that are not in place.
set -euo pipefail
if [ $# -lt 5 ]; then
  echo "usage: $0 TASKS FIRST LAST INPUT OUTPUT [vesperine key options...]" >&2
  exit 2
fi
tasks=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck disable=SC2086  # the options are words for sbatch
exec sbatch --parsable --array="0-$((tasks - 1))" ${SBATCH_OPTIONS:-} \
  --output="${VESPERINE_FARM_LOG:-vesperine-key-%A_%a.log}" "$here/key-range.sh" "$@"
