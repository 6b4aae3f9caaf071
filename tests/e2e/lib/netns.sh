# Private network namespace for whole-program tests (source this file).
#
#   varn_netns_reexec "$0" "$@"   re-runs the calling script inside a fresh network namespace,
#                                 once; returns at once when already inside. Needs root or
#                                 unprivileged user namespaces; when neither works it FAILS.
#   varn_netns_uplink IF ADDR/PREFIX GATEWAY MAC
#                                 gives the namespace an Ethernet uplink IF (a veth pair whose
#                                 peer stays in the namespace) with ADDR, a default route via
#                                 GATEWAY and a permanent neighbour entry, so GATEWAY's MAC is known
#                                 without any traffic.
# Loopback is up inside; servers started inside (the service emulator) are private to it.

varn_netns_reexec() {
  [[ "${VARN_NETNS_INNER:-}" == 1 ]] && return 0
  local opts=(--net)
  ((EUID == 0)) || opts+=(--map-root-user)
  local why
  if ! why=$(unshare "${opts[@]}" true 2>&1); then
    echo "FAIL: cannot create a network namespace with 'unshare ${opts[*]}': ${why:-unknown error}" >&2
    echo "      (run as root, or enable unprivileged user namespaces)" >&2
    exit 1
  fi
  VARN_NETNS_INNER=1 exec unshare "${opts[@]}" -- "$@"
}

varn_netns_uplink() {
  local ifname=$1 addr=$2 gateway=$3 mac=$4
  ip link set lo up &&
    ip link add "$ifname" type veth peer name "${ifname}p" &&
    ip link set "${ifname}p" up &&
    ip link set "$ifname" up &&
    ip addr add "$addr" dev "$ifname" &&
    ip route add default via "$gateway" dev "$ifname" &&
    ip neigh replace "$gateway" lladdr "$mac" dev "$ifname" nud permanent || {
    echo "FAIL: cannot set up the uplink $ifname in the network namespace" >&2
    return 1
  }
}
