"""Writes the seed messages of the fuzzer's corpus with python3-zeroconf's own encoder, so the
seeds come from an implementation other than the one under test. Run with /usr/bin/python3."""

import os
import socket
import sys

from zeroconf import (DNSAddress, DNSNsec, DNSOutgoing, DNSPointer, DNSQuestion, DNSService,
                      DNSText, const)

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "dns_message")
os.makedirs(out, exist_ok=True)
type_ = "_pexil._tcp.local."
full = "3f9a0c7b12de." + type_
host = "3f9a0c7b12de.local."
IN = const._CLASS_IN
FLUSH = const._CLASS_UNIQUE

response = DNSOutgoing(const._FLAGS_QR_RESPONSE | const._FLAGS_AA)
response.add_answer_at_time(DNSPointer(type_, const._TYPE_PTR, IN, 4500, full), 0)
response.add_answer_at_time(DNSService(full, const._TYPE_SRV, IN | FLUSH, 120, 0, 0, 40123, host), 0)
response.add_answer_at_time(DNSText(full, const._TYPE_TXT, IN | FLUSH, 4500, b"\x0fid=3f9a0c7b12de\x08nick=ann\x0bchans=n_a,b"), 0)
response.add_additional_answer(DNSAddress(host, const._TYPE_A, IN | FLUSH, 120, socket.inet_aton("10.0.0.7")))
response.add_additional_answer(DNSAddress(host, const._TYPE_AAAA, IN | FLUSH, 120, socket.inet_pton(socket.AF_INET6, "fe80::1")))
response.add_additional_answer(DNSNsec(host, const._TYPE_NSEC, IN | FLUSH, 120, host, [const._TYPE_A, const._TYPE_AAAA]))

query = DNSOutgoing(const._FLAGS_QR_QUERY)
query.add_question(DNSQuestion(type_, const._TYPE_PTR, IN))
query.add_answer_at_time(DNSPointer(type_, const._TYPE_PTR, IN, 4500, full), 0)

goodbye = DNSOutgoing(const._FLAGS_QR_RESPONSE | const._FLAGS_AA)
goodbye.add_answer_at_time(DNSPointer(type_, const._TYPE_PTR, IN, 0, full), 0)

for name, message in (("response", response), ("query", query), ("goodbye", goodbye)):
    with open(os.path.join(out, name), "wb") as f:
        f.write(message.packets()[0])
