"""The peer's side of the benchmark: python3-zeroconf registers a record on one instance and
another instance, already browsing, resolves it. Prints one JSON list of milliseconds.
Usage: zeroconf_register_to_resolved.py ROUNDS (run with /usr/bin/python3)."""

import json
import socket
import sys
import threading
import time

from zeroconf import ServiceBrowser, ServiceInfo, ServiceStateChange, Zeroconf

TYPE = "_pexil._tcp.local."
rounds = int(sys.argv[1])
resolved = {}
condition = threading.Condition()


def on_change(zeroconf, service_type, name, state_change):
    if state_change not in (ServiceStateChange.Added, ServiceStateChange.Updated):
        return
    info = zeroconf.get_service_info(service_type, name, timeout=3000)
    if info is not None and info.properties.get(b"id") is not None:
        with condition:
            resolved.setdefault(name, time.perf_counter())
            condition.notify_all()


publisher = Zeroconf()
browser_side = Zeroconf()
browser = ServiceBrowser(browser_side, TYPE, handlers=[on_change])
samples = []
for round_ in range(rounds):
    instance = "%012x" % (0xB0000000 + round_)
    name = instance + "." + TYPE
    info = ServiceInfo(TYPE, name, addresses=[socket.inet_aton("127.0.0.1")], port=40000 + round_,
                       properties={"id": instance, "nick": "bench", "chans": ""},
                       server=instance + ".local.")
    start = time.perf_counter()
    publisher.register_service(info)
    with condition:
        condition.wait_for(lambda: name in resolved, timeout=10)
    if name in resolved:
        samples.append((resolved[name] - start) * 1000.0)
    publisher.unregister_service(info)
browser.cancel()
publisher.close()
browser_side.close()
print(json.dumps(samples))
