"""A multicast DNS peer built on python3-zeroconf, driven line by line over stdin.

Commands (one per line, arguments separated by tabs):
  browse <type>                       report every resolution and removal of <type>
  register <type> <instance> <port> <key=value>...   publish a record for 127.0.0.1
  unregister                          withdraw the record published last
Every report is one JSON object per line on stdout. The peer ends when stdin closes.
"""

import json
import socket
import sys
import threading

from zeroconf import ServiceBrowser, ServiceInfo, ServiceStateChange, Zeroconf

lock = threading.Lock()


def report(**fields):
    with lock:
        sys.stdout.write(json.dumps(fields, ensure_ascii=False) + "\n")
        sys.stdout.flush()


def on_change(zeroconf, service_type, name, state_change):
    if state_change is ServiceStateChange.Removed:
        report(event="removed", name=name)
        return
    if state_change is not ServiceStateChange.Added and state_change is not ServiceStateChange.Updated:
        return
    info = zeroconf.get_service_info(service_type, name, timeout=3000)
    if info is None:
        report(event="unresolved", name=name)
        return
    properties = {}
    for key, value in info.properties.items():
        properties[key.decode("utf-8")] = None if value is None else value.decode("utf-8")
    report(
        event="resolved",
        name=info.name,
        server=info.server,
        port=info.port,
        addresses=info.parsed_addresses(),
        properties=properties,
    )


def main():
    zeroconf = Zeroconf()
    browsers = []
    published = None
    report(event="ready")
    for line in sys.stdin:
        parts = line.rstrip("\n").split("\t")
        command = parts[0]
        if command == "browse":
            browsers.append(ServiceBrowser(zeroconf, parts[1], handlers=[on_change]))
        elif command == "register":
            service_type, instance, port = parts[1], parts[2], int(parts[3])
            properties = {}
            for item in parts[4:]:
                key, _, value = item.partition("=")
                properties[key] = value
            published = ServiceInfo(
                service_type,
                instance + "." + service_type,
                addresses=[socket.inet_aton("127.0.0.1")],
                port=port,
                properties=properties,
                server=instance + ".local.",
            )
            zeroconf.register_service(published)
            report(event="registered", name=published.name)
        elif command == "unregister" and published is not None:
            zeroconf.unregister_service(published)
            report(event="unregistered", name=published.name)
            published = None
    for browser in browsers:
        browser.cancel()
    zeroconf.close()


if __name__ == "__main__":
    main()
