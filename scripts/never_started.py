"""Which failed tests of CTest's last run never reached their main().

Reads CTest's LastTest.log and prints, one per line, the failed GoogleTest
tests whose output is empty of GoogleTest's first line: Wine did not start
the test program at all (seen about once in a few hundred starts, 0.01 s and
no output). Prints nothing, and exits 1, when any failed test did run: that
is a failure of the test itself.
"""
import re
import sys

text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
blocks = re.split(r"\n-{58}\n\n", text)
never_started, ran_and_failed = [], []
for block in blocks:
    name = re.search(r"^\d+/\d+ Test: (.+)$", block, re.M)
    if not name or "Test Passed." in block:
        continue
    output = block.split("Output:", 1)[-1].split("<end of output>", 1)[0]
    if "--gtest_filter=" in block and "Running main() from" not in output and not output.strip("-\n "):
        never_started.append(name.group(1))
    else:
        ran_and_failed.append(name.group(1))
if ran_and_failed or not never_started:
    sys.exit(1)
print("\n".join(never_started))
