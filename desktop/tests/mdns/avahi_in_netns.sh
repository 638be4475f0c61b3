#!/usr/bin/env bash
# Runs Debian's avahi-daemon inside the test's private network and mount namespace, with a
# temporary configuration, no D-Bus, and one static "_pexil._tcp" service. Avahi ignores
# loopback, so a veth pair carries its traffic. Usage: avahi_in_netns.sh WORKDIR
set -euo pipefail
work="$1"

# Everything below changes the namespace it runs in: refuse to run anywhere else.
if [ "${PEXIL_IN_NETNS:-}" != "1" ] || [ "$(findmnt -no PROPAGATION /)" != "private" ]; then
  echo "avahi_in_netns.sh: not inside a private network and mount namespace" >&2
  exit 2
fi
for interface in /sys/class/net/*; do
  case "$(basename "$interface")" in
    lo | pxt*) ;;
    *) echo "avahi_in_netns.sh: unexpected interface $(basename "$interface")" >&2; exit 2 ;;
  esac
done

ip link add pxtav0 type veth peer name pxtav1
ip link set pxtav0 multicast on up
ip link set pxtav1 multicast on up
ip addr add 10.78.0.1/24 dev pxtav0
ip addr add 10.78.0.2/24 dev pxtav1

mkdir -p "$work/services" "$work/run"
cat >"$work/avahi-daemon.conf" <<CONF
[server]
host-name=pxtavahi
use-ipv4=yes
use-ipv6=no
allow-interfaces=pxtav0
enable-dbus=no
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
[rlimits]
CONF
cat >"$work/services/pexil.service" <<'XML'
<?xml version="1.0" standalone='no'?>
<!DOCTYPE service-group SYSTEM "avahi-service.dtd">
<service-group>
  <name>5c6d7e8f9012</name>
  <service>
    <type>_pexil._tcp</type>
    <port>40999</port>
    <txt-record>id=5c6d7e8f9012</txt-record>
    <txt-record>nick=avahi</txt-record>
    <txt-record>chans=n_x</txt-record>
  </service>
</service-group>
XML
# The daemon's pid file and static services live at fixed paths: cover them with the test's
# own folders, visible only in this mount namespace.
if [ -d /run/avahi-daemon ]; then
  mount --bind "$work/run" /run/avahi-daemon
else
  mount -t tmpfs pxt-run /run
  mkdir -p /run/avahi-daemon
fi
mount --bind "$work/services" /etc/avahi/services
exec avahi-daemon --no-drop-root --no-chroot --no-proc-title --debug -f "$work/avahi-daemon.conf" \
  >"$work/avahi.log" 2>&1
