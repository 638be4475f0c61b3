"""The peer's side of the benchmark: python3-zeroconf registers a record on one instance and
another instance, already browsing, resolves it. One round per line on standard input:
"probe INSTANCE" registers after zeroconf's probing for the name (its default), "skip
INSTANCE" registers with the probing skipped (its cooperating-responders setting). Each round
answers one line: the milliseconds from register to resolved, or "none".
Usage: zeroconf_register_to_resolved.py (run with /usr/bin/python3)."""

import socket
import sys
import threading
import time

from zeroconf import ServiceBrowser, ServiceInfo, ServiceStateChange, Zeroconf

# A type of its own: the other side's records never make either side resolve or answer
# during the other's turn.
TYPE = "_pexil-zc._tcp.local."
# How long one round waits for its name to resolve.
ROUND_LIMIT_S = 10
resolved = {}
expected = set()
condition = threading.Condition()


def on_change(zeroconf, service_type, name, state_change):
    if state_change not in (ServiceStateChange.Added, ServiceStateChange.Updated):
        return
    with condition:
        if name not in expected or name in resolved:
            return  # only this round's name is looked up, once
    info = zeroconf.get_service_info(service_type, name, timeout=3000)
    if info is not None and info.properties.get(b"id") is not None:
        with condition:
            resolved.setdefault(name, time.perf_counter())
            condition.notify_all()


def one_round(publisher, mode, instance):
    name = instance + "." + TYPE
    info = ServiceInfo(TYPE, name, addresses=[socket.inet_aton("127.0.0.1")], port=40000,
                       properties={"id": instance, "nick": "bench", "chans": ""},
                       server=instance + ".local.")
    with condition:
        expected.add(name)
    start = time.perf_counter()
    publisher.register_service(info, cooperating_responders=(mode == "skip"))
    with condition:
        condition.wait_for(lambda: name in resolved, timeout=ROUND_LIMIT_S)
        sample = (resolved[name] - start) * 1000.0 if name in resolved else None
    publisher.unregister_service(info)
    return sample


publisher = Zeroconf()
browser_side = Zeroconf()
browser = ServiceBrowser(browser_side, TYPE, handlers=[on_change])
for line in sys.stdin:
    mode, instance = line.split()
    sample = one_round(publisher, mode, instance)
    print("none" if sample is None else "%.6f" % sample, flush=True)
browser.cancel()
publisher.close()
browser_side.close()
