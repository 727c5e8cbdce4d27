# tools/vscode: the Cortex-Debug launch configurations and the task that
# starts the virtual board parse, name only paths and commands that exist,
# and the virtual board's configuration works when driven by gdb-multiarch
# as Cortex-Debug drives an external gdb server: the task's command, the
# connection to gdbTarget, the launch commands, the run to the entry point;
# a register the SVD file lists reads its reset value through gdb.
import json
import os
import re
import shutil
import subprocess
import xml.etree.ElementTree as ET

import pytest

SOURCE = os.environ["TRELLOW_SOURCE_DIR"]
FIRMWARE = os.environ["TRELLOW_FIRMWARE_DIR"]
SIM = os.environ["TRELLOW_SIM_PATH"]
SVD = os.environ["TRELLOW_SVD_FILE"]
TOOLS = os.path.join(SOURCE, "tools", "vscode")


def load(name):
    with open(os.path.join(TOOLS, name)) as f:
        return json.load(f)


def local(path):
    """A ${workspaceFolder} path as this build has it: the build's outputs
    where this build put them, anything else in the checkout."""
    assert path.startswith("${workspaceFolder}/"), path
    rel = path[len("${workspaceFolder}/"):]
    if rel.startswith("build/firmware/"):
        return os.path.join(FIRMWARE, rel[len("build/firmware/"):])
    if rel == "build/bin/trellow-sim":
        return SIM
    if rel == "build/msp432p401r.svd":
        return SVD
    return os.path.join(SOURCE, rel)


@pytest.fixture(scope="module")
def configs():
    launch = load("launch.json")
    return {c["servertype"]: c for c in launch["configurations"]}


@pytest.fixture(scope="module")
def task(configs):
    tasks = {t["label"]: t for t in load("tasks.json")["tasks"]}
    return tasks[configs["external"]["preLaunchTask"]]


def test_both_boards_are_configured(configs):
    assert set(configs) == {"external", "openocd"}
    for c in configs.values():
        assert c["type"] == "cortex-debug" and c["request"] == "launch"
        assert shutil.which(c["gdbPath"]), c["gdbPath"]
        for key in ("executable", "svdFile"):
            assert os.path.isfile(local(c[key])), c[key]


def test_the_openocd_configuration_is_make_flash_s(configs):
    c = configs["openocd"]
    (cfg,) = c["configFiles"]
    assert os.path.isfile(local(cfg))
    makefile = open(os.path.join(SOURCE, "Makefile")).read()
    assert "openocd -f " + cfg[len("${workspaceFolder}/"):] in makefile
    assert c["serverpath"] == "openocd"


def test_the_task_starts_the_board_on_the_port_gdb_connects_to(configs, task):
    host, port = configs["external"]["gdbTarget"].rsplit(":", 1)
    assert host in ("localhost", "127.0.0.1")
    assert os.access(local(task["command"]), os.X_OK)
    args = task["args"]
    assert args[args.index("--gdb") + 1] == port
    assert os.path.isfile(local(args[0]))
    assert local(args[0]) == local(configs["external"]["executable"])
    # What VS Code waits for before it connects is what the board prints.
    assert re.match(task["problemMatcher"]["background"]["endsPattern"], "trellow-sim: waiting for gdb on 127.0.0.1:" + port)


def svd_register(peripheral, register):
    root = ET.parse(SVD).getroot()
    for p in root.iter("peripheral"):
        if p.findtext("name") == peripheral:
            for r in p.iter("register"):
                if r.findtext("name") == register:
                    return int(p.findtext("baseAddress"), 0) + int(r.findtext("addressOffset"), 0), int(r.findtext("resetValue"), 0)
    raise AssertionError(f"{peripheral}.{register} not in the SVD file")


def test_gdb_does_what_cortex_debug_asks_of_the_virtual_board(configs, task):
    c = configs["external"]
    # The task's command on a free port: the configuration's own may be taken here.
    args = [local(a) if a.startswith("${") else a for a in task["args"]]
    args[args.index("--gdb") + 1] = "0"
    sim = subprocess.Popen([local(task["command"]), *args], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        line = sim.stderr.readline().decode()
        assert re.match(task["problemMatcher"]["background"]["endsPattern"], line), line
        port = line.rsplit(":", 1)[1].strip()
        cpuid, cpuid_reset = svd_register("SCB", "CPUID")
        commands = ["set confirm off", f"file {local(c['executable'])}", f"target extended-remote localhost:{port}"]
        commands += c["overrideLaunchCommands"]
        # Straight after the reset, before any run: gdb sees the reset vector.
        commands += ["print $pc == (int) &Reset_Handler"]
        commands += [f"tbreak {c['runToEntryPoint']}", "continue", "print $pc == (int) &main", f"x/wx {cpuid:#x}", "kill"]
        gdb = subprocess.run([c["gdbPath"], "-nx", "-batch", *sum((["-ex", x] for x in commands), [])],
                             capture_output=True, timeout=60, cwd=SOURCE)
        out = gdb.stdout.decode()
        assert re.findall(r"^\$\d+ = (\w+)$", out, re.M) == ["true", "true"], out + gdb.stderr.decode()
        assert re.search(rf"{cpuid:#x}.*:\s+{cpuid_reset:#010x}", out), out
        assert sim.wait(timeout=30) == 0
    finally:
        if sim.poll() is None:
            sim.kill()
            sim.wait()
