"""End-to-end: the native vekorv opens its netCDF and MAT writers and its HTTP server as modules
from the folder of its own executable. A copy of the program in a folder whose modules are
missing or broken still runs every other command, and the command that needs a module fails
with exit code 1, naming the module's file, and leaves no file behind."""
import os
import shutil
import subprocess

import pytest

VEKORV = os.environ["VEKORV"]
SAMPLES = os.environ["VEKORV_SAMPLES"]
WORK = os.environ["VEKORV_WORK"]
BIN = os.path.dirname(VEKORV)
MODULES = {"nc": "vekorv_netcdf.so", "mat": "vekorv_mat.so", "serve": "vekorv_serve.so"}


def program_folder(name, modules):
    """A folder holding a copy of the program, links to the driver libraries and to the given
    modules of the build, and an empty file for each module named in modules as None."""
    folder = os.path.join(WORK, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy2(VEKORV, folder)
    for lib in ["libVekORV.so", "libVekHost.so"]:
        os.symlink(os.path.join(BIN, lib), os.path.join(folder, lib))
    for module, source in modules.items():
        if source is None:
            open(os.path.join(folder, module), "wb").close()
        else:
            os.symlink(os.path.join(BIN, source), os.path.join(folder, module))
    return os.path.join(folder, "vekorv")


def run(program, *args):
    p = subprocess.run([program] + list(args), cwd=WORK, capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def command(kind, out):
    if kind == "serve":
        return ["serve", "--port", "0", SAMPLES]
    return ["export", os.path.join(SAMPLES, "engine_run.dat"), "-o", out]


@pytest.mark.parametrize("kind", sorted(MODULES))
@pytest.mark.parametrize("broken", [False, True], ids=["missing", "not-a-library"])
def test_a_command_without_its_module_says_so(kind, broken):
    if not os.path.exists(os.path.join(BIN, MODULES[kind])):
        pytest.skip("this build has no " + MODULES[kind])
    # Every other module in place, so the failure is the one module's.
    others = {m: m for k, m in MODULES.items() if k != kind and os.path.exists(os.path.join(BIN, m))}
    if broken:
        others[MODULES[kind]] = None
    program = program_folder(f"{kind}-{'broken' if broken else 'missing'}", others)
    outputs = os.path.join(WORK, f"out-{kind}-{'broken' if broken else 'missing'}")
    shutil.rmtree(outputs, ignore_errors=True)
    os.makedirs(outputs)
    out = os.path.join(outputs, "out." + kind)

    code, _, err = run(program, *command(kind, out))
    assert code == 1, err
    assert os.path.join(os.path.dirname(program), MODULES[kind]) in err
    assert "install or build vekorv again" in err
    assert os.listdir(outputs) == []  # neither the output nor a temporary file of it
    # The commands that need no module are unaffected.
    code, text, err = run(program, "tree", SAMPLES, "--depth", "1")
    assert code == 0 and "engine_run" in text, err


def test_found_through_a_link_in_another_folder():
    """An install's bin/vekorv is a link to lib/vekorv/vekorv: the modules are found beside the
    file itself, not beside the link."""
    if not os.path.exists(os.path.join(BIN, MODULES["nc"])):
        pytest.skip("this build has no netCDF writer")
    folder = os.path.join(WORK, "link")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    os.symlink(VEKORV, os.path.join(folder, "vekorv"))
    out = os.path.join(WORK, "linked.nc")
    code, _, err = run(os.path.join(folder, "vekorv"), *command("nc", out))
    assert code == 0, err
    with open(out, "rb") as f:
        assert f.read(4) == b"\x89HDF"
