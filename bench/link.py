#!/usr/bin/env python3
"""A field link on loopback: a TCP proxy whose connections all share one link of a given rate each way
and a one-way delay per direction, with back-pressure.

    link.py --rate 100M --rtt 100ms --forward LISTEN_PORT:TARGET_PORT [--forward ...]

Each direction of the link is one first-in first-out queue shared by every connection: a piece of data
waits its turn, takes len * 8 / rate on the wire and arrives a one-way delay (rtt / 2) later. When the
queue ahead of the wire holds more than --queue of link time, the connections that feed it stop being
read, so the senders' own sockets fill and they wait, as on a real link. A new connection passes
no data for one round trip (the handshake). Not modelled: loss, TCP's congestion window (the link
behaves like a connection with a large enough window and no slow start), a separate rate per direction.

Lines on standard input control it: "stats" answers one JSON line of counters since the start.
It prints "ready" once it listens; it ends at the end of its standard input."""

import argparse
import asyncio
import collections
import json
import os
import re
import socket
import sys

# Data is scheduled in pieces of at most this much link time, so a large read does not arrive as one
# late lump (store and forward of 256 KiB takes 100 ms at 20 Mbit/s).
PIECE_SECONDS = 0.001
MIN_PIECE = 4096
# A delivery timer takes every piece due within this much: one wake-up per millisecond at most.
SLACK = 0.0005


def parse_rate(text):
    """'100M', '100mbit', '1G', '20000k' or a plain number: bits per second."""
    match = re.fullmatch(r"\s*([0-9.]+)\s*([kKmMgG]?)(?:bit|bps|bit/s)?\s*", text)
    if not match:
        raise ValueError(f"not a rate: {text!r} (like 100M or 1G, bits per second)")
    scale = {"": 1, "k": 1e3, "m": 1e6, "g": 1e9}[match.group(2).lower()]
    value = float(match.group(1)) * scale
    if value <= 0:
        raise ValueError(f"not a rate: {text!r}")
    return value


def parse_duration(text):
    """'100ms', '0.3s' or a plain number of milliseconds: seconds."""
    match = re.fullmatch(r"\s*([0-9.]+)\s*(ms|s)?\s*", text)
    if not match:
        raise ValueError(f"not a duration: {text!r} (like 100ms or 0.3s)")
    value = float(match.group(1))
    return value if match.group(2) == "s" else value / 1000


class Direction:
    """One way of the link: the shared wire and the queue ahead of it."""

    def __init__(self, loop, rate, delay, queue_seconds):
        self.loop = loop
        self.bytes_per_second = rate / 8
        self.delay = delay
        self.queue_seconds = queue_seconds
        self.piece = max(MIN_PIECE, int(self.bytes_per_second * PIECE_SECONDS))
        self.free_at = 0.0  # when the wire has sent everything queued so far
        self.paused = []  # sources stopped because the queue is full
        self.resume_handle = None
        self.bytes = 0
        self.busy = 0.0  # seconds of wire time used

    def send(self, data, pipe):
        """Queues data for the wire; returns when its last byte arrives at the far end."""
        now = self.loop.time()
        arrival = now
        view = memoryview(data)  # pieces without copies
        for start in range(0, len(data), self.piece):
            piece = view[start:start + self.piece]
            wire = len(piece) / self.bytes_per_second
            self.free_at = max(now, self.free_at) + wire
            self.busy += wire
            arrival = self.free_at + self.delay
            pipe.add(arrival, piece)
        self.bytes += len(data)
        return arrival

    def full(self):
        return self.free_at - self.loop.time() > self.queue_seconds

    def hold(self, source):
        """Stops reading `source` until the queue has drained to half its size."""
        source.pause_reading()
        self.paused.append(source)
        if self.resume_handle is None:
            when = self.free_at - self.queue_seconds / 2
            self.resume_handle = self.loop.call_at(when, self._resume)

    def _resume(self):
        self.resume_handle = None
        if self.full():
            self.resume_handle = self.loop.call_at(self.free_at - self.queue_seconds / 2, self._resume)
            return
        paused, self.paused = self.paused, []
        for source in paused:
            source.resume_reading()


class Pipe:
    """One direction of one connection: the pieces on their way to `sink`, in arrival order."""

    def __init__(self, loop, direction):
        self.loop = loop
        self.direction = direction
        self.pending = collections.deque()  # (arrival, memoryview, or EOF or CLOSE)
        self.timer = None
        self.sink = None  # the far side's transport, once connected
        self.reverse = None  # the other direction of the same connection
        self.last_arrival = 0.0
        self.ended = False  # the source ended; nothing more is queued
        self.done = False  # the end has arrived, or the sink is gone

    def add(self, arrival, piece):
        self.last_arrival = max(self.last_arrival, arrival)
        self.pending.append((self.last_arrival, piece))
        if self.timer is None:
            self.timer = self.loop.call_at(self.pending[0][0], self._deliver)

    def end(self, kind):
        """The source ended (EOF: half-closed, CLOSE: gone): the far side learns it after the data under way."""
        if self.ended or self.done:
            return
        self.ended = True
        self.add(self.loop.time() + self.direction.delay, kind)

    def drop(self):
        """The sink is gone: nothing more is delivered."""
        self.done = True
        self.pending.clear()
        if self.timer:
            self.timer.cancel()
            self.timer = None

    def _deliver(self):
        self.timer = None
        if self.sink is None:  # the far side never connected
            self.done = True
            return
        due = self.loop.time() + SLACK
        while self.pending and self.pending[0][0] <= due:
            piece = self.pending.popleft()[1]
            if isinstance(piece, memoryview):
                self.sink.write(piece)
                continue
            self.done = True
            if piece is EOF and not self.reverse.done and self.sink.can_write_eof():
                self.sink.write_eof()  # half-closed; the other way still carries data
            else:
                self.sink.close()
                self.reverse.sink.close()  # the source's own socket
            return
        if self.pending:
            self.timer = self.loop.call_at(self.pending[0][0], self._deliver)

EOF = "eof"
CLOSE = "close"


class Side(asyncio.Protocol):
    """One socket of a proxied connection: what it reads goes into `out`, towards `peer`."""

    def __init__(self, out, on_connected=None):
        self.out = out
        self.on_connected = on_connected
        self.transport = None
        self.peer = None  # the other Side

    def connection_made(self, transport):
        self.transport = transport
        transport.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        # asyncio's default (64 KiB) stops the source at every hiccup of a busy receiver.
        transport.set_write_buffer_limits(high=4 * 1024 * 1024)
        if self.on_connected:
            self.on_connected(self)

    def data_received(self, data):
        self.out.direction.send(data, self.out)
        if self.out.direction.full():
            self.out.direction.hold(self.transport)

    def eof_received(self):
        self.out.end(EOF)
        return True  # the pipe closes this side once both ways have ended

    def connection_lost(self, exc):
        self.out.end(CLOSE)
        if self.out.reverse:
            self.out.reverse.drop()

    # The sink's own buffer is full (the receiver is slower than the link): stop reading its source.
    def pause_writing(self):
        if self.peer and self.peer.transport:
            self.peer.transport.pause_reading()

    def resume_writing(self):
        if self.peer and self.peer.transport:
            self.peer.transport.resume_reading()


class Link:
    def __init__(self, loop, rate, rtt, queue_seconds):
        self.loop = loop
        self.rtt = rtt
        self.up = Direction(loop, rate, rtt / 2, queue_seconds)
        self.down = Direction(loop, rate, rtt / 2, queue_seconds)
        self.connections = 0
        self.priority = "normal"  # "raised" when the process could raise its own

    def factory(self, target_port):
        def accepted(client):
            # The handshake: the client's first bytes leave one round trip after its connect.
            client.transport.pause_reading()
            self.connections += 1
            self.loop.create_task(self._connect(client, target_port))

        return lambda: Side(Pipe(self.loop, self.up), accepted)

    async def _connect(self, client, target_port):
        server = Side(Pipe(self.loop, self.down))
        try:
            await self.loop.create_connection(lambda: server, "127.0.0.1", target_port)
        except OSError:
            client.out.reverse = server.out
            client.transport.close()
            return
        client.peer, server.peer = server, client
        client.out.sink, server.out.sink = server.transport, client.transport
        client.out.reverse, server.out.reverse = server.out, client.out
        self.loop.call_later(self.rtt, client.transport.resume_reading)

    def stats(self):
        times = os.times()
        return {"up_bytes": self.up.bytes, "down_bytes": self.down.bytes, "up_busy": self.up.busy,
                "down_busy": self.down.busy, "connections": self.connections,
                "cpu": times.user + times.system, "time": self.loop.time(), "priority": self.priority}


async def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rate", required=True, type=parse_rate, help="bits per second, each way: 100M, 1G")
    parser.add_argument("--rtt", required=True, type=parse_duration, help="round trip: 100ms")
    parser.add_argument("--queue", default="20ms", type=parse_duration,
                        help="link time the queue ahead of the wire holds before senders wait (default 20ms)")
    parser.add_argument("--forward", action="append", required=True, help="LISTEN_PORT:TARGET_PORT on 127.0.0.1")
    args = parser.parse_args()

    loop = asyncio.get_running_loop()
    try:
        # The link stands for hardware: the machine's other work should not make it late. Needs root;
        # without it the link runs at the normal priority.
        os.setpriority(os.PRIO_PROCESS, 0, -10)
        link_priority = "raised"
    except OSError:
        link_priority = "normal"
    # Enough to fill the wire while resumed sources are read again, never less than 64 KiB.
    queue_seconds = max(args.queue, 65536 * 8 / args.rate)
    link = Link(loop, args.rate, args.rtt, queue_seconds)
    link.priority = link_priority
    servers = []
    for pair in args.forward:
        listen, target = (int(p) for p in pair.split(":"))
        servers.append(await loop.create_server(link.factory(target), "127.0.0.1", listen))
    print("ready", flush=True)

    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while line := await reader.readline():
        if line.strip() == b"stats":
            print(json.dumps(link.stats()), flush=True)
    for server in servers:
        server.close()


if __name__ == "__main__":
    asyncio.run(main())
