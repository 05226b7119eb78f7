"""Prints one target's table for bench/disk/run.sh: medians warm and cold and their ratio to gdu,
peak memory of ours and gdu's, and (on a generated corpus) a check of the result against the
corpus's ground truth.
    report.py TARGET SCRATCH INVOKE SUMMARY_JSON_OR_EMPTY -- ENV...
"""
import json
import os
import statistics
import subprocess
import sys

target, scratch, invoke, summary = sys.argv[1:5]
ours_env = sys.argv[sys.argv.index("--") + 1:]
NAMES = ["analyze_disk (ours)", "gdu -n -p -c", "du -s", "ncdu -0 -o /dev/null"]


def medians(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return [statistics.median(r["times"]) for r in json.load(f)["results"]]


warm = medians(os.path.join(scratch, "warm.json"))
cold = medians(os.path.join(scratch, "cold.json"))
print(f"\n== {target}")
print(f"{'what':24} {'warm ms':>9} {'x gdu':>6} {'cold ms':>9} {'x gdu':>6}")
for i, name in enumerate(NAMES):
    line = f"{name:24} {warm[i] * 1000:9.1f} {warm[i] / warm[1]:6.2f}"
    if cold:
        line += f" {cold[i] * 1000:9.1f} {cold[i] / cold[1]:6.2f}"
    print(line)

# Each peak is measured in a child of its own, so the figures do not mix.
for name, argv in (("analyze_disk (ours)", ours_env + [invoke, "analyze_disk", json.dumps({"targetPath": target})]),
                   ("gdu -n -p -c", ["gdu", "-n", "-p", "-c", target])):
    probe = subprocess.run([sys.executable, "-c",
                            "import resource,subprocess,sys;"
                            "subprocess.run(sys.argv[1:],stdout=subprocess.DEVNULL,stderr=subprocess.DEVNULL);"
                            "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"] + argv,
                           capture_output=True, text=True, check=True)
    print(f"peak memory {name:24} {int(probe.stdout) / 1024:7.1f} MiB")

with open(os.path.join(scratch, "result.json")) as f:
    result = json.load(f)
print(f"result: {result['totalFiles']} files, {result['totalFolders']} folders, {result['totalSizeFormatted']}")
if summary and os.path.realpath(target) == os.path.realpath(json.load(open(summary))["outdir"]):
    truth = json.load(open(summary))
    # Links count as files of their own size; the corpus's ground truth counts regular files.
    ok = (result["totalFiles"] == truth["files"] + truth["symlinks"]
          and [f["size"] for f in result["largestFiles"][:10]] == [s for s, _ in truth["largest_10"]])
    print("ground truth:", "files and the 10 largest match" if ok else "MISMATCH")
    if not ok:
        sys.exit(1)
