#!/usr/bin/env bash
# Checks which way the includes between the layers run.
#
#   check_layers.sh <top of the tree>
#
# The payload engine (qvx/) is shared by the driver and qvc: it includes
# nothing of the driver, only the operating-system layer (os/) and its own
# headers. The driver's platform-independent code (drivers/common/) reaches
# the kernel only through that layer: it includes nothing of the user-space
# kernel (platform/kernel, "ulk/...").
set -u
top=$1
failed=0

own_headers() {
    find "$@" -name '*.h' -printf '%f\n' 2>/dev/null | sort -u
}

# rule <folder> <why> <header name>...: no source under <folder> includes them
rule() {
    local dir=$1 why=$2
    shift 2
    local hits
    for h in "$@"; do
        hits=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]([^\">]*/)?$h[\">]" \
            "$top/$dir" --include='*.c' --include='*.h' --include='*.cpp' 2>/dev/null)
        if [ -n "$hits" ]; then
            echo "seams: $dir includes $h ($why):" >&2
            echo "$hits" >&2
            failed=1
        fi
    done
}

mapfile -t driver_headers < <(own_headers "$top/drivers")
rule qvx "the engine's host services come through struct qvx_host_ops" "${driver_headers[@]}"
rule drivers/common "reach the kernel through os/" 'ulk/[^">]*'
[ $failed -eq 0 ] && echo "seams: qvx/ includes nothing of drivers/, drivers/common/ nothing of platform/kernel"
exit $failed
