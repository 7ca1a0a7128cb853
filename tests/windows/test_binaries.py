"""Checks of the Windows binaries as files: what the module exports, which DLLs each binary needs
at load time, and the module's version record. Run by ctest in the Windows build, which passes
the paths and tools in the environment."""

import json
import os
import re
import subprocess

import pytest

OBJDUMP = os.environ["KINETRACE_OBJDUMP"]
EXIFTOOL = os.environ.get("KINETRACE_EXIFTOOL", "exiftool")
MODULE = os.environ["KINETRACE_MODULE"]
SDK = os.environ["KINETRACE_SDK"]
HOST = os.environ["KINETRACE_HOST_EXE"]
VERSION = os.environ["KINETRACE_VERSION"]

# DLLs that every Windows installation has. Anything else a binary imports would have to be
# shipped beside it; the mingw-w64 runtime (libstdc++-6.dll, libgcc_s_seh-1.dll,
# libwinpthread-1.dll) above all must be linked in instead.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "shell32.dll", "advapi32.dll", "gdi32.dll",
               "imm32.dll", "ole32.dll", "ws2_32.dll"}

# The plugin base class, which the module defines and exports itself: its members, vtable and
# type information.
BASE_CLASS_SYMBOL = re.compile(r"_Z(N|TVN|TIN|TSN)7Zandrel6Plugin13ZandrelPlugin")


def objdump(*args):
    return subprocess.run([OBJDUMP, *args], capture_output=True, text=True, check=True).stdout


def imported_dlls(binary):
    return [name.strip() for name in re.findall(r"^\s*DLL Name: (.+)$", objdump("-p", binary), re.M)]


def exported_symbols(binary):
    """{name: 'code' or 'data'}, by the section each export's address lies in."""
    headers = objdump("-p", binary)
    image_base = int(re.search(r"^ImageBase\s+([0-9a-fA-F]+)", headers, re.M).group(1), 16)
    addresses = {int(index): int(rva, 16) for index, rva in
                 re.findall(r"^\s*\[\s*(\d+)\] \+base\[\s*\d+\] ([0-9a-fA-F]+) Export RVA", headers, re.M)}
    names_table = headers.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
    names = {name: int(index) for index, name in re.findall(r"^\s*\[\s*(\d+)\] (\S+)", names_table, re.M)}
    sections = re.findall(r"^\s*\d+ \S+\s+([0-9a-f]+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+[0-9a-f]+\s+\S+\n\s+(.+)$",
                          objdump("-h", binary), re.M)

    def kind(address):
        for size, start, flags in sections:
            if int(start, 16) <= address < int(start, 16) + int(size, 16):
                return "code" if "CODE" in flags else "data"
        raise AssertionError(f"{address:#x} lies in no section")

    return {name: kind(image_base + addresses[index]) for name, index in names.items()}


def test_the_module_exports_the_host_interface_and_nothing_else():
    exported = exported_symbols(MODULE)
    assert exported.get("exports") == "data"
    assert exported.get("getPlugin") == "code"
    assert exported.get("deleteMe") == "code"
    rest = set(exported) - {"exports", "getPlugin", "deleteMe"}
    # Dear ImGui and the C++ runtime stay inside: the host must never bind to our copies.
    assert rest and all(BASE_CLASS_SYMBOL.match(name) for name in rest), sorted(rest)


@pytest.mark.parametrize("binary, own", [(MODULE, {"pluginsdk.dll"}), (SDK, set()), (HOST, {"pluginsdk.dll"})],
                         ids=["module", "sdk", "host"])
def test_a_binary_needs_only_system_dlls_and_ours(binary, own):
    imported = {name.lower() for name in imported_dlls(binary)}
    assert "kernel32.dll" in imported
    assert imported - SYSTEM_DLLS == own


def test_the_version_record_names_the_version_and_the_file():
    [record] = json.loads(subprocess.run([EXIFTOOL, "-j", "-FileVersionNumber", "-ProductVersionNumber",
                                          "-FileVersion", "-ProductVersion", "-OriginalFileName",
                                          "-InternalName", MODULE],
                                         capture_output=True, text=True, check=True).stdout)
    record.pop("SourceFile")
    # The numeric fields are the record's fixed part, the others its string table.
    assert record == {
        "FileVersionNumber": VERSION, "ProductVersionNumber": VERSION,
        "FileVersion": VERSION, "ProductVersion": VERSION,
        "OriginalFileName": "Kinetrace.dll", "InternalName": "Kinetrace.dll",
    }
