#!/usr/bin/env bash
# Runs the Syncthing test in a process group of its own and ends the whole group with it, so no
# carrier outlives the test, whatever way it ends. Bounded: the test is stopped after $2 seconds.
set -u
test_program=$1
limit=${2:-600}
set -m
timeout -k 10 "$limit" "$test_program" "${@:3}" &
pid=$!
trap 'kill -TERM -- -$pid 2>/dev/null; sleep 2; kill -KILL -- -$pid 2>/dev/null' EXIT
wait $pid
