# wait_for <tries> <command...>: runs the command every 0.1 s until it succeeds, at most that
# many times; fails when it never did.
wait_for() {
    local tries=$1
    shift
    for ((i = 0; i < tries; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
