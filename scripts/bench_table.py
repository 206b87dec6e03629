#!/usr/bin/env python3
"""Turns the outputs of scripts/bench.sh (Google Benchmark JSON files and the resource_bench
listing in one folder) into one Markdown table with each figure beside its goal."""
import json
import os
import sys

folder, idle_seconds, burst = sys.argv[1], sys.argv[2], sys.argv[3]
UNIT = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
LINKS = {"0": "usb", "1": "tcp", "2": "serial"}


def load(name):
    path = os.path.join(folder, name + ".json")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return json.load(f)["benchmarks"]


def seconds(b):
    return b["real_time"] * UNIT[b.get("time_unit", "ns")]


def status(b):
    return "ERROR: " + b.get("error_message", "") if b.get("error_occurred") else ""


rows = []


def row(area, what, figure, goal, verdict):
    rows.append((area, what, figure, goal, verdict))


# Codecs. Frames, reports and SLIP are set beside memcpy of the same bytes; what hands out hex
# text or lists of elements (TLV readers, message kinds) beside a bare hex encoding of them.
BYTE_CODECS = {"FrameParse", "FrameSerialise", "CommandSerialise", "ReportCut", "ReportReassemble",
               "SlipEncode", "SlipDecode"}
HEX_CODECS = {"TlvNestedRead", "TlvFlatRead", "ResponseParse", "NotificationParse"}
codecs = load("orb_codec_bench") + load("strix_codec_bench")
for b in codecs:
    name = b["name"].split("/")
    if name[0] == "BM_Memcpy":
        row("codec", "memcpy %s B" % name[1], "%.0f MB/s" % (b["bytes_per_second"] / 1e6), "", "")
        continue
    if status(b):
        row("codec", b["name"], status(b), "", "fails")
        continue
    label = (" (" + b["label"] + ")") if b.get("label") else ""
    fig = "%.0f MB/s, %.1fx memcpy" % (b["bytes_per_second"] / 1e6, b["x_memcpy"])
    if "x_hex" in b:
        fig += ", %.1fx bare hex" % b["x_hex"]
    kind, size = name[0][3:], int(b["bytes"])
    goal, verdict = "", ""
    if kind in BYTE_CODECS and size >= 4096:
        goal = "<= 5x memcpy at 4 KiB and above"
        verdict = "holds" if b["x_memcpy"] <= 5 else "misses"
    elif kind in HEX_CODECS and "x_hex" in b:
        goal = "<= 10x bare hex"
        verdict = "holds" if b["x_hex"] <= 10 else "misses"
    row("codec", "%s %d B%s" % (kind, size, label), fig, goal, verdict)

# Linear in the size: CPU time of a 1 MiB run over that of a 64 KiB run of the same codec. Beside
# it, the same ratio for memcpy of the same bytes (each run's CPU time over its x_memcpy), which
# shows what leaving the cache costs on this machine.
by_size = {}
for b in codecs:
    name = b["name"].split("/")
    if len(name) > 1 and name[1] in ("65536", "1048576") and not status(b):
        by_size.setdefault(name[0][3:], {})[name[1]] = b
for kind in sorted(by_size):
    t = by_size[kind]
    if "65536" in t and "1048576" in t:
        big, small = t["1048576"], t["65536"]
        ratio = big["cpu_time"] / small["cpu_time"]
        fig = "%.1fx (16x the bytes" % ratio
        if big.get("x_memcpy") and small.get("x_memcpy"):
            copy = (big["cpu_time"] / big["x_memcpy"]) / (small["cpu_time"] / small["x_memcpy"])
            fig += "; memcpy of the same bytes %.1fx" % copy
        row("codec", "%s: 1 MiB / 64 KiB CPU" % kind, fig + ")",
            "<= 20x", "holds" if ratio <= 20 else "misses")

# Exchanges: SDK beside raw on the same link
def pairs(bench, sdk, raw, key=lambda n: n.split("/")[1]):
    s = {key(b["name"]): b for b in bench if b["name"].startswith(sdk + "/")}
    r = {key(b["name"]): b for b in bench if b["name"].startswith(raw + "/")}
    return s, r


orb = load("orb_exchange_bench")
sw = load("swipe_exchange_bench")


def best(bench, prefix):
    """Best round (least wall time) of each link for the exchange benchmarks named prefix/round:N
    [/link]; an errored round makes the link an error."""
    out = {}
    for b in bench:
        parts = b["name"].split("/")
        if parts[0] != prefix:
            continue
        link = parts[2] if len(parts) > 2 and parts[2].isdigit() else ""
        if status(b):
            out[link] = b
        elif link not in out or (not status(out[link]) and seconds(b) < seconds(out[link])):
            out[link] = b
    return out


EXCHANGE_GOAL = "overhead over the raw client < 25 us wall"


def exchange(what, s, r):
    if status(s):
        row("exchange", what, status(s), EXCHANGE_GOAL, "fails")
        return
    fig, verdict = "%.0f/s" % (1 / seconds(s)), ""
    if "proc_cpu_us" in s:
        fig += " (process CPU %.0f us each)" % s["proc_cpu_us"]
    if r is not None and not status(r):
        over = (seconds(s) - seconds(r)) * 1e6
        fig += "; raw client %.0f/s (CPU %.0f us); SDK overhead %.0f us wall, %.0f us CPU" % (
            1 / seconds(r), r.get("proc_cpu_us", float("nan")), over,
            s.get("proc_cpu_us", float("nan")) - r.get("proc_cpu_us", float("nan")))
        verdict = "holds" if over < 25 else "misses"
    row("exchange", what, fig, EXCHANGE_GOAL, verdict)


ex_s, ex_r = best(orb, "BM_OrbExchange_Sdk"), best(orb, "BM_OrbExchange_Raw")
for k in sorted(ex_s):
    exchange("ORBX_SendAndReceiveMessage " + LINKS[k], ex_s[k], ex_r.get(k))
for link in ("hid", "serial"):
    s = best(sw, "BM_SwipeExchange_Sdk_" + link).get("")
    if s is not None:
        exchange("SendCommandEx " + link, s, best(sw, "BM_SwipeExchange_Raw_" + link).get(""))

# Notification bursts
n_s, n_r = pairs(orb, "BM_OrbNotifications_Sdk", "BM_OrbNotifications_Raw")
for k in sorted(n_s):
    s, r = n_s[k], n_r.get(k)
    what = "%s notifications to the data callback, %s, from the simulator" % (burst, LINKS[k])
    if status(s):
        row("notify", what, status(s), "none lost, in order", "fails")
        continue
    fig = "%.0f/s, lost %d, in order %s" % (s["msgs_per_s"], s["lost"],
                                            "yes" if s["in_order"] else "NO")
    if r and not status(r):
        fig += ", raw client %.0f/s" % r["msgs_per_s"]
    ok = s["lost"] == 0 and s["in_order"]
    row("notify", what, fig, "none lost, in order (the simulator sets the rate)",
        "holds" if ok else "misses")

for b in orb:
    if not b["name"].startswith("BM_OrbNotifications_Sdk_Blast/"):
        continue
    link = LINKS[b["name"].split("/")[1]]
    what = "%s notifications to the data callback, %s, prebuilt stream (SDK capacity)" % (burst, link)
    if status(b):
        row("notify", what, status(b), ">= 200,000/s, none lost, in order", "fails")
        continue
    fig = "%.0f/s, lost %d, in order %s; process CPU %.1f us per message" % (
        b["msgs_per_s"], b["lost"], "yes" if b["in_order"] else "NO", b["proc_cpu_us_per_msg"])
    ok = b["msgs_per_s"] >= 200000 and b["lost"] == 0 and b["in_order"]
    row("notify", what, fig, ">= 200,000/s, none lost, in order", "holds" if ok else "misses")

# 1 MiB files
for direction in ("ToHost", "ToReader"):
    f_s, f_r = pairs(orb, "BM_OrbFile%s_Sdk" % direction, "BM_OrbFile%s_Raw" % direction)
    for k in sorted(f_s):
        s, r = f_s[k], f_r.get(k)
        what = "1 MiB file message %s, %s" % ("reader to host" if direction == "ToHost"
                                               else "host to reader", LINKS[k])
        if status(s):
            row("file", what, status(s), "<= 1.5x the raw client", "fails")
            continue
        fig = "%.1f ms" % (seconds(s) * 1e3)
        verdict = ""
        if r and not status(r):
            fig += ", raw %.1f ms (x%.2f)" % (seconds(r) * 1e3, seconds(s) / seconds(r))
            verdict = "holds" if seconds(s) / seconds(r) <= 1.5 else "misses"
        row("file", what, fig, "<= 1.5x the raw client", verdict)

# Secured links: the SDK beside a raw client on the same front of the simulator (TLS: OpenSSL;
# WSS: wslay over OpenSSL)
sec = {b["name"].rsplit("/real_time", 1)[0]: b for b in load("securelink_bench")}
RAW = {"tls": "an OpenSSL client", "wss": "a wslay client over OpenSSL"}
for k, link in (("0", "tls"), ("1", "wss")):
    s = sec.get("BM_SecureExchange_Sdk/" + k)
    if s is not None:
        exchange("ORBX_SendAndReceiveMessage %s (raw: %s)" % (link, RAW[link]), s,
                 sec.get("BM_SecureExchange_Raw/" + k))
for k, link in (("0", "tls"), ("1", "wss")):
    s, r = sec.get("BM_SecureOpen_Sdk/" + k), sec.get("BM_SecureOpen_Raw/" + k)
    if s is None:
        continue
    goal = "<= 1.2x the raw client"
    what = "%s connect and handshake (ORBX_OpenDevice + ORBX_CloseDevice; raw: %s)" % (
        link, RAW[link])
    if status(s):
        row("open", what, status(s), goal, "fails")
    elif r is not None and not status(r):
        ratio = seconds(s) / seconds(r)
        row("open", what,
            "%.2f ms, raw %.2f ms (x%.2f)" % (seconds(s) * 1e3, seconds(r) * 1e3, ratio), goal,
            "holds" if ratio <= 1.2 else "misses")
for bench, direction in (("BM_SecureFile", "reader to host"),
                         ("BM_SecureFileToReader", "host to reader")):
    for k, link in (("0", "tls"), ("1", "wss")):
        s, raw_file = sec.get(bench + "_Sdk/" + k), sec.get(bench + "_Raw/" + k)
        if s is None:
            continue
        what = "1 MiB file message %s, %s (raw: %s)" % (direction, link, RAW[link])
        if status(s):
            row("file", what, status(s), "<= 1.5x the raw client", "fails")
        elif raw_file is not None and not status(raw_file):
            ratio = seconds(s) / seconds(raw_file)
            row("file", what, "%.1f ms, raw %.1f ms (x%.2f)" % (
                seconds(s) * 1e3, seconds(raw_file) * 1e3, ratio), "<= 1.5x the raw client",
                "holds" if ratio <= 1.5 else "misses")

# The object model (libtessera) over the C interface and the simulated readers
tb = load("tessera_bench")
for b in tb:
    name = b["name"].split("/")
    if name[0] == "BM_ObjectSendSync":
        link = LINKS[name[1]]
        what = "IDeviceControl::sendSync beside ORBX_SendAndReceiveMessage, %s" % link
        goal = "object model adds < 20 us CPU per exchange"
        if status(b):
            row("object", what, status(b), goal, "fails")
            continue
        fig = ("sendSync %.0f us CPU (%.0f us wall), ORBX_SendAndReceiveMessage %.0f us CPU "
               "(%.0f us wall): object model adds %.1f us CPU, %.1f us wall (least disturbed of "
               "%d blocks each; medians %.0f and %.0f us CPU)") % (
                   b["obj_cpu_us"], b["obj_wall_us"], b["orbx_cpu_us"], b["orbx_wall_us"],
                   b["overhead_cpu_us"], b["overhead_wall_us"], int(b["pairs"]),
                   b["obj_cpu_us_median"], b["orbx_cpu_us_median"])
        row("object", what, fig, goal, "holds" if b["overhead_cpu_us"] < 20 else "misses")
    elif name[0].startswith("BM_ObjectEvents"):
        family = "swipe reader" if name[0].endswith("Swipe") else "message-schema reader"
        where = b.get("label", "")
        if family.startswith("message") and "prebuilt" not in where:
            where += ", from the simulator"
        what = "%s notifications as events to a C++ subscriber, %s, %s" % (burst, family, where)
        # From the in-process simulator, the simulator's own cost per message sets the rate (its
        # raw clients receive at a similar rate): those rows are judged on loss and order, and
        # the prebuilt stream measures what the object model can deliver.
        paced = "from the simulator" in where
        # Both families deliver a device's events one at a time in the reader's order.
        goal = ">= 100,000 events/s, none lost, in order"
        if paced:
            goal = "none lost, in order (the simulator sets the rate)"
        if status(b):
            row("object", what, status(b), goal, "fails")
            continue
        fig = "%.0f events/s, lost %d, in order %s; process CPU %.1f us per event" % (
            b["events_per_s"], b["lost"], "yes" if b["in_order"] else "no",
            b["proc_cpu_us_per_event"])
        ok = (paced or b["events_per_s"] >= 100000) and b["lost"] == 0 and b["in_order"]
        row("object", what, fig, goal, "holds" if ok else "misses")

# Firmware update through the object model
fw = {}
path = os.path.join(folder, "firmware.txt")
if os.path.exists(path):
    for line in open(path):
        parts = line.split()
        if len(parts) >= 2:
            fw[parts[0]] = float(parts[1])
if "firmware.time_ratio" in fw:
    row("firmware", "updateFirmware of a %.0f MiB image, usb" % fw["firmware.image_mib"],
        "%.0f ms, raw client %.0f ms (x%.2f)" % (fw["firmware.sdk_ms"], fw["firmware.raw_ms"],
                                                fw["firmware.time_ratio"]),
        "<= 1.5x the raw client", "holds" if fw["firmware.time_ratio"] <= 1.5 else "misses")
    row("firmware", "peak resident memory growth during the update (image handed over)",
        "+%.1f MiB (%.2fx the image; raw client +%.1f MiB; image passed by copy +%.1f MiB)" % (
            fw["firmware.sdk_peak_growth_mib"], fw["firmware.sdk_peak_growth_x_image"],
            fw["firmware.raw_peak_growth_mib"], fw["firmware.sdk_copy_peak_growth_mib"]),
        "<= 3x the image", "holds" if fw["firmware.sdk_peak_growth_x_image"] <= 3 else "misses")

# Idle cost and memory
res = {}
path = os.path.join(folder, "resource.txt")
if os.path.exists(path):
    for line in open(path):
        parts = line.split()
        if len(parts) >= 2:
            res[parts[0]] = float(parts[1])
for key in sorted(k for k in res if k.startswith("idle.") and k.endswith(".wakeups_per_s")):
    name = key[len("idle."):-len(".wakeups_per_s")]
    kind, n = name.rsplit(".", 1)
    cpu = res.get("idle.%s.cpu_ms_per_s" % name, float("nan"))
    # What the process costs with the libraries loaded and no reader open, measured right after
    # these readers were closed: the readers' own share is what lies above it.
    base = res.get("closed.%s.cpu_ms_per_s" % name, 0.0)
    opened = int(res.get("open." + name, 0))
    wake = res[key]
    per = wake / max(opened, 1)
    cpuPer = max(cpu - base, 0.0) / max(opened, 1)
    # "No measurable CPU": under 0.5 ms of CPU per second per reader (0.05 % of one core),
    # about the resolution of the process's CPU accounting on this machine.
    # A secured link waits in poll() on its socket alone: its goal is no wake-up at all.
    secured = kind in ("orb_tls", "orb_wss")
    goal = ("0 wake-ups/s and < 0.5 ms/s CPU per reader" if secured
            else "< 5 wake-ups/s and < 0.5 ms/s CPU per reader")
    ok = opened == int(n) and (wake == 0 if secured else per < 5) and cpuPer < 0.5
    row("idle", "%s x%s open, idle %s s" % (kind, n, idle_seconds),
        "%.1f wake-ups/s (%.2f per reader), CPU %.2f ms/s (%.2f per reader above the %.2f "
        "of the process with none open)%s" % (
            wake, per, cpu, cpuPer, base,
            "" if opened == int(n) else " (only %d opened)" % opened),
        goal, "holds" if ok else "misses")
if "memory.libraries_cost" in res:
    cost = res["memory.libraries_cost"]
    row("memory", "loading liborbdev + libstrix + libtessera",
        "+%.2f MiB (dependencies %.1f MiB, total %.1f MiB)" % (
            cost, res["memory.dependencies_loaded"], res["memory.libraries_loaded"]),
        "< 2 MiB beyond the dependencies", "holds" if cost < 2 else "misses")
for key in sorted(k for k in res if k.startswith("memory.open8.")):
    row("memory", "opening 8 %s readers" % key[len("memory.open8."):], "+%.2f MiB" % res[key],
        "", "")

print(open(os.path.join(folder, "load")).read().strip())
print()
print("| area | what | figure | goal | verdict |")
print("|---|---|---|---|---|")
for r in rows:
    print("| " + " | ".join(r) + " |")
